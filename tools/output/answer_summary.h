#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fchost {

// What one datagram from an agent says, as far as fchost can read it
// without keys: the kind of PDU, its error status, the counter a report
// names, and the cabinet's mapped fields that it carries values for. Pure.
struct AnswerSummary {
  enum class Kind { kNotSnmp, kResponse, kReport, kOther };
  Kind kind = Kind::kNotSnmp;
  long version = -1;       // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
  bool encrypted = false;  // SNMPv3 with privacy: the PDU is not readable
  long errorStatus = 0;
  std::string reportOid;   // a report's first variable, dotted
  bool discovery = false;  // the report of engine discovery (unknown engine id)
  std::vector<std::size_t> fields;  // indices into fc::kFieldMap the device would store
  std::vector<uint32_t> lengths;    // each field's value length in bytes, as sent
  // Mapped fields whose value the device would not store (another type, or
  // a text that is no number for a float), and each one's type tag.
  std::vector<std::size_t> refused;
  std::vector<uint8_t> refusedTypes;
  std::optional<long long> messageId;  // the PDU's request id (SNMPv3: the msgID)
};

AnswerSummary SummarizeAnswer(const unsigned char* bytes, std::size_t length);

// The id that an answer to this message carries back: an SNMPv1/v2c
// PDU's request id, an SNMPv3 message's msgID; nothing for bytes that are
// no SNMP message. Pure.
std::optional<long long> MessageId(const unsigned char* bytes, std::size_t length);

// The words for a report's counter, as net-snmp's tools say them
// ("Unknown user name"); empty for a counter fchost does not know.
std::string ReportWords(const std::string& reportOid);

// The name of an SNMP error status ("authorizationError"), or "error N".
std::string ErrorStatusName(long status);

}  // namespace fchost
