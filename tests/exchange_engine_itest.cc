// The exchange engine against a loopback responder that answers as each
// test says: what it delivers, what it drops, its timers, stops and
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/loopback_udp.h"
#include "snmp/engine/exchange_engine.h"
#include "support/hostile_ber.h"
#include "support/loopback_responder.h"
#include "support/scripted_conversation.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;
using Reason = fc::ConversationEnd::Reason;

// An upper bound for things that should happen soon; it is reached only when a test is about to
// fail.
constexpr auto kLongWait = 30s;

// Builds the event list of a conversation whose requests were all answered in order: {11, 12}
// gives "answer 11 public" and "answer 12 public". A decoy taken for an answer would show up with
// the community "decoy" instead.
std::vector<std::string> Answered(const std::vector<long>& ids) {
  std::vector<std::string> events;
  for (long id : ids) events.push_back("answer " + std::to_string(id) + " public");
  return events;
}

// Returns -1 for bytes that do not parse as a request.
long IdOf(const std::string& datagram) {
  const auto request = ber::ParseRequest(datagram);
  return request ? request->requestId : -1;
}

std::vector<Outgoing> Silent(const std::string&, std::size_t) { return {}; }

// A decoy that comes before each real answer, and must be dropped.
struct Decoy {
  // Names the case in a failure's trace.
  const char* what;
  // Gets the request as it arrived, so a decoy can copy its id or its bytes and differ from the
  // real answer in one respect only.
  std::function<Outgoing(const std::string& request)> make;
};

TEST(ExchangeEngine, DeliversOnlyAnswersFromThePeerWithTheRequestsId) {
  const std::vector<Decoy> decoys = {
      {"the right id from another port",
       [](const std::string& request) {
         // The flag makes the responder send this one from a second port, so only the sender's
         // address gives it away.
         return Outgoing{RequestMessage(IdOf(request), "decoy"), true};
       }},
      {"the next request's id",
       [](const std::string& request) {
         // For request 11 this carries id 12, which is not in flight yet. An engine that kept
         // early answers would hand it to the next request.
         return Outgoing{RequestMessage(IdOf(request) + 1, "decoy")};
       }},
      {"another id", [](const std::string&) { return Outgoing{RequestMessage(7777, "decoy")}; }},
      {"the answer cut short",
       [](const std::string& request) { return Outgoing{request.substr(0, request.size() - 1)}; }},
      {"no message at all", [](const std::string&) { return Outgoing{"not SNMP"}; }},
      {"nothing", [](const std::string&) { return Outgoing{""}; }},
  };
  for (const Decoy& decoy : decoys) {
    SCOPED_TRACE(decoy.what);
    LoopbackResponder responder([&](const std::string& request, std::size_t) {
      // The decoy goes first, so the engine must pass over it and keep waiting. The real answer is
      // the request echoed back, which carries the right id and community.
      return std::vector<Outgoing>{decoy.make(request), Outgoing{request}};
    });
    // Three requests in a row also show that a decoy left from one request does no harm to the
    // next.
    ScriptedConversation conversation({responder.Peer(), {11, 12, 13}});
    fc::ExchangeStop stop;
    const fc::ConversationEnd end = fc::ExchangeEngine::Instance().Run(conversation, stop);
    EXPECT_EQ(end.reason, Reason::kOver) << std::strerror(end.error);
    EXPECT_EQ(conversation.Events(), Answered({11, 12, 13}));
  }
}

TEST(ExchangeEngine, AnswerItsConversationDoesNotTakeLeavesTheRequestWaiting) {
  // Each request: first an answer of the right peer and id that the
  // conversation refuses, then its own; the last request only the refused one.
  LoopbackResponder responder([&](const std::string& request, std::size_t index) {
    std::vector<Outgoing> answers{{RequestMessage(IdOf(request), "decoy")}};
    // Requests 41 and 42 get their own answer after the refused one; 43 gets the refused one alone
    // and has to time out.
    if (index < 2) answers.push_back({request});
    return answers;
  });
  ScriptedConversation::Script script{responder.Peer(), {41, 42, 43}};
  script.timeout = 500ms;
  script.refuseOthers = true;
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(conversation, stop).reason, Reason::kOver);
  // A refused answer may neither end the wait for request 43 nor cut it short.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "the last request's whole wait";
  EXPECT_EQ(conversation.Events(),
            (std::vector<std::string>{"refused 41 decoy", "answer 41 public", "refused 42 decoy",
                                      "answer 42 public", "refused 43 decoy", "timeout 43"}));
}

// Uses one request's late answer as the decoy of the next: 21 gets nothing, and its answer is sent
// just ahead of the one to 22.
TEST(ExchangeEngine, AnswerAfterItsRequestTimedOutIsDropped) {
  // The first request's answer is held back until the next request has come:
  // by then the first has timed out.
  std::string held;
  LoopbackResponder responder([&](const std::string& request, std::size_t index) {
    if (index == 0) {
      held = request;
      return std::vector<Outgoing>{};
    }
    return std::vector<Outgoing>{{held}, {request}};
  });
  ScriptedConversation::Script script{responder.Peer(), {21, 22}};
  script.timeout = 100ms;
  // After the time-out of 21 the conversation goes on to 22 instead of ending, which is what makes
  // the responder let go of the held answer.
  script.nextOnTimeout = true;
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(conversation, stop).reason, Reason::kOver);
  EXPECT_EQ(conversation.Events(), (std::vector<std::string>{"timeout 21", "answer 22 public"}));
}

TEST(ExchangeEngine, AnswerToARequestAlreadyAnsweredIsDropped) {
  // The first answer twice; the copy comes while the conversation reads the
  // first, or while its next request is in flight, and is no answer to it.
  LoopbackResponder responder([&](const std::string& request, std::size_t index) {
    // Both copies have the right peer and the id 31. Once the first is taken, 31 is no longer in
    // flight, so the second matches nothing, and 32 must still run into its own time-out.
    if (index == 0) return std::vector<Outgoing>{{request}, {request}};
    return std::vector<Outgoing>{};  // the second request is never answered
  });
  ScriptedConversation::Script script{responder.Peer(), {31, 32}};
  script.timeout = 200ms;
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(conversation, stop).reason, Reason::kOver);
  EXPECT_EQ(conversation.Events(), (std::vector<std::string>{"answer 31 public", "timeout 32"}));
}

TEST(ExchangeEngine, TwoConversationsWithOneAgentEachGetTheirOwnAnswers) {
  // Answers only once both requests are in, and in the reverse order.
  std::vector<std::string> held;
  LoopbackResponder responder([&](const std::string& request, std::size_t) {
    held.push_back(request);
    // Each conversation has one request in flight and waits for its answer, so the two held
    // requests come from different conversations. Sending the answers in reverse order means that
    // arrival order cannot stand in for matching by id.
    if (held.size() < 2) return std::vector<Outgoing>{};
    std::vector<Outgoing> answers{{held[1]}, {held[0]}};
    held.clear();
    return answers;
  });
  // The ranges 100 to 119 and 200 to 219 do not overlap. Both conversations talk to the same peer,
  // so the id is all that tells their answers apart.
  std::vector<long> first, second;
  for (long i = 0; i < 20; ++i) {
    first.push_back(100 + i);
    second.push_back(200 + i);
  }
  ScriptedConversation a({responder.Peer(), first});
  ScriptedConversation b({responder.Peer(), second});
  fc::ExchangeStop stopA, stopB;
  fc::ConversationEnd endA, endB;
  // Run blocks until its conversation ends, so one of the two needs a thread of its own. endA is
  // written there and may be read only after the join.
  std::thread runA([&] { endA = fc::ExchangeEngine::Instance().Run(a, stopA); });
  endB = fc::ExchangeEngine::Instance().Run(b, stopB);
  runA.join();
  EXPECT_EQ(endA.reason, Reason::kOver);
  EXPECT_EQ(endB.reason, Reason::kOver);
  EXPECT_EQ(a.Events(), Answered(first));
  EXPECT_EQ(b.Events(), Answered(second));
  // Two times 20 requests, each sent exactly once.
  EXPECT_EQ(responder.Received(), 40u);
}

TEST(ExchangeEngine, ManyConversationsAtOnceOverBothFamilies) {
  std::unique_ptr<LoopbackResponder> v6;
  // The responder throws when it cannot bind to the IPv6 loopback address; on such a host the test
  // is skipped, not failed.
  try {
    v6 = std::make_unique<LoopbackResponder>(EchoEach, AF_INET6);
  } catch (const std::system_error& noIpv6) {
    GTEST_SKIP() << "no ::1: " << noIpv6.what();
  }
  LoopbackResponder v4;
  constexpr int kCallers = 32;
  constexpr long kRequests = 50;
  std::vector<std::unique_ptr<ScriptedConversation>> conversations;
  std::vector<std::vector<long>> ids(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    // Caller 0 uses ids 10000 to 10049 and caller 31 uses 320000 to 320049. With 50 requests each,
    // the blocks of 10000 never meet, so an answer given to the wrong caller shows in its events.
    for (long r = 0; r < kRequests; ++r) ids[c].push_back(10000 * (c + 1) + r);
    // Odd callers talk over IPv6 and even ones over IPv4, 16 of each, so both kinds of socket are
    // busy at the same time.
    conversations.push_back(std::make_unique<ScriptedConversation>(
        ScriptedConversation::Script{(c % 2 ? v6.get() : &v4)->Peer(), ids[c]}));
  }
  // Sized before the threads start: each writes only its own element, and the vector never moves
  // while they run.
  std::vector<fc::ConversationEnd> ends(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      fc::ExchangeStop stop;
      ends[c] = fc::ExchangeEngine::Instance().Run(*conversations[c], stop);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < kCallers; ++c) {
    EXPECT_EQ(ends[c].reason, Reason::kOver) << c;
    EXPECT_EQ(conversations[c]->Events(), Answered(ids[c])) << c;
  }
}

// Two retries make three sends and three waits of 50 ms, 150 ms in all. Every time-out reaches the
// conversation, which is why the event list holds three.
TEST(ExchangeEngine, RetriesThenTimesOut) {
  LoopbackResponder responder(Silent);
  ScriptedConversation::Script script{responder.Peer(), {51}};
  script.timeout = 50ms;
  script.retries = 2;
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(conversation, stop).reason, Reason::kOver);
  // No timer fires early: three whole waits.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(conversation.Events(),
            (std::vector<std::string>{"timeout 51", "timeout 51", "timeout 51"}));
  // The responder may still be about to read the last datagram when Run returns, so the test waits
  // for three before it compares the exact count.
  ASSERT_TRUE(responder.WaitForReceived(3, kLongWait));
  EXPECT_EQ(responder.Received(), 3u) << "the request and its two retries";
}

TEST(ExchangeEngine, StopEndsTheWaitAtOnce) {
  LoopbackResponder responder(Silent);
  ScriptedConversation::Script script{responder.Peer(), {61}};
  script.timeout = 120s;
  ScriptedConversation conversation(script);
  fc::ExchangeStop stop;
  fc::ConversationEnd end;
  std::thread caller([&] { end = fc::ExchangeEngine::Instance().Run(conversation, stop); });
  // The request has to be out before the stop is raised; otherwise the test might only show that a
  // stopped Run never starts.
  ASSERT_TRUE(responder.WaitForReceived(1, kLongWait));
  const auto raised = std::chrono::steady_clock::now();
  stop.Raise();
  caller.join();
  // The 5 s leave room for a slow machine and are still far below the 120 s that a missed stop
  // would take.
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 5s) << "not the request's 120 s";
  EXPECT_EQ(end.reason, Reason::kStopped);
  // A stop is not reported to the conversation as a time-out.
  EXPECT_TRUE(conversation.Events().empty());
}

TEST(ExchangeEngine, RaisedStopRunsNothing) {
  // Counts the calls of Begin, the first thing a run asks of its conversation.
  struct Counting : ScriptedConversation {
    using ScriptedConversation::ScriptedConversation;
    fc::NextRequest Begin() override {
      ++begun;
      return ScriptedConversation::Begin();
    }
    int begun = 0;
  };
  LoopbackResponder responder;
  Counting conversation(ScriptedConversation::Script{responder.Peer(), {71}});
  fc::ExchangeStop stop;
  // Raised before Run is called, so the conversation must not even be asked for its first request.
  stop.Raise();
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(conversation, stop).reason, Reason::kStopped);
  EXPECT_EQ(conversation.begun, 0);
}

// Holds its first answer's callback until released, then asks for more;
// counts callbacks that start after Run has returned, and notes one still
// running when it returns.
class HeldConversation : public fc::Conversation {
 public:
  explicit HeldConversation(fc::UdpPeer peer) : peer_(peer) {}

  fc::NextRequest Begin() override { return Request(81); }
  fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override {
    Called();
    std::unique_lock<std::mutex> lock(mutex_);
    // Tells WaitEntered that the callback is inside, then sleeps. The wait gives up mutex_, so
    // Release can take it and set released_.
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    running_ = false;
    // Asks for more work although the stop was raised meanwhile; this is what an engine that
    // forgot the stop would go on with.
    return Request(82);
  }
  fc::NextRequest OnTimeout() override {
    Called();
    running_ = false;
    return std::nullopt;
  }

  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The thread that called Run calls this straight after it returns. It first notes whether a
  // callback is still running and then sets the mark by which Called recognises late ones.
  void Returned() {
    runningAtReturn_ = running_.load();
    returned_ = true;
  }
  bool runningAtReturn() const { return runningAtReturn_; }
  int calls() const { return calls_; }
  int callsAfterReturn() const { return callsAfterReturn_; }

 private:
  // Runs at the start of both OnAnswer and OnTimeout, so a late callback is counted whichever of
  // them it is.
  void Called() {
    running_ = true;
    ++calls_;
    if (returned_) ++callsAfterReturn_;
  }
  fc::NextRequest Request(long id) {
    fc::ExchangeRequest request;
    request.peer = peer_;
    const std::string bytes = RequestMessage(id);
    request.bytes.assign(bytes.begin(), bytes.end());
    request.id = id;
    // Short, so that request 82, if it goes out and stays unanswered, times out soon enough to be
    // noticed.
    request.timeout = 100ms;
    return request;
  }

  fc::UdpPeer peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;   // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  // The flags and counters from here on are atomic because the callbacks, the thread that called
  // Run and the test body use them without mutex_.
  std::atomic<bool> returned_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> runningAtReturn_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> callsAfterReturn_{0};
};

TEST(ExchangeEngine, NoCallbackRunsAfterAStoppedRunReturns) {
  LoopbackResponder responder;
  HeldConversation held(responder.Peer());
  fc::ExchangeStop stop;
  fc::ConversationEnd end;
  std::thread caller([&] {
    end = fc::ExchangeEngine::Instance().Run(held, stop);
    held.Returned();
  });
  // The order matters: the stop has to come while the callback is held, so the test waits until it
  // is inside, raises, and only then releases. Joining before the release could hang, as Run must
  // not return while a callback is still running.
  held.WaitEntered();
  stop.Raise();
  held.Release();
  caller.join();
  EXPECT_EQ(end.reason, Reason::kStopped);
  // Whatever the held callback asked for may have gone out and be answered,
  // and would time out: a later conversation's answers come after either.
  ScriptedConversation::Script script{responder.Peer(), {91, 92}};
  script.timeout = 300ms;
  ScriptedConversation later(script);
  fc::ExchangeStop laterStop;
  // This runs on the same shared engine, so its answers pass through the loop that would also
  // deliver any late callback of the stopped conversation.
  EXPECT_EQ(fc::ExchangeEngine::Instance().Run(later, laterStop).reason, Reason::kOver);
  EXPECT_EQ(later.Events(), Answered({91, 92}));
  // Until the stopped caller has taken it back, the conversation may go on.
  EXPECT_GE(held.calls(), 1);
  EXPECT_EQ(held.callsAfterReturn(), 0);
  EXPECT_FALSE(held.runningAtReturn());
}

// Counts the entries of /proc/self/fd. Returns 0 when the directory cannot be read, which the
// caller checks for.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are no descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the listing's own
}

TEST(ExchangeEngine, DescriptorsDoNotGrowWithConversations) {
  LoopbackResponder responder(Silent);
  fc::ExchangeEngine engine;  // its own, to count all of its descriptors
  // Taken once the responder and the engine exist, so the difference below shows only what the
  // engine opens when it is used.
  const std::size_t before = OpenDescriptors();
  ASSERT_GT(before, 0u);
  constexpr int kCallers = 300;
  std::vector<std::unique_ptr<ScriptedConversation>> conversations;
  std::vector<std::unique_ptr<fc::ExchangeStop>> stops;
  for (int c = 0; c < kCallers; ++c) {
    // The ids run from 1000 to 1299. All conversations share one peer, so each needs an id of its
    // own.
    ScriptedConversation::Script script{responder.Peer(), {1000L + c}};
    // Long enough that no request times out before the descriptors are counted.
    script.timeout = 120s;
    conversations.push_back(std::make_unique<ScriptedConversation>(script));
    stops.push_back(std::make_unique<fc::ExchangeStop>());
  }
  std::vector<fc::ConversationEnd> ends(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] { ends[c] = engine.Run(*conversations[c], *stops[c]); });
  }
  // All of them in flight at once.
  ASSERT_TRUE(responder.WaitForReceived(kCallers, kLongWait));
  // All 300 callers are blocked in Run at this point; a socket or timer for each of them would
  // show here as hundreds of descriptors.
  const std::size_t during = OpenDescriptors();
  // Every stop is raised before the first join, so the callers end together and not one after
  // another.
  for (auto& stop : stops) stop->Raise();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(during - before, 4u) << "the epoll, wake-up and timer descriptors and one IPv4 socket";
  for (const auto& end : ends) EXPECT_EQ(end.reason, Reason::kStopped);
  EXPECT_EQ(OpenDescriptors(), during) << "the engine keeps its descriptors for the next ones";
}

// With many requests in flight the loop batches its turns; a conversation
// that starts meanwhile, when no answer comes to wake the loop, still has
// its first request sent at once, not at the others' deadline.
TEST(ExchangeEngine, ARequestStartedWhileTheLoopBatchesIsSentWithoutAnAnswerToWakeIt) {
  LoopbackResponder responder(Silent);
  fc::ExchangeEngine engine;
  constexpr int kInFlight = 64;  // well above where the loop batches
  std::vector<std::unique_ptr<ScriptedConversation>> conversations;
  std::vector<std::unique_ptr<fc::ExchangeStop>> stops;
  for (int c = 0; c < kInFlight + 2; ++c) {
    ScriptedConversation::Script script{responder.Peer(), {2000L + c}};
    // One times out soon: the loop's turn for it finds the others in flight.
    script.timeout = c == kInFlight ? std::chrono::microseconds(50ms) : 120s;
    conversations.push_back(std::make_unique<ScriptedConversation>(script));
    stops.push_back(std::make_unique<fc::ExchangeStop>());
  }
  const auto run = [&](int c) { engine.Run(*conversations[c], *stops[c]); };
  std::vector<std::thread> callers;
  for (int c = 0; c < kInFlight; ++c) callers.emplace_back(run, c);
  ASSERT_TRUE(responder.WaitForReceived(kInFlight, kLongWait));
  run(kInFlight);  // its end is told once the loop batches
  callers.emplace_back(run, kInFlight + 1);
  EXPECT_TRUE(responder.WaitForReceived(kInFlight + 2, 10s));
  for (auto& stop : stops) stop->Raise();
  for (std::thread& caller : callers) caller.join();
}

// The process's open-file limit lowered so that every descriptor is taken,
// for its extent.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    // Kept so that the destructor can put the limit back.
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // Only the soft limit is lowered, so raising it again needs no privilege. With 9 as the
    // highest descriptor the limit is 25, and 24 is the last number that can be opened.
    lowered.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 16);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    // Opens files until the limit refuses one. This also fills gaps among the lower numbers, which
    // lowering the limit alone would leave free.
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~NoFreeDescriptor() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors a second time.
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

 private:
  static int HighestDescriptor() {
    int highest = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 1024;
    while (const dirent* entry = readdir(dir)) {
      // For "." and ".." atoi gives 0, which never wins the maximum. The listing's own descriptor
      // may count too and can only make the result higher.
      highest = std::max(highest, std::atoi(entry->d_name));
    }
    closedir(dir);
    return highest;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

TEST(ExchangeEngine, TransportFailuresSayWhatFailed) {
  LoopbackResponder responder;
  fc::UdpPeer local;
  // Builds a Unix-domain address inside the peer's storage, a family the engine has no socket for.
  auto* unix = reinterpret_cast<sockaddr_un*>(&local.address);
  unix->sun_family = AF_UNIX;
  local.length = sizeof(*unix);
  struct Case {
    const char* what;
    fc::UdpPeer peer;
    std::size_t bytes;
    bool noDescriptors;
    int error;
  };
  // 70000 bytes are more than a UDP datagram can carry, so the send fails with EMSGSIZE. EMFILE is
  // the error for a process that has used up its own descriptors.
  const std::vector<Case> cases = {
      {"a peer of neither family", local, 64, false, EAFNOSUPPORT},
      {"a datagram too large", responder.Peer(), 70000, false, EMSGSIZE},
      {"no descriptor to be had", responder.Peer(), 64, true, EMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hands out one prepared request and ends on an answer or a time-out. Either would finish as
    // kOver, so kFailed can come only from the transport.
    struct Oversized : fc::Conversation {
      fc::ExchangeRequest request;
      fc::NextRequest Begin() override { return request; }
      fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override { return std::nullopt; }
      fc::NextRequest OnTimeout() override { return std::nullopt; }
    } conversation;
    conversation.request.peer = c.peer;
    // The content does not matter, only the length, since each case is meant to fail without an
    // exchange.
    conversation.request.bytes.assign(c.bytes, 0x30);
    conversation.request.id = 1;
    conversation.request.timeout = 10s;
    fc::ExchangeEngine engine;  // a new one: no descriptor made yet
    fc::ExchangeStop stop;
    fc::ConversationEnd end;
    {
      // Lives only for this block: the descriptors and the limit are given back before the checks
      // run and before the next case makes its engine.
      std::unique_ptr<NoFreeDescriptor> full;
      if (c.noDescriptors) full = std::make_unique<NoFreeDescriptor>();
      end = engine.Run(conversation, stop);
    }
    EXPECT_EQ(end.reason, Reason::kFailed);
    EXPECT_EQ(end.error, c.error) << std::strerror(end.error);
  }
}

// The exception thrown in OnAnswer has to reach the thread that called Run, and with its own type.
TEST(ExchangeEngine, WhatACallbackThrowsComesOutOfRun) {
  struct Throwing : ScriptedConversation {
    using ScriptedConversation::ScriptedConversation;
    fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override {
      throw std::runtime_error("unreadable");
    }
  };
  LoopbackResponder responder;
  Throwing conversation(ScriptedConversation::Script{responder.Peer(), {95}});
  fc::ExchangeStop stop;
  EXPECT_THROW(fc::ExchangeEngine::Instance().Run(conversation, stop), std::runtime_error);
}

// What one peer's answers cost: answers in another community are dropped
// on their bytes when the request names its community, and once a
// conversation has refused a few answers to a request, the rest are not
// handed to it; the request then waits out its time-out.
TEST(ExchangeEngine, AnswersToOneRequestCostItsConversationABoundedNumberOfReads) {
  constexpr std::size_t kDecoys = 20;
  struct Case {
    const char* name;
    bool communityChecked;
    std::vector<std::string> events;
    std::uint64_t otherCommunity;
    std::uint64_t unheard;
  };
  // As many refusals as the engine allows for one request; after them only the time-out is left to
  // happen.
  const std::vector<std::string> refused(fc::ExchangeEngine::kRefusedPerRequest,
                                         "refused 71 decoy");
  std::vector<std::string> refusedThenTimeout = refused;
  refusedThenTimeout.push_back("timeout 71");
  // The responder sends 20 decoys and then the real answer, 21 datagrams. With the community
  // compared, 20 are dropped and the last is taken. Without it, the conversation refuses the first
  // kRefusedPerRequest, and the remaining 21 less that number go unheard. The real answer is among
  // them because it comes last, so the request times out.
  const std::vector<Case> cases = {
      {"the community compared on the bytes", true, {"answer 71 public"}, kDecoys, 0},
      {"answers the conversation refuses", false, refusedThenTimeout, 0,
       kDecoys + 1 - fc::ExchangeEngine::kRefusedPerRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackResponder responder([&](const std::string& request, std::size_t) {
      std::vector<Outgoing> answers(kDecoys, Outgoing{RequestMessage(IdOf(request), "decoy")});
      answers.push_back({request});
      return answers;
    });
    ScriptedConversation::Script script{responder.Peer(), {71}};
    script.timeout = 300ms;
    script.refuseOthers = true;
    script.communityChecked = c.communityChecked;
    ScriptedConversation conversation(script);
    // A fresh engine, so its counts start at zero and hold only this case.
    fc::ExchangeEngine engine;
    fc::ExchangeStop stop;
    EXPECT_EQ(engine.Run(conversation, stop).reason, Reason::kOver);
    EXPECT_EQ(conversation.Events(), c.events);
    const fc::ExchangeEngine::Counts counts = engine.counts();
    EXPECT_EQ(counts.received, kDecoys + 1);
    EXPECT_EQ(counts.otherCommunity, c.otherCommunity);
    EXPECT_EQ(counts.unheard, c.unheard);
    // Each event stands for one offered answer, except the time-out that closes the second case
    // and is taken off here.
    EXPECT_EQ(counts.offered, c.events.size() - (c.communityChecked ? 0 : 1));
  }
}

// A conversation whose time-out holds the loop until released: meanwhile
// datagrams pile up on the engine's socket.
class HeldTimeout : public fc::Conversation {
 public:
  explicit HeldTimeout(const fc::UdpPeer& peer) : peer_(peer) {}
  fc::NextRequest Begin() override {
    fc::ExchangeRequest request;
    request.peer = peer_;
    const std::string bytes = RequestMessage(91);
    request.bytes.assign(bytes.begin(), bytes.end());
    request.id = 91;
    // Makes the time-out, and with it the hold, come almost at once.
    request.timeout = 1ms;
    return request;
  }
  fc::AnswerStep OnAnswer(const unsigned char*, std::size_t) override { return std::nullopt; }
  fc::NextRequest OnTimeout() override {
    std::unique_lock<std::mutex> lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    // The loop that runs this callback can do nothing else until Release, neither read datagrams
    // nor fire other timers. The wait frees mutex_, so WaitUntilHolding and Release can get in.
    changed_.wait(lock, [this] { return released_; });
    return std::nullopt;
  }
  void WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  fc::UdpPeer peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

// A request whose time-out notes how many datagrams its engine had read
// by then.
class CountingTimeout : public ScriptedConversation {
 public:
  // Keeps a reference to the engine, which therefore has to outlive this conversation.
  CountingTimeout(const fc::UdpPeer& peer, fc::ExchangeEngine& engine,
                  std::chrono::microseconds timeout)
      : ScriptedConversation({peer, {92}, timeout}), engine_(engine) {}
  fc::NextRequest OnTimeout() override {
    // Read inside the callback, so it shows how far the engine had got with the flood when the
    // timer fired.
    readByThen = engine_.counts().received;
    return ScriptedConversation::OnTimeout();
  }
  std::uint64_t readByThen = 0;

 private:
  fc::ExchangeEngine& engine_;
};

TEST(ExchangeEngine, TimersFireBetweenBatchesOfAFlood) {
  constexpr std::size_t kFlood = 4000;
  constexpr auto kDue = 200ms;
  // Receives the engine's requests and never answers them; later it is also the source of the
  // flood.
  sim::LoopbackUdpSocket silent;
  fc::UdpPeer peer;
  auto* address = reinterpret_cast<sockaddr_in*>(&peer.address);
  address->sin_family = AF_INET;
  address->sin_port = htons(silent.port());
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.length = sizeof(*address);
  fc::ExchangeEngine engine;
  // A request in flight, then another whose time-out holds the loop.
  CountingTimeout due(peer, engine, kDue);
  fc::ExchangeStop dueStop;
  // Taken before Run starts, so the request falls due a little later than dueStart + kDue; the 50
  // ms added to the sleep below allow for that.
  const auto dueStart = std::chrono::steady_clock::now();
  std::thread dueCaller([&] { engine.Run(due, dueStop); });
  sockaddr_in engineAddress{};
  socklen_t length = sizeof(engineAddress);
  char first[512];
  // Shows that the first request is out and also yields the address of the engine's socket, which
  // the flood needs as its target.
  ASSERT_GT(recvfrom(silent.fd(), first, sizeof(first), 0,
                     reinterpret_cast<sockaddr*>(&engineAddress), &length),
            0);
  // Goes to the same peer through the same engine, so its held callback stops the loop that also
  // serves the first request.
  HeldTimeout held(peer);
  fc::ExchangeStop heldStop;
  std::thread holder([&] { engine.Run(held, heldStop); });
  held.WaitUntilHolding();
  // While the loop is held: answers for no request in flight pile up, and
  // the first request's time comes.
  const std::string stray = RequestMessage(999999);
  // The id 999999 belongs to neither request, 91 or 92, so none of these is delivered. They come
  // from the right peer, and the engine has to read each one to find that out.
  for (std::size_t i = 0; i < kFlood; ++i) {
    ASSERT_EQ(sendto(silent.fd(), stray.data(), stray.size(), 0,
                     reinterpret_cast<sockaddr*>(&engineAddress), length),
              static_cast<ssize_t>(stray.size()));
  }
  std::this_thread::sleep_until(dueStart + kDue + 50ms);
  // From here the loop has both an overdue timer and a full socket to see to. If it emptied the
  // socket first, the timer would fire only after the whole flood.
  held.Release();
  dueCaller.join();
  holder.join();
  EXPECT_EQ(due.Events(), (std::vector<std::string>{"timeout 92"}));
  // What the socket's buffer held of the flood is read in the end; the
  // timer fired before most of it was.
  std::uint64_t read = 0;
  const auto start = std::chrono::steady_clock::now();
  // The engine goes on reading after both runs have ended, so the count is polled until it reaches
  // the whole flood or stands still for 100 ms.
  while (read < kFlood && std::chrono::steady_clock::now() - start < kLongWait) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t now = engine.counts().received;
    if (now == read) break;  // the rest was dropped by a smaller buffer
    read = now;
  }
  EXPECT_GT(read, 500u) << "too little of the flood to tell";
  // With all 4000 read, the timer must have fired before 2000 of them; if the socket's buffer kept
  // only 600, before 300. Measuring against what was really read keeps the check independent of
  // the buffer's size.
  EXPECT_LT(due.readByThen, read / 2);
}

}  // namespace
}  // namespace fc_test
