#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "base/secret.h"
#include "device/feedercabinet.h"
#include "record/field_map.h"
#include "snmp/agent_answers.h"

namespace {

constexpr const char* kProgram = "snmpbulkwalk";

}  // namespace

void feedercabinet::ReportSize(const std::optional<fc::SizeChange>& change,
                               const std::string& peer) {
  if (change) walkLines_ += fc::SizeChangeLine(*change, peer);
}

void feedercabinet::do_sample() {
  // Copies, so that InitSetting may change the settings while the walk runs.
  std::string peer;
  fc::DeviceSettings copy;
  netsnmp_session settings;
  uint32_t dataId = 0;
  {
    fc::MutexLock lock(settingsMutex_);
    copy = settings_;
    settings = snmpSession_;
    peer = address_;
    dataId = dataId_;
  }
  if (peer.empty()) return;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(copy.community.data());
  settings.community_len = copy.community.size();
  fc::ApplyV3(copy.v3, copy.keys, &settings);
  const fc::RequestShape shape = copy.shape;

  const fc::PeerAddress address =
      fc::ParsePeer(peer, (settings.flags & SNMP_FLAGS_STREAM_SOCKET) != 0);
  const bool datagram =
      address.kind == fc::PeerKind::kDatagram || address.kind == fc::PeerKind::kDatagram6;
  walkLines_.clear();
  bool stored = false;
  feedercabinet_Data_t record;
  const WalkInput input{settings, shape, dataId, peer};
  const WalkEnd end = datagram ? WalkDatagrams(input, address, record, stored)
                               : WalkStream(input, record, stored);
  ReleaseWalk();
  // The library and the codec keep copies of their own.
  fc::Wipe(settings.securityAuthKey, sizeof(settings.securityAuthKey));
  fc::Wipe(settings.securityPrivKey, sizeof(settings.securityPrivKey));
  // A device being destroyed takes no more rounds.
  const bool stopped = stop_.Raised();
  const bool clean = end == WalkEnd::kClean && !stopped;
  if (clean) {
    ReportSize(bulkSize_.EndClean(bulkClock_(), AnsweredMeanwhile()), peer);
  } else if (end == WalkEnd::kAbandoned && !stopped) {
    ReportSize(bulkSize_.EndFailed(bulkClock_(), AnsweredMeanwhile()), peer);
  }
  // Written here, on the cycle's own thread, whichever thread moved the
  // walk's messages.
  std::fputs(walkLines_.c_str(), stderr);
  walkLines_.clear();
  if (!clean || !stored) return;
  CommitSample(record, boost::posix_time::second_clock::local_time());
}

bool feedercabinet::BeginWalk(const WalkInput& input, feedercabinet_Data_t& record) {
  {
    fc::RecursiveMutexLock lock(recordMutex_);
    std::memcpy(&record, &data_, sizeof(record));
  }
  std::memcpy(&record.data_id, &input.dataId, sizeof(input.dataId));
  if (rootOidLen_ == 0 || rootOidLen_ > kMaxOidLen) return false;
  std::memcpy(lastOid_, rootOid_, rootOidLen_ * sizeof(oid));
  lastOidLen_ = rootOidLen_;
  responsePdu_.reset();
  walkShape_ = input.shape;
  bulkSize_.Begin(input.shape, fc::AgentOf(input.settings));
  return true;
}

feedercabinet::WalkEnd feedercabinet::WalkStream(const WalkInput& input,
                                                 feedercabinet_Data_t& record, bool& stored) {
  netsnmp_session& settings = input.settings;
  const std::string& peer = input.peer;
  // Declared before the guard: closing the session on the way out may still
  // time a pending request out into it.
  fc::ResponseInbox inbox;
  struct Release {
    feedercabinet& device;
    // Made and gone inside the cycle, which holds the gate.
    ~Release() NO_THREAD_SAFETY_ANALYSIS { device.ReleaseWalk(); }
  } release{*this};
  snmpHandle_ = fc::OpenSession(&settings, kProgram, stop_.fd());
  if (!snmpHandle_) return WalkEnd::kNotStarted;
  snmp_sess_session(snmpHandle_.get())->timeout = settings.timeout;
  if (settings.version == SNMP_VERSION_3) {
    const int status = fc::DiscoverEngine(snmpHandle_, inbox, stop_.fd());
    if (status == fc::kExchangeStopped) return WalkEnd::kNotStarted;
    if (status != STAT_SUCCESS) {
      WalkFailed(peer, status, -1);
      return WalkEnd::kNotStarted;
    }
  }
  if (!BeginWalk(input, record)) return WalkEnd::kNotStarted;
  for (;;) {
    if (!BuildRequest()) return WalkEnd::kAbandoned;
    // The library owns the request from here on, on every path.
    const int status =
        fc::Exchange(snmpHandle_.get(), std::move(requestPdu_), inbox, stop_.fd(), &responsePdu_);
    if (status == fc::kExchangeStopped) return WalkEnd::kAbandoned;
    switch (TakeAnswer(status, record, stored, peer)) {
      case Step::kAsk:
        break;
      case Step::kClean:
        return WalkEnd::kClean;
      case Step::kAbandoned:
        return WalkEnd::kAbandoned;
    }
  }
}

bool feedercabinet::BuildRequest() {
  requestPdu_ = fc::NewPdu(SNMP_MSG_GETBULK);
  if (!requestPdu_) return false;
  requestPdu_->non_repeaters = walkShape_.nonRepeaters;
  requestPdu_->max_repetitions = bulkSize_.Size();
  // A probe goes on with the wait of the request it follows.
  if (!bulkSize_.Probing()) waitSince_ = std::chrono::steady_clock::now();
  if (snmp_add_null_var(requestPdu_.get(), lastOid_, lastOidLen_) == nullptr) {
    requestPdu_.reset();
    return false;
  }
  return true;
}

feedercabinet::Step feedercabinet::TakeAnswer(int status, feedercabinet_Data_t& record,
                                              bool& stored, const std::string& peer) {
  if (status == STAT_SUCCESS && responsePdu_ &&
      bulkSize_.RetrySmaller(responsePdu_->errstat, bulkClock_())) {
    // The same name again, smaller: at most log2(size) extra requests.
    responsePdu_.reset();
    return Step::kAsk;
  }
  if (status != STAT_SUCCESS || !responsePdu_ || responsePdu_->errstat != SNMP_ERR_NOERROR ||
      responsePdu_->variables == nullptr) {
    WalkFailed(peer, status, responsePdu_ ? responsePdu_->errstat : -1L);
    responsePdu_.reset();
    // The cycle ends here even when the size is lowered: asking again would
    // cost another whole time-out, and an agent that is away would double
    // every failed cycle. The next cycle starts at the lowered size.
    if (status == STAT_TIMEOUT) bulkSize_.TimedOut(waitSince_);
    return Step::kAbandoned;
  }
  if (bulkSize_.Adapts()) {
    fc::AgentAnswers::Instance().Note(bulkSize_.Agent(), bulkSize_.Size(),
                                      std::chrono::steady_clock::now());
  }
  ReportSize(bulkSize_.Answered(), peer);
  for (currentVar_ = responsePdu_->variables; currentVar_ != nullptr;
       currentVar_ = currentVar_->next_variable) {
    const netsnmp_variable_list& var = *currentVar_;
    switch (fc::ClassifyVariable(var.name, var.name_length, var.type, rootOid_, rootOidLen_,
                                 lastOid_, lastOidLen_)) {
      case fc::WalkStep::kAbandon:
        return Step::kAbandoned;
      case fc::WalkStep::kNotAdvancing:
        walkLines_ += "feedercabinet: SNMP OID did not advance\n";
        return Step::kAbandoned;
      case fc::WalkStep::kEnd:
        return Step::kClean;
      case fc::WalkStep::kInside:
        break;
    }
    std::memcpy(lastOid_, var.name, var.name_length * sizeof(oid));
    lastOidLen_ = var.name_length;
    const fc::FieldEntry* entry =
        fc::FindField(var.name + rootOidLen_, var.name_length - rootOidLen_);
    if (entry != nullptr && fc::ApplyField(*entry, var.type, var.val.string, var.val_len, record)) {
      stored = true;
    }
  }
  currentVar_ = nullptr;
  responsePdu_.reset();
  return Step::kAsk;
}

std::vector<long> feedercabinet::AnsweredMeanwhile() const {
  const std::optional<fc::BulkSize::Time> since = bulkSize_.SuspectSince();
  if (!since) return {};
  return fc::AgentAnswers::Instance().Since(bulkSize_.Agent(), *since);
}

void feedercabinet::WalkFailed(const std::string& peer, int status, long errstat) {
  walkLines_ += "feedercabinet: SNMP walk failed for " + peer + " (status=" +
                std::to_string(status) + ", errstat=" + std::to_string(errstat) + ")\n";
}

void feedercabinet::ReleaseWalk() {
  currentVar_ = nullptr;
  requestPdu_.reset();
  responsePdu_.reset();
  snmpHandle_.reset();
}
