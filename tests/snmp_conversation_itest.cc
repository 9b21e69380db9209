// The walk as a conversation of the exchange engine, against real snmpd and
// against responders that break the rules: its variables are those a
// normal session walks, and its failures are the session's.
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/cabinet_profile.h"
#include "sim/snmp_get.h"
#include "sim/snmpd_agent.h"
#include "snmp/exchange_engine.h"
#include "snmp/snmp_client.h"
#include "snmp/snmp_conversation.h"
#include "snmp/udp_peer_name.h"
#include "support/hostile_agent.h"
#include "support/loopback_responder.h"
#include "support/snmp_cabinet_values.h"
#include "support/udp_relay.h"

namespace fc_test {
namespace {

using namespace std::chrono_literals;
using End = fc::WalkOutcome::End;

// One walked variable, by value.
struct Walked {
  std::vector<oid> name;
  int type;
  std::string value;
  // Lets whole walks be compared as vectors, so order counts as well as content.
  bool operator==(const Walked& other) const {
    return name == other.name && type == other.type && value == other.value;
  }
};

// Name and value are copied out, because the variable belongs to a response that is freed after
// its variables are read. The value is kept as raw bytes of val_len, whatever its type.
Walked Copy(const netsnmp_variable_list& var) {
  return {std::vector<oid>(var.name, var.name + var.name_length), var.type,
          std::string(reinterpret_cast<const char*>(var.val.string), var.val_len)};
}

std::vector<oid> Root() { return sim::ParseOid(sim::kCabinetRoot); }

// The walk of a normal session of the library, through its synchronous
// call: from the root, each request from the last name, until a name
// leaves the subtree or an exception comes. Empty on a failure.
std::vector<Walked> SessionWalk(const std::string& peer, const fc::RequestShape& shape) {
  // This is the reference that the engine's walk is measured against, so it uses plain library
  // calls and none of the conversation's code.
  netsnmp_session settings;
  fc::InitSessionDefaults(&settings);
  // The settings take writable pointers, so the texts need local copies that last until the
  // session is open.
  std::string peerName = peer;
  std::string community = "Vantor57";
  settings.version = SNMP_VERSION_2c;
  settings.peername = peerName.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  // In microseconds: three seconds and no resend, the same as the defaults of WalkThroughEngine.
  settings.timeout = 3000000;
  settings.retries = 0;
  const std::vector<oid> root = Root();
  std::vector<oid> last = root;
  std::vector<Walked> walked;
  // Held until the function returns, by whichever path, so opening, requests and closing all run
  // under it.
  const fc::LibraryLock lock;
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) return {};
  for (bool more = true; more;) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETBULK);
    request->non_repeaters = shape.nonRepeaters;
    request->max_repetitions = shape.maxRepetitions;
    // The root itself is the first name asked from; later rounds continue from the last name
    // taken.
    snmp_add_null_var(request, last.data(), last.size());
    netsnmp_pdu* response = nullptr;
    // The library disposes of the request whether or not the call succeeds; only a response is
    // left to free here.
    if (snmp_sess_synch_response(session, request, &response) != STAT_SUCCESS ||
        response->errstat != SNMP_ERR_NOERROR) {
      if (response != nullptr) snmp_free_pdu(response);
      // Dropping what was read so far keeps a broken walk from passing as a short but complete
      // one.
      walked.clear();
      break;
    }
    // Testing more here ends the loop at the first variable that leaves the walk, so later ones in
    // the same response are ignored.
    for (netsnmp_variable_list* var = response->variables; var != nullptr && more;
         var = var->next_variable) {
      if (var->type == SNMP_ENDOFMIBVIEW || var->type == SNMP_NOSUCHOBJECT ||
          var->type == SNMP_NOSUCHINSTANCE || var->name_length < root.size() ||
          netsnmp_oid_is_subtree(root.data(), root.size(), var->name, var->name_length) != 0) {
        more = false;
      } else {
        // Copied before the response is freed, since the next request is built from it.
        last.assign(var->name, var->name + var->name_length);
        walked.push_back(Copy(*var));
      }
    }
    snmp_free_pdu(response);
  }
  snmp_sess_close(session);
  return walked;
}

struct EngineWalk {
  fc::WalkOutcome outcome;
  std::vector<Walked> walked;
};

EngineWalk WalkThroughEngine(const fc::UdpPeer& peer, const fc::RequestShape& shape,
                             std::chrono::microseconds timeout = 3s, int retries = 0) {
  // Declared before the conversation, whose callback appends to it while Run is under way.
  EngineWalk result;
  fc::SnmpWalkConversation walk({peer, "Vantor57", timeout, retries}, Root(), shape,
                                [&](const netsnmp_variable_list& var) {
                                  result.walked.push_back(Copy(var));
                                });
  fc::ExchangeStop stop;
  const fc::ConversationEnd end = fc::ExchangeEngine::Instance().Run(walk, stop);
  // Over means only that the conversation ran to its end. A walk that timed out is over too;
  // whether it succeeded is told by its outcome, read after Run.
  EXPECT_EQ(end.reason, fc::ConversationEnd::Reason::kOver);
  result.outcome = walk.outcome();
  return result;
}

fc::UdpPeer PeerOf(const std::string& name) {
  // A bad name fails the test but still returns an empty peer, because the fatal assertions cannot
  // be used in a function that returns a value.
  const auto peer = fc::UdpPeerOf(name);
  EXPECT_TRUE(peer.has_value()) << name;
  return peer.value_or(fc::UdpPeer{});
}

// One snmpd serves all tests of the suite, which only read from it, so their order does not
// matter.
class CabinetAgent : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<sim::AgentVariable> served = MappedValues(3).variables;
    for (const auto& extra : UnmappedVariables()) served.push_back(extra);
    agent_ = std::make_unique<sim::SnmpdAgent>(served);
  }
  // Stops snmpd when the suite ends rather than at the destruction of static objects.
  static void TearDownTestSuite() { agent_.reset(); }
  static std::unique_ptr<sim::SnmpdAgent> agent_;
};
std::unique_ptr<sim::SnmpdAgent> CabinetAgent::agent_;

TEST_F(CabinetAgent, WalkWalksWhatASessionWalksInEveryShape) {
  const fc::UdpPeer peer = PeerOf(agent_->Address());
  // Each pair is non-repeaters and repetitions. The walk asks for one name, so 1/100 makes it a
  // non-repeater and brings one variable per answer, while 0/7 brings up to seven.
  for (const fc::RequestShape shape :
       {fc::RequestShape{1, 100}, fc::RequestShape{0, 100}, fc::RequestShape{0, 7},
        fc::RequestShape{0, 1}}) {
    SCOPED_TRACE(std::to_string(shape.nonRepeaters) + "/" + std::to_string(shape.maxRepetitions));
    const std::vector<Walked> expected = SessionWalk(agent_->Address(), shape);
    // SessionWalk returns nothing on failure, and two empty walks would compare equal; this keeps
    // the comparison below from passing that way.
    ASSERT_GT(expected.size(), 100u);
    const EngineWalk walked = WalkThroughEngine(peer, shape);
    EXPECT_EQ(walked.outcome.end, End::kClean);
    // No size was lowered, so the requests kept the shape under test.
    EXPECT_TRUE(walked.outcome.lowered.empty());
    EXPECT_TRUE(walked.walked == expected) << walked.walked.size() << " of " << expected.size();
  }
}

TEST_F(CabinetAgent, AnswersTheWalkCannotTakeLeaveItTimingOut) {
  // snmpd answers through the relay, but not as the walk's peer would.
  struct Case {
    const char* what;
    UdpRelay::Mode mode;
  };
  for (const Case& c : {Case{"another community", UdpRelay::Mode::kOtherCommunity},
                        Case{"from another port", UdpRelay::Mode::kOtherPort}}) {
    SCOPED_TRACE(c.what);
    UdpRelay relay(agent_->Port(), c.mode, "Vantor57", "Vantor58");
    // One second and one retry, so each case waits about two seconds before it fails.
    const EngineWalk walked = WalkThroughEngine(PeerOf(relay.Address()), {1, 100}, 1s, 1);
    EXPECT_EQ(walked.outcome.end, End::kFailed);
    EXPECT_EQ(walked.outcome.status, STAT_TIMEOUT);
    EXPECT_EQ(walked.outcome.errstat, -1);
    EXPECT_TRUE(walked.walked.empty());
    // Shows that answers did arrive and were not accepted; without it, a relay that forwarded
    // nothing would pass as well.
    EXPECT_GE(relay.Answers(), 1u) << "the agent did answer";
  }
}

TEST(SnmpWalkConversation, SilentPeerTimesOutAfterItsRetries) {
  LoopbackResponder silent([](const std::string&, std::size_t) { return std::vector<Outgoing>{}; });
  const EngineWalk walked = WalkThroughEngine(silent.Peer(), {1, 100}, 100ms, 2);
  EXPECT_EQ(walked.outcome.end, End::kFailed);
  EXPECT_EQ(walked.outcome.status, STAT_TIMEOUT);
  EXPECT_EQ(walked.outcome.errstat, -1);
  // Waits for the third datagram first, so the exact count below does not race with the
  // responder's thread.
  ASSERT_TRUE(silent.WaitForReceived(3, 30s));
  EXPECT_EQ(silent.Received(), 3u) << "the request and its two resends";
}

// Five columns of one row, in ascending OID order, each holding its own column number.
std::vector<ber::Var> SmallTable() {
  std::vector<ber::Var> table;
  for (unsigned long column = 1; column <= 5; ++column) {
    table.push_back({{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10, 1, 1, column, 4113},
                     ber::Integer(static_cast<long>(column))});
  }
  return table;
}

TEST(SnmpWalkConversation, TooBigAsksAgainSmallerAndSaysSo) {
  // tooBig above 10 repetitions; one variable per answer otherwise.
  const std::vector<ber::Var> table = SmallTable();
  HostileAgent agent([&](const ber::Request& request, std::size_t) {
    // The limit lies between two halving steps, 12 and 6, so 12 is still refused and 6 is the
    // first size that is answered.
    if (request.maxRepetitions > 10) {
      Reply reply;
      reply.errorStatus = SNMP_ERR_TOOBIG;
      return reply;
    }
    return NextInTable(table, request);
  });
  const EngineWalk walked = WalkThroughEngine(PeerOf(agent.Address()), {0, 100});
  EXPECT_EQ(walked.outcome.end, End::kClean);
  // Only the size that finally worked is reported, not the steps through 50, 25 and 12.
  EXPECT_EQ(walked.outcome.lowered, std::vector<long>{6});
  EXPECT_EQ(walked.walked.size(), table.size());
  std::vector<long> sizes;
  for (const ber::Request& request : agent.Requests()) sizes.push_back(request.maxRepetitions);
  // Halving drops fractions, so 25 becomes 12. The first request at 6 is the one that gets
  // through, and the lower size is then kept: five requests bring the five variables and a sixth
  // finds the end.
  EXPECT_EQ(sizes, (std::vector<long>{100, 50, 25, 12, 6, 6, 6, 6, 6, 6}));
}

TEST(SnmpWalkConversation, FailuresOfTheAnswerAreTheSessions) {
  const std::vector<ber::Var> table = SmallTable();
  struct Case {
    const char* what;
    std::function<Reply(const ber::Request&)> reply;
    End end;
    long errstat;
    std::size_t walked;
  };
  // The errstat column tells two failures apart: an answer with an error status gives that status,
  // while one without variables gives 0, the answer's own. Ends that are not failures leave it at
  // -1.
  const std::vector<Case> cases = {
      {"an error status",
       [](const ber::Request&) {
         Reply reply;
         reply.errorStatus = SNMP_ERR_GENERR;
         return reply;
       },
       End::kFailed, SNMP_ERR_GENERR, 0},
      {"no variables", [](const ber::Request&) { return Reply{}; }, End::kFailed, 0, 0},
      {"the same name again",
       [&](const ber::Request&) {
         Reply reply;
         // The first answer is new and counts as walked. The second brings the same name, so the
         // walk stops instead of asking forever; hence one variable in the result.
         reply.vars.push_back(table.front());
         return reply;
       },
       End::kNotAdvancing, -1, 1},
      {"a name outside the subtree",
       [](const ber::Request&) {
         Reply reply;
         // This name has 11 where the table's names have 10, so it lies past the subtree. That is
         // the normal end of a walk, and the variable is not handed on.
         reply.vars.push_back({{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 11}, ber::Integer(1)});
         return reply;
       },
       End::kClean, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostileAgent agent([&](const ber::Request& request, std::size_t) { return c.reply(request); });
    const EngineWalk walked = WalkThroughEngine(PeerOf(agent.Address()), {1, 100});
    EXPECT_EQ(walked.outcome.end, c.end);
    // An answer came in each case, so the exchange itself succeeded; what was wrong with the
    // content shows in the end and errstat.
    EXPECT_EQ(walked.outcome.status, STAT_SUCCESS);
    EXPECT_EQ(walked.outcome.errstat, c.errstat);
    EXPECT_EQ(walked.walked.size(), c.walked);
  }
}

TEST(UdpPeerOf, ReadsTheLibrarysPeerNames) {
  struct Case {
    const char* name;
    int family;
    uint16_t port;
  };
  // Family 0 marks names that must give no UDP peer, such as the TCP ones. A name without a port
  // gets 161, and one without a transport is read as UDP over IPv4.
  const std::vector<Case> cases = {
      {"udp:127.0.0.1:1161", AF_INET, 1161}, {"127.0.0.1", AF_INET, 161},
      {"127.0.0.1:1162", AF_INET, 1162},     {"udp6:[::1]:1163", AF_INET6, 1163},
      {"udpv6:[::1]", AF_INET6, 161},        {"tcp:127.0.0.1:1161", 0, 0},
      {"tcp6:[::1]:1161", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto peer = fc::UdpPeerOf(c.name);
    if (c.family == 0) {
      EXPECT_FALSE(peer.has_value());
      // There is no address to look at in a refused name.
      continue;
    }
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->address.ss_family, c.family);
    if (c.family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer->address);
      EXPECT_EQ(ntohs(v4->sin_port), c.port);
      EXPECT_EQ(ntohl(v4->sin_addr.s_addr), INADDR_LOOPBACK);
      // The length must be that of the family's own structure, not of the larger storage that
      // holds it.
      EXPECT_EQ(peer->length, sizeof(sockaddr_in));
    } else {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer->address);
      EXPECT_EQ(ntohs(v6->sin6_port), c.port);
      EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr));
      EXPECT_EQ(peer->length, sizeof(sockaddr_in6));
    }
  }
}

}  // namespace
}  // namespace fc_test
