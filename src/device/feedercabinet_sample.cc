#include <cstdio>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "base/secret.h"
#include "device/feedercabinet.h"
#include "snmp/snmp_v3_discovery.h"
#include "snmp/snmp_walk.h"
#include "record/field_map.h"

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

  // Declared before the guard: closing the session on the way out may still
  // time a pending request out into it.
  fc::ResponseInbox inbox;
  struct Release {
    feedercabinet& device;
    // Made and gone inside the cycle, which holds the gate.
    ~Release() NO_THREAD_SAFETY_ANALYSIS { device.ReleaseWalk(); }
  } release{*this};

  snmpHandle_ = fc::OpenSession(&settings, "snmpbulkwalk", stop_.fd());
  // The library keeps its own copy of the keys.
  fc::Wipe(settings.securityAuthKey, sizeof(settings.securityAuthKey));
  fc::Wipe(settings.securityPrivKey, sizeof(settings.securityPrivKey));
  if (!snmpHandle_) return;
  snmp_sess_session(snmpHandle_.get())->timeout = settings.timeout;
  if (settings.version == SNMP_VERSION_3) {
    const int status = fc::DiscoverEngine(snmpHandle_.get(), inbox, stop_.fd());
    if (status == fc::kExchangeStopped) return;
    if (status != STAT_SUCCESS) {
      WalkFailed(peer, status, -1);
      return;
    }
  }

  feedercabinet_Data_t record;
  {
    fc::RecursiveMutexLock lock(recordMutex_);
    std::memcpy(&record, &data_, sizeof(record));
  }
  std::memcpy(&record.data_id, &dataId, sizeof(dataId));

  if (rootOidLen_ == 0 || rootOidLen_ > kMaxOidLen) return;
  std::memcpy(lastOid_, rootOid_, rootOidLen_ * sizeof(oid));
  lastOidLen_ = rootOidLen_;
  responsePdu_.reset();
  walkShape_ = shape;
  walkShape_.maxRepetitions = fc::StartingRepetitions(shape, learned_);
  learned_ = {walkShape_.maxRepetitions, shape.maxRepetitions};
  bool stored = false;

  const WalkEnd end = Walk(record, stored, inbox, peer);
  ReleaseWalk();
  // A device being destroyed takes no more rounds.
  if (end != WalkEnd::kClean || !stored || stop_.Raised()) return;
  CommitSample(record, boost::posix_time::second_clock::local_time());
}

feedercabinet::WalkEnd feedercabinet::Walk(feedercabinet_Data_t& record, bool& stored,
                                           fc::ResponseInbox& inbox, const std::string& peer) {
  for (;;) {
    if (!RequestNext(inbox, peer)) return WalkEnd::kAbandoned;
    for (currentVar_ = responsePdu_->variables; currentVar_ != nullptr;
         currentVar_ = currentVar_->next_variable) {
      const netsnmp_variable_list& var = *currentVar_;
      switch (fc::ClassifyVariable(var.name, var.name_length, var.type, rootOid_, rootOidLen_,
                                   lastOid_, lastOidLen_)) {
        case fc::WalkStep::kAbandon:
          return WalkEnd::kAbandoned;
        case fc::WalkStep::kNotAdvancing:
          std::fputs("feedercabinet: SNMP OID did not advance\n", stderr);
          return WalkEnd::kAbandoned;
        case fc::WalkStep::kEnd:
          return WalkEnd::kClean;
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
  }
}

bool feedercabinet::RequestNext(fc::ResponseInbox& inbox, const std::string& peer, bool lowered) {
  requestPdu_ = fc::NewPdu(SNMP_MSG_GETBULK);
  if (!requestPdu_) return false;
  requestPdu_->non_repeaters = walkShape_.nonRepeaters;
  requestPdu_->max_repetitions = walkShape_.maxRepetitions;
  if (snmp_add_null_var(requestPdu_.get(), lastOid_, lastOidLen_) == nullptr) {
    requestPdu_.reset();
    return false;
  }
  // The library owns the request from here on, on every path.
  const int status =
      fc::Exchange(snmpHandle_.get(), std::move(requestPdu_), inbox, stop_.fd(), &responsePdu_);
  if (status == fc::kExchangeStopped) return false;
  const long smaller = status == STAT_SUCCESS && responsePdu_
                           ? fc::RepetitionsAfter(walkShape_, responsePdu_->errstat)
                           : 0;
  if (smaller > 0) {
    // The same name again, smaller: at most log2(size) extra requests.
    responsePdu_.reset();
    walkShape_.maxRepetitions = smaller;
    return RequestNext(inbox, peer, true);
  }
  if (status != STAT_SUCCESS || !responsePdu_ || responsePdu_->errstat != SNMP_ERR_NOERROR ||
      responsePdu_->variables == nullptr) {
    WalkFailed(peer, status, responsePdu_ ? responsePdu_->errstat : -1L);
    responsePdu_.reset();
    return false;
  }
  if (lowered) {
    // Later cycles start from the size the agent answered.
    learned_.size = walkShape_.maxRepetitions;
    std::fprintf(stderr, "feedercabinet: SNMP tooBig from %s, max-repetitions lowered to %ld\n",
                 peer.c_str(), walkShape_.maxRepetitions);
  }
  return true;
}

void feedercabinet::WalkFailed(const std::string& peer, int status, long errstat) {
  std::fprintf(stderr, "feedercabinet: SNMP walk failed for %s (status=%d, errstat=%ld)\n",
               peer.c_str(), status, errstat);
}

void feedercabinet::ReleaseWalk() {
  currentVar_ = nullptr;
  requestPdu_.reset();
  responsePdu_.reset();
  snmpHandle_.reset();
}
