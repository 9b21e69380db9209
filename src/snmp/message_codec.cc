#include "snmp/message_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/secret.h"
#include "snmp/snmp_answer_check.h"
#include "snmp/library_lock.h"
#include "snmp/snmp_v3_user.h"

namespace fc {
namespace {

// The largest message a UDP datagram carries (IPv4 and UDP headers off).
constexpr std::size_t kDatagramMax = 0xffff - 8 - 20;

bool SameBytes(const void* a, std::size_t aLength, const void* b, std::size_t bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

// The fields of an SNMPv3 answer that must repeat the request's, as a
// session checks them.
bool MatchesRequest(const netsnmp_pdu& request, const netsnmp_pdu& answer) {
  if (answer.command == SNMP_MSG_REPORT) return true;
  return request.reqid == answer.reqid && request.version == answer.version &&
         request.securityModel == answer.securityModel &&
         request.securityLevel == answer.securityLevel &&
         SameBytes(request.contextEngineID, request.contextEngineIDLen, answer.contextEngineID,
                   answer.contextEngineIDLen) &&
         SameBytes(request.contextName, request.contextNameLen, answer.contextName,
                   answer.contextNameLen) &&
         (answer.securityModel != SNMP_SEC_MODEL_USM ||
          SameBytes(request.securityEngineID, request.securityEngineIDLen,
                    answer.securityEngineID, answer.securityEngineIDLen)) &&
         SameBytes(request.securityName, request.securityNameLen, answer.securityName,
                   answer.securityNameLen);
}

// The library lock, with the codec's SNMPv3 user and clock in the library's
// tables for its extent.
class SCOPED_CAPABILITY CodecLock {
 public:
  explicit CodecLock(UsmSessionUser* user) ACQUIRE(snmpLibraryMutex) : user_(user) {
    if (user_ != nullptr) user_->Install();
  }
  ~CodecLock() RELEASE() {
    if (user_ != nullptr) user_->Save();
  }
  CodecLock(const CodecLock&) = delete;
  CodecLock& operator=(const CodecLock&) = delete;

 private:
  LibraryLock lock_;
  UsmSessionUser* user_;
};

u_char* Copy(const u_char* bytes, std::size_t length) {
  auto* copy = static_cast<u_char*>(std::malloc(std::max<std::size_t>(length, 1)));
  if (copy != nullptr) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

MessageCodec::MessageCodec(const netsnmp_session& settings) : session_(settings) {
  // What the codec learns of the agent's engine is its own.
  session_.securityEngineID = nullptr;
  session_.securityEngineIDLen = 0;
  session_.contextEngineID = nullptr;
  session_.contextEngineIDLen = 0;
  if (session_.version != SNMP_VERSION_3) return;
  const LibraryLock lock;
  // As opening a session fills them in: a user is made with protocols.
  if (session_.securityAuthProtoLen == 0) {
    size_t length = 0;
    session_.securityAuthProto = const_cast<oid*>(get_default_authtype(&length));
    session_.securityAuthProtoLen = length;
  }
  if (session_.securityPrivProtoLen == 0) {
    size_t length = 0;
    session_.securityPrivProto = const_cast<oid*>(get_default_privtype(&length));
    session_.securityPrivProtoLen = length;
  }
  user_ = std::make_unique<UsmSessionUser>(&session_);
}

MessageCodec::~MessageCodec() {
  const LibraryLock lock;
  request_.reset();
  user_.reset();
  std::free(session_.securityEngineID);
  std::free(session_.contextEngineID);
  Wipe(session_.securityAuthKey, sizeof(session_.securityAuthKey));
  Wipe(session_.securityPrivKey, sizeof(session_.securityPrivKey));
}

bool MessageCodec::NeedsEngine() const {
  return session_.version == SNMP_VERSION_3 && session_.securityEngineIDLen == 0;
}

bool MessageCodec::Encode(PduHandle request, Message* message) {
  probing_ = NeedsEngine();
  templated_ = false;
  request_ = std::move(request);
  if (!request_) return false;
  // Drawn before the last request's ids are let go: the new ones differ.
  requestId_ = ReservedId(IdSpace::Process());
  request_->reqid = requestId_.get();
  if (session_.version == SNMP_VERSION_3 || request_->version == SNMP_VERSION_3) {
    messageId_ = ReservedId(IdSpace::Process());
    request_->msgid = messageId_.get();
  }
  return Build(message);
}

bool MessageCodec::EncodeFromTemplate(const BulkRequest& request, Message* message) {
  if (session_.version != SNMP_VERSION_2c) return false;
  // Drawn before the last request's id is let go: the new one differs.
  ReservedId id(IdSpace::Process());
  if (!EncodeGetBulk(session_.community, session_.community_len, id.get(), request,
                     &message->bytes)) {
    return false;
  }
  probing_ = false;
  templated_ = true;
  request_.reset();
  messageId_ = ReservedId();
  requestId_ = std::move(id);
  message->id = requestId_.get();
  return true;
}

bool MessageCodec::Reencode(Message* message) {
  if (templated_) return !message->bytes.empty() && message->id == requestId_.get();
  if (!request_) return false;
  if (session_.version == SNMP_VERSION_3) {
    messageId_ = ReservedId(IdSpace::Process());
    request_->msgid = messageId_.get();
  }
  return Build(message);
}

bool MessageCodec::Build(Message* message) {
  const CodecLock lock(user_.get());
  netsnmp_pdu* pdu = request_.get();
  // What opening a session would set on each request it sends.
  if (pdu->version == SNMP_DEFAULT_VERSION) pdu->version = session_.version;
  pdu->flags |= UCD_MSG_FLAG_EXPECT_RESPONSE;
  if (pdu->msgMaxSize == 0) {
    pdu->msgMaxSize = std::min<std::size_t>(netsnmp_max_send_msg_size(), kDatagramMax);
  }
  std::size_t size = SNMP_MIN_MAX_LEN;
  std::size_t offset = 0;
  auto* buffer = static_cast<u_char*>(std::malloc(size));
  if (buffer == nullptr) return false;
  session_.s_snmp_errno = 0;
  // Encoded from the end of the buffer backwards, which the build grows.
  const bool built = snmp_build(&buffer, &size, &offset, &session_, pdu) == 0;
  if (built) {
    message->bytes.assign(buffer + size - offset, buffer + size);
    message->id = pdu->version == SNMP_VERSION_3 ? pdu->msgid : pdu->reqid;
  }
  std::free(buffer);
  return built;
}

MessageCodec::Answer MessageCodec::Decode(const unsigned char* bytes, std::size_t length,
                                          PduHandle* response,
                                          std::optional<InPlaceResponse>* inPlace) {
  inPlace->reset();
  if (!templated_) return Decode(bytes, length, response);
  response->reset();
  std::optional<InPlaceResponse> read = InPlaceResponse::Read(bytes, length);
  if (!read || read->version() != session_.version) return Decode(bytes, length, response);
  // As AnswerWithCommunity checks what the library parsed.
  if (!SameBytes(read->community(), read->communityLength(), session_.community,
                 session_.community_len)) {
    return Answer::kDropped;
  }
  *inPlace = read;
  return Answer::kResponse;
}

MessageCodec::Answer MessageCodec::Decode(const unsigned char* bytes, std::size_t length,
                                          PduHandle* response) {
  response->reset();
  if (!request_ && !templated_) return Answer::kDropped;
  const CodecLock lock(user_.get());
  PduHandle answer(static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu))));
  if (!answer) return Answer::kDropped;
  session_.s_snmp_errno = 0;
  // The library parses in place but does not write.
  int parsed = snmp_parse(nullptr, &session_, answer.get(), const_cast<unsigned char*>(bytes),
                          length);
  if (parsed == SNMPERR_USM_NOTINTIMEWINDOW && user_ != nullptr) {
    // An authentic message whose clock is behind the one kept (the agent
    // started its count again): the agent's word stands, as the report of
    // its clock that it most likely is. Read again with no clock kept.
    user_->ForgetClock();
    answer.reset(static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu))));
    if (!answer) return Answer::kDropped;
    session_.s_snmp_errno = 0;
    parsed = snmp_parse(nullptr, &session_, answer.get(), const_cast<unsigned char*>(bytes),
                        length);
  }
  if (AnswerWithCommunity(&session_, answer.get(), parsed) == 0) parsed = SNMPERR_ASN_PARSE_ERR;
  if (parsed != SNMP_ERR_NOERROR) return Answer::kDropped;
  if (answer->version == SNMP_VERSION_3 && (!request_ || !MatchesRequest(*request_, *answer))) {
    return Answer::kDropped;
  }
  if (answer->command == SNMP_MSG_REPORT) {
    if (probing_ && session_.securityEngineIDLen == 0 && answer->securityEngineIDLen != 0) {
      session_.securityEngineID = Copy(answer->securityEngineID, answer->securityEngineIDLen);
      if (session_.securityEngineID == nullptr) return Answer::kFailed;
      session_.securityEngineIDLen = answer->securityEngineIDLen;
      session_.contextEngineID = Copy(answer->securityEngineID, answer->securityEngineIDLen);
      if (session_.contextEngineID != nullptr) {
        session_.contextEngineIDLen = answer->securityEngineIDLen;
      }
    }
    if (probing_) {
      probing_ = false;
      if (session_.securityEngineIDLen == 0 || !user_->CreateUser()) return Answer::kFailed;
      *response = std::move(answer);
      return Answer::kResponse;
    }
    if (session_.s_snmp_errno == SNMPERR_NOT_IN_TIME_WINDOW ||
        snmpv3_get_report_type(answer.get()) == SNMPERR_NOT_IN_TIME_WINDOW) {
      return Answer::kResend;
    }
    return Answer::kFailed;
  }
  if (answer->command != SNMP_MSG_RESPONSE) return Answer::kFailed;
  *response = std::move(answer);
  return Answer::kResponse;
}

}  // namespace fc
