#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "snmp/bulk_template.h"
#include "snmp/response_reader.h"
#include "snmp/snmp_id_space.h"
#include "snmp/snmp_library.h"

namespace fc {

class UsmSessionUser;

// Builds one peer's request messages and reads its answers with the library,
// for an exchange that the library's sessions do not carry (the exchange
// engine): SNMPv2c and SNMPv3, with the checks a session makes of an answer
// (the community; the fields of an SNMPv3 message) and, for SNMPv3, a user
// and agent clock of its own (snmp_v3_user.h), kept as long as the codec:
// a device's client keeps its codec from cycle to cycle. Not thread-safe: one
// exchange at a time uses it, on one thread at a time.
class MessageCodec {
 public:
  // `settings`: a session's settings (version, community, SNMPv3 user and
  // keys), copied; what they point to must outlive the codec.
  explicit MessageCodec(const netsnmp_session& settings);
  ~MessageCodec();
  MessageCodec(const MessageCodec&) = delete;
  MessageCodec& operator=(const MessageCodec&) = delete;

  // SNMPv3 whose agent's engine is not known yet: the next request to
  // encode is the engine probe (EngineProbePdu).
  bool NeedsEngine() const;

  // A request's message and the id that its answer carries.
  struct Message {
    std::vector<unsigned char> bytes;
    long id = 0;
  };
  // Builds `request`, which the codec keeps to check answers against.
  // False when the library cannot build it.
  bool Encode(PduHandle request, Message* message);
  // Builds the SNMPv2c GetBulk request `request` (its name is read during
  // the call only) from a template: without the library, its lock, or an
  // allocation once `message` has held one as long (bulk_template.h); the
  // codec keeps it to check answers against, as Encode does. False, nothing
  // changed, in another version or where the template does not cover the
  // request: Encode builds those.
  bool EncodeFromTemplate(const BulkRequest& request, Message* message);
  // The kept request again, for a retry (SNMPv3 with a new message id); a
  // templated one is `message` as its Encode left it.
  bool Reencode(Message* message);

  enum class Answer {
    kResponse,  // `*response` holds the answer
    kResend,    // an SNMPv3 report of the agent's clock, now the codec's: send again
    kFailed,    // a report of another kind, or an answer of another command
    kDropped,   // not this request's answer (community, message fields)
  };
  // Reads an answer to the kept request. After the engine probe's report,
  // the codec knows the agent's engine and makes its user. An authentic
  // message whose clock is behind the codec's is read again with no clock
  // kept: the agent's clock, which it reports, stands.
  Answer Decode(const unsigned char* bytes, std::size_t length, PduHandle* response);
  // As Decode, but an SNMPv1/v2c Response that InPlaceResponse reads comes
  // read in place in `*inPlace` (`*response` empty), without the library:
  // the same checks, the same verdict.
  Answer Decode(const unsigned char* bytes, std::size_t length, PduHandle* response,
                std::optional<InPlaceResponse>* inPlace);

 private:
  bool Build(Message* message);

  netsnmp_session session_;
  std::unique_ptr<UsmSessionUser> user_;
  PduHandle request_;
  // The kept request's ids (IdSpace), held while it may be answered.
  ReservedId requestId_;
  ReservedId messageId_;
  bool probing_ = false;
  // The kept request was built from the template: no PDU is kept.
  bool templated_ = false;
};

}  // namespace fc
