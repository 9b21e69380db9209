#pragma once

// Inside the client: one device's walk state, kept from cycle to cycle.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "snmp/bulk_size.h"
#include "snmp/engine/exchange_conversation.h"
#include "snmp/message_codec.h"
#include "snmp/peer_address.h"
#include "snmp/snmp_client.h"
#include "snmp/snmp_library.h"
#include "snmp/snmp_walk.h"

namespace fc {

class SnmpClient::State {
 public:
  State();
  ~State();

  WalkResult Walk(WalkRequest& request, const WalkSink& sink, StopSignal& stop)
      REQUIRES(!snmpLibraryMutex);
  bool Idle() const { return !session_ && !request_ && !response_; }
  void SetClock(SnmpClient::Clock clock) { clock_ = std::move(clock); }

 private:
  // What a cycle walks, with the session it fills in.
  struct Cycle {
    netsnmp_session& settings;
    const WalkRequest& request;
    const WalkSink& sink;
    StopSignal& stop;
  };
  class DatagramWalk;
  enum class Step { kAsk, kClean, kAbandoned };

  // `address` is the request's peer as ParsePeer read it, once a cycle.
  WalkEnd WalkStream(const Cycle& cycle, const PeerAddress& address)
      REQUIRES(!snmpLibraryMutex);
  WalkEnd WalkDatagrams(const Cycle& cycle, const PeerAddress& address)
      REQUIRES(!snmpLibraryMutex);
  // The walk position at the root, and the sink told; false when the root
  // cannot be walked.
  bool BeginWalk(const Cycle& cycle);
  // The next request, from last_ (valid while last_ stands).
  BulkRequest NextAsk();
  // `ask` as a library PDU, in request_; false when none can be made.
  bool BuildRequest(const BulkRequest& ask) REQUIRES(!snmpLibraryMutex);
  // How the answer in response_ (or, with another `status`, the failure of
  // the request) moves the walk on.
  Step TakeAnswer(int status, const Cycle& cycle) REQUIRES(!snmpLibraryMutex);
  // How a response moves the walk on.
  Step TakeResponse(const ResponseView& response, const Cycle& cycle);
  void WalkFailed(const std::string& peer, int status, long errstat);
  void ReportSize(const std::optional<SizeChange>& change, const std::string& peer);
  // The sizes the walk's agent answered, to this device or another, since
  // the wait of the cycle's first timed-out request began (bulk_size.h).
  std::vector<long> AnsweredMeanwhile() const;
  // Frees the PDUs and closes the session (which takes the library lock, in
  // its closer, out of the analysis's sight).
  void Release() REQUIRES(!snmpLibraryMutex);
  // The device's SNMPv3 codec for datagram peers: kept while the settings
  // that made it stand, so that the agent's engine id and clock, and the
  // user localised for it, are the device's own from cycle to cycle.
  MessageCodec& CodecFor(const netsnmp_session& settings, const WalkRequest& request)
      REQUIRES(!snmpLibraryMutex);

  SessionHandle session_;
  PduHandle request_;
  PduHandle response_;
  const oid* root_ = nullptr;
  std::size_t rootLength_ = 0;
  oid last_[kMaxWalkOidLen];
  std::size_t lastLength_ = 0;
  // Every time the walk state reads: the bulk size's, the waits it judges,
  // and what the process's record of agents' answers notes.
  BulkSize::Time Now() const { return clock_(); }

  SnmpClient::Clock clock_ = &std::chrono::steady_clock::now;
  // The configured shape of this cycle's requests; bulkSize_ sizes them,
  // from what earlier requests met.
  RequestShape shape_;
  BulkSize bulkSize_;
  // When the request in flight (or the one its probe follows) was built.
  BulkSize::Time waitSince_;
  ReportLines lines_;

  struct KeptCodec;
  std::unique_ptr<KeptCodec> codec_;
  // The SNMPv3 agent's clock as the device's last stream session learnt it,
  // for the next to begin with.
  struct KeptClock;
  std::unique_ptr<KeptClock> streamClock_;
};

}  // namespace fc
