/*
 * Walks one device's SNMP subtree with GETBULK requests, each asking from the last name accepted,
 * and hands the variables to the caller's sink. State::Walk prepares the session settings, picks
 * the datagram or stream path and, when it ends, judges the bulk size and gathers the report
 * lines. On the stream path NextAsk, BuildRequest, Exchange and TakeAnswer repeat until a name
 * leaves the subtree or something fails. The position in last_ ties the steps together:
 * TakeResponse advances it and NextAsk reads it. The codec, the stream clock and the bulk size
 * outlive a walk so the next can start from them.
 */
#include "snmp/subtree_walk.h"

#include <cstring>
#include <utility>

#include "base/secret.h"
#include "snmp/agent_answers.h"
#include "snmp/library_lock.h"
#include "snmp/snmp_request.h"
#include "snmp/snmp_v3_discovery.h"
#include "snmp/snmp_v3_user.h"

namespace fc {
namespace {

constexpr const char* kProgram = "snmpbulkwalk";

}  // namespace

// The device's settings that its kept codec was made from, owned here: the
// codec's copy of the session points into them.
struct SnmpClient::State::KeptCodec {
  std::string peer;
  std::string community;
  V3Settings v3;
  V3Keys keys;
  int version = 0;
  // Declared last, so destroyed first, while the strings its session points into still exist.
  std::unique_ptr<MessageCodec> codec;

  // Of the session only the version is compared; the rest of the comparison is on the request's
  // own values. One difference, such as a changed key, is enough for a new codec.
  bool Matches(const netsnmp_session& session, const WalkRequest& request) const {
    return request.peer == peer && request.community == community && request.v3 == v3 &&
           request.keys == keys && session.version == version;
  }
};

// Usable by a later stream session only if its peer and SNMPv3 settings are the same; WalkStream
// checks both.
struct SnmpClient::State::KeptClock {
  std::string peer;
  V3Settings v3;
  UsmClock clock;
};

// Defined here because KeptCodec and KeptClock are incomplete in the header, and the unique_ptr
// members need the full types to destroy them.
SnmpClient::State::State() = default;

SnmpClient::State::~State() { Release(); }

// The reference holds until codec_ is reset, which happens here when the settings differ and in
// Walk after a failure.
MessageCodec& SnmpClient::State::CodecFor(const netsnmp_session& settings,
                                          const WalkRequest& request) {
  if (codec_ && codec_->Matches(settings, request)) return *codec_->codec;
  codec_.reset();
  // On the heap before any pointer into it is taken: moving the unique_ptr later leaves the
  // strings where they are, while moving the struct itself could relocate a short string's
  // characters.
  auto kept = std::make_unique<KeptCodec>();
  kept->peer = request.peer;
  kept->community = request.community;
  kept->v3 = request.v3;
  kept->keys = request.keys;
  kept->version = settings.version;
  // The codec keeps a copy of its own.
  netsnmp_session copy = settings;
  copy.peername = kept->peer.data();
  copy.community = reinterpret_cast<u_char*>(kept->community.data());
  copy.community_len = kept->community.size();
  ApplyV3(kept->v3, kept->keys, &copy);
  kept->codec = std::make_unique<MessageCodec>(copy);
  // After the codec's constructor, which reads the keys from this copy.
  Wipe(copy.securityAuthKey, sizeof(copy.securityAuthKey));
  Wipe(copy.securityPrivKey, sizeof(copy.securityPrivKey));
  codec_ = std::move(kept);
  return *codec_->codec;
}

// `settings` points into the request's strings, so the request must outlive the walk. An empty
// peer returns a default result without touching the sink or the kept state.
WalkResult SnmpClient::State::Walk(WalkRequest& request, const WalkSink& sink, StopSignal& stop) {
  WalkResult result;
  if (request.peer.empty()) return result;
  netsnmp_session settings = request.session;
  settings.peername = request.peer.data();
  settings.community = reinterpret_cast<u_char*>(request.community.data());
  settings.community_len = request.community.size();
  ApplyV3(request.v3, request.keys, &settings);

  const PeerAddress address =
      ParsePeer(request.peer, (settings.flags & SNMP_FLAGS_STREAM_SOCKET) != 0);
  const bool datagram =
      address.kind == PeerKind::kDatagram || address.kind == PeerKind::kDatagram6;
  // What other calls on this thread left in the library's log is not the
  // walk's.
  lines_.TakeLibraryLog();
  lines_ = ReportLines();
  const Cycle cycle{settings, request, sink, stop};
  result.end = datagram ? WalkDatagrams(cycle, address) : WalkStream(cycle);
  // Leaves no PDU or session behind whichever path ran, so Idle() is true between walks.
  Release();
  // The library and the codec keep copies of their own.
  Wipe(settings.securityAuthKey, sizeof(settings.securityAuthKey));
  Wipe(settings.securityPrivKey, sizeof(settings.securityPrivKey));
  // A device being destroyed learns nothing from its last walk.
  result.stopped = stop.Raised();
  // A walk that ended kNotStarted says nothing about the bulk size, so neither branch takes it;
  // nor does a stopped one.
  if (result.end == WalkEnd::kClean && !result.stopped) {
    ReportSize(bulkSize_.EndClean(clock(), AnsweredMeanwhile()), request.peer);
  } else if (result.end == WalkEnd::kAbandoned && !result.stopped) {
    ReportSize(bulkSize_.EndFailed(clock(), AnsweredMeanwhile()), request.peer);
  }
  // An agent that failed a walk is met afresh: its engine may have changed.
  if (result.end != WalkEnd::kClean && !result.stopped) {
    codec_.reset();
    streamClock_.reset();
  }
  // Read once more after the session has closed, so what the library logged while closing is part
  // of this walk's lines.
  lines_.TakeLibraryLog();
  result.lines = std::move(lines_);
  lines_ = ReportLines();
  return result;
}

// The sink is told first, even if the root then proves unusable. root_ is borrowed from the
// request, while last_ is a copy that the walk overwrites. The length check keeps that copy within
// last_, which holds kMaxWalkOidLen numbers.
bool SnmpClient::State::BeginWalk(const Cycle& cycle) {
  cycle.sink.begin();
  root_ = cycle.request.root;
  rootLength_ = cycle.request.rootLength;
  if (root_ == nullptr || rootLength_ == 0 || rootLength_ > kMaxWalkOidLen) return false;
  std::memcpy(last_, root_, rootLength_ * sizeof(oid));
  lastLength_ = rootLength_;
  response_.reset();
  shape_ = cycle.request.shape;
  bulkSize_.Begin(cycle.request.shape, AgentOf(cycle.settings));
  return true;
}

WalkEnd SnmpClient::State::WalkStream(const Cycle& cycle) {
  netsnmp_session& settings = cycle.settings;
  const std::string& peer = cycle.request.peer;
  // Declared before the guard: closing the session on the way out may still
  // time a pending request out into it.
  ResponseInbox inbox;
  // Runs on every way out of WalkStream. The clock is read from the session, so it is saved before
  // Release closes it. Walk drops the saved clock again if the walk failed without being stopped.
  struct Closer {
    State& state;
    const Cycle& cycle;
    ~Closer() {
      if (state.session_ && cycle.settings.version == SNMP_VERSION_3) {
        auto kept = std::make_unique<KeptClock>();
        kept->peer = cycle.request.peer;
        kept->v3 = cycle.request.v3;
        // The qualifier is needed: inside State the plain name means the struct.
        kept->clock = fc::KeptClock(state.session_);
        state.streamClock_ = std::move(kept);
      }
      state.Release();
    }
  } closer{*this, cycle};
  session_ = OpenSession(&settings, kProgram, cycle.stop.fd(), lines_);
  lines_.TakeLibraryLog();
  if (!session_) return WalkEnd::kNotStarted;
  snmp_sess_session(session_.get())->timeout = settings.timeout;
  if (settings.version == SNMP_VERSION_3) {
    const bool same =
        streamClock_ && streamClock_->peer == peer && streamClock_->v3 == cycle.request.v3;
    // A kept clock from another peer or other settings is not used; discovery then begins with an
    // empty UsmClock.
    const int status =
        DiscoverEngine(session_, inbox, cycle.stop.fd(), same ? streamClock_->clock : UsmClock());
    lines_.TakeLibraryLog();
    if (status == kExchangeStopped) return WalkEnd::kNotStarted;
    if (status != STAT_SUCCESS) {
      WalkFailed(peer, status, -1);
      return WalkEnd::kNotStarted;
    }
  }
  // After the session is open and the engine discovered, so a failure in either leaves the sink
  // without a begin().
  if (!BeginWalk(cycle)) return WalkEnd::kNotStarted;
  for (;;) {
    if (!BuildRequest(NextAsk())) return WalkEnd::kAbandoned;
    // The library owns the request from here on, on every path.
    const int status =
        Exchange(session_.get(), std::move(request_), inbox, cycle.stop.fd(), &response_);
    lines_.TakeLibraryLog();
    // A stop is not a failure of the agent, so no failure line is written.
    if (status == kExchangeStopped) return WalkEnd::kAbandoned;
    switch (TakeAnswer(status, cycle)) {
      case Step::kAsk:
        break;
      case Step::kClean:
        return WalkEnd::kClean;
      case Step::kAbandoned:
        return WalkEnd::kAbandoned;
    }
  }
}

BulkRequest SnmpClient::State::NextAsk() {
  // A probe goes on with the wait of the request it follows.
  if (bulkSize_.Adapts() && !bulkSize_.Probing()) waitSince_ = std::chrono::steady_clock::now();
  return BulkRequest{shape_.nonRepeaters, bulkSize_.Size(), last_, lastLength_};
}

// The request carries one name. With nonRepeaters 0 and maxRepetitions 100 the agent may answer
// with up to 100 successors; with nonRepeaters 1 that name gets a single successor, whatever
// maxRepetitions says.
bool SnmpClient::State::BuildRequest(const BulkRequest& ask) {
  request_ = NewPdu(SNMP_MSG_GETBULK);
  if (!request_) return false;
  request_->non_repeaters = ask.nonRepeaters;
  request_->max_repetitions = ask.maxRepetitions;
  if (snmp_add_null_var(request_.get(), ask.name, ask.nameLength) == nullptr) {
    // A PDU without its name must not stay behind in request_.
    request_.reset();
    return false;
  }
  return true;
}

// Success goes to TakeResponse. Anything else, including a success status without a response, is
// logged and abandons the walk.
SnmpClient::State::Step SnmpClient::State::TakeAnswer(int status, const Cycle& cycle) {
  if (status == STAT_SUCCESS && response_) {
    const Step step = TakeResponse(ResponseView(*response_), cycle);
    // Freed only after TakeResponse, because the view reads from this PDU.
    response_.reset();
    return step;
  }
  WalkFailed(cycle.request.peer, status, response_ ? response_->errstat : -1L);
  response_.reset();
  // The cycle ends here: asking again would cost another whole time-out,
  // and an agent that is away would double every failed cycle. The
  // cycle's end judges what the time-out says of the size.
  if (status == STAT_TIMEOUT) bulkSize_.TimedOut(waitSince_);
  return Step::kAbandoned;
}

SnmpClient::State::Step SnmpClient::State::TakeResponse(const ResponseView& response,
                                                        const Cycle& cycle) {
  const std::string& peer = cycle.request.peer;
  // The same name again, smaller: at most log2(size) extra requests.
  if (bulkSize_.RetrySmaller(response.errstat(), clock())) return Step::kAsk;
  // An answer without variables counts as a failure even with no error status: last_ would not
  // move, and the same request would be repeated.
  if (response.errstat() != SNMP_ERR_NOERROR || !response.HasVariables()) {
    WalkFailed(peer, STAT_SUCCESS, response.errstat());
    return Step::kAbandoned;
  }
  // Noted before Answered(), which may change the size, so the record holds the size this response
  // was asked with.
  if (bulkSize_.Adapts()) {
    AgentAnswers::Instance().Note(bulkSize_.Agent(), bulkSize_.Size(),
                                  std::chrono::steady_clock::now());
  }
  ReportSize(bulkSize_.Answered(), peer);
  // Stays kAsk if all the variables lie inside the subtree, and the next request then goes on from
  // the last of them. Variables taken before a failure have already reached the sink.
  Step step = Step::kAsk;
  response.ForEach([&](const ResponseVariable& var) {
    switch (ClassifyVariable(var.name, var.nameLength, var.type, root_, rootLength_, last_,
                             lastLength_)) {
      case WalkStep::kAbandon:
        step = Step::kAbandoned;
        return false;
      case WalkStep::kNotAdvancing:
        lines_.Own("feedercabinet: SNMP OID did not advance\n");
        step = Step::kAbandoned;
        return false;
      case WalkStep::kEnd:
        step = Step::kClean;
        return false;
      case WalkStep::kInside:
        break;
    }
    // Only after the classification, which compares the new name with the previous one in last_.
    std::memcpy(last_, var.name, var.nameLength * sizeof(oid));
    lastLength_ = var.nameLength;
    // The sink gets the name without its root: for a root of 13 numbers and a name of 15, the last
    // 2. The pointers lead into the response, so they are good only until it is freed.
    cycle.sink.take(WalkVariable{var.name + rootLength_, var.nameLength - rootLength_, var.type,
                                 var.value, var.valueLength});
    return true;
  });
  return step;
}

// An errstat of -1 means that there was no response to take one from; a time-out, for instance,
// reads "status=2, errstat=-1".
void SnmpClient::State::WalkFailed(const std::string& peer, int status, long errstat) {
  lines_.Own("feedercabinet: SNMP walk failed for " + peer + " (status=" +
             std::to_string(status) + ", errstat=" + std::to_string(errstat) + ")\n");
}

void SnmpClient::State::ReportSize(const std::optional<SizeChange>& change,
                                   const std::string& peer) {
  if (change) lines_.Own(SizeChangeLine(*change, peer));
}

// Empty when no request is under suspicion. Otherwise the answers let the end of the walk weigh a
// time-out against what the same agent managed in the meantime.
std::vector<long> SnmpClient::State::AnsweredMeanwhile() const {
  const std::optional<BulkSize::Time> since = bulkSize_.SuspectSince();
  if (!since) return {};
  return AgentAnswers::Instance().Since(bulkSize_.Agent(), *since);
}

// May be called repeatedly, as WalkStream's closer and then Walk do: resetting an empty handle
// does nothing.
void SnmpClient::State::Release() {
  request_.reset();
  response_.reset();
  session_.reset();
}

SnmpClient::SnmpClient() : state_(std::make_unique<State>()) {}
SnmpClient::~SnmpClient() = default;

// The request is taken by value because State::Walk needs writable strings for the session to
// point at.
WalkResult SnmpClient::Walk(WalkRequest request, const WalkSink& sink, StopSignal& stop) {
  return state_->Walk(request, sink, stop);
}

bool SnmpClient::Idle() const { return state_->Idle(); }

void SnmpClient::SetClock(Clock clock) { state_->clock = std::move(clock); }

}  // namespace fc
