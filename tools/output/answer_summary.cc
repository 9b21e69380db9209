/*
 * Walks the BER structure of an SNMP message down to its PDU and notes what it carries, without
 * decrypting anything. SummarizeAnswer reads the version, goes through the v1/v2c or v3 envelope
 * and hands the PDU to ReadPdu, which asks MappedField about each variable of a response.
 * MessageId walks the same envelope but stops at the id. Elements come strictly in order from a
 * BerReader, so a Next call whose result is dropped still moves past a field. Malformed input ends
 * the walk early and leaves what was set until then.
 */
#include "output/answer_summary.h"

#include <cstdint>
#include <map>
#include <optional>

#include "record/feedercabinet_data.h"
#include "record/field_map.h"
#include "sim/ber.h"

namespace fchost {
namespace {

using sim::BerReader;

// The 13 leading parts that a variable's name must share to be looked up in the field map; four
// more parts have to follow them.
constexpr uint32_t kRoot[] = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};
constexpr std::size_t kRootLength = sizeof(kRoot) / sizeof(kRoot[0]);
// Compared as text with what Dotted returns, so it has to be written without a leading dot.
constexpr const char* kUnknownEngineId = "1.3.6.1.6.3.15.1.1.4.0";

std::string Dotted(const std::vector<uint32_t>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(parts[i]);
  }
  return text;
}

// The field that `name` names, and whether the device would store its value.
struct FieldValue {
  std::size_t field = 0;
  bool stored = false;
};

std::optional<FieldValue> MappedField(const std::vector<uint32_t>& name,
                                      const BerReader::Element& value) {
  // At least 17 parts are needed, because rest[0] to rest[3] are read below without a further
  // check.
  if (name.size() < kRootLength + 4) return std::nullopt;
  for (std::size_t i = 0; i < kRootLength; ++i) {
    if (name[i] != kRoot[i]) return std::nullopt;
  }
  const uint32_t* rest = name.data() + kRootLength;
  // Of the four parts after the root, the second and fourth are fixed; the first and third
  // together select the field.
  if (rest[1] != 1 || rest[3] != fc::kRowIndex) return std::nullopt;
  const fc::FieldEntry* entry = fc::FindField(rest[0], rest[2]);
  if (entry == nullptr) return std::nullopt;
  // The end of the subtree's view is no value at all.
  if (value.tag >= 0x80 && value.tag <= 0x82) return std::nullopt;
  // FindField's pointer points into kFieldMap, so its distance from the start is the field's
  // index.
  const auto index = static_cast<std::size_t>(entry - fc::kFieldMap.data());
  // The value as the SNMP library would hand it to the device: integers as
  // a native long, anything else as its bytes.
  feedercabinet_Data_t scratch{};
  // ApplyField runs for its verdict alone: it writes into the scratch record, which is then thrown
  // away.
  bool stored = false;
  switch (value.tag) {
    // The tags of INTEGER, Counter32, Gauge32 and TimeTicks, of which INTEGER alone is signed.
    case 0x02: case 0x41: case 0x42: case 0x43: {
      long number = 0;
      // An empty value has no first byte to take the sign from, and more than 8 bytes do not fit
      // the 64 bits collected below.
      if (value.length == 0 || value.length > 8) return FieldValue{index, false};
      const bool isSigned = value.tag == 0x02;
      // Starting from all ones extends the sign of a negative INTEGER: the bytes ff 38 become
      // -200, where a start from 0 would give 65336.
      unsigned long long bits = (isSigned && (value.content[0] & 0x80)) ? ~0ULL : 0;
      for (std::size_t i = 0; i < value.length; ++i) bits = (bits << 8) | value.content[i];
      // Unsigned types are cut to 32 bits; a Gauge32 sent as 00 ff ff ff ff still gives
      // 4294967295.
      number = static_cast<long>(isSigned ? bits : (bits & 0xffffffffULL));
      stored = fc::ApplyField(*entry, value.tag, &number, sizeof(number), scratch);
      break;
    }
    default:
      stored = fc::ApplyField(*entry, value.tag, value.content, value.length, scratch);
  }
  return FieldValue{index, stored};
}

void ReadPdu(const BerReader::Element& pdu, AnswerSummary& summary) {
  // The kind is set before the contents are examined, so a PDU with damaged contents still reports
  // what it was.
  summary.kind = pdu.tag == sim::kBerResponse ? AnswerSummary::Kind::kResponse
                 : pdu.tag == sim::kBerReport ? AnswerSummary::Kind::kReport
                                              : AnswerSummary::Kind::kOther;
  BerReader inner(pdu);
  const auto id = inner.Next();
  const auto status = inner.Next();
  const auto index = inner.Next();
  const auto bindings = inner.Next();
  if (!id || !status || !index || !bindings || bindings->tag != sim::kBerSequence) return;
  summary.errorStatus = static_cast<long>(sim::BerIntegerValue(*status).value_or(0));
  // For SNMPv3 the message id is already set from the header, and the PDU's own request id must
  // not replace it.
  if (!summary.messageId) summary.messageId = sim::BerIntegerValue(*id);
  BerReader list(*bindings);
  bool first = true;
  while (const auto binding = list.Next()) {
    BerReader pair(*binding);
    const auto name = pair.Next();
    const auto value = pair.Next();
    // A damaged variable ends the list, and the fields found before it stay in the summary.
    if (!name || !value) break;
    const auto parts = sim::BerOidValue(*name);
    if (!parts) break;
    // A report is identified by its first variable; later ones do not change reportOid.
    if (first && summary.kind == AnswerSummary::Kind::kReport) {
      summary.reportOid = Dotted(*parts);
      summary.discovery = summary.reportOid == kUnknownEngineId;
    }
    first = false;
    if (summary.kind == AnswerSummary::Kind::kResponse) {
      if (const auto mapped = MappedField(*parts, *value)) {
        // Each field index is pushed together with its length or type tag, which keeps the paired
        // vectors the same size and in the same order.
        if (mapped->stored) {
          summary.fields.push_back(mapped->field);
          summary.lengths.push_back(static_cast<uint32_t>(value->length));
        } else {
          summary.refused.push_back(mapped->field);
          summary.refusedTypes.push_back(value->tag);
        }
      }
    }
  }
}

}  // namespace

AnswerSummary SummarizeAnswer(const unsigned char* bytes, std::size_t length) {
  AnswerSummary summary;
  BerReader top(bytes, length);
  const auto message = top.Next();
  if (!message || message->tag != sim::kBerSequence) return summary;
  BerReader fields(*message);
  const auto versionElement = fields.Next();
  const auto version = versionElement ? sim::BerIntegerValue(*versionElement) : std::nullopt;
  if (!version) return summary;
  // On the wire 0 means SNMPv1 and 1 means SNMPv2c; both wrap the PDU in just a version and a
  // community.
  if (*version == 0 || *version == 1) {
    const auto community = fields.Next();
    const auto pdu = fields.Next();
    if (!community || community->tag != sim::kBerOctetString || !pdu) return summary;
    summary.version = static_cast<long>(*version);
    ReadPdu(*pdu, summary);
    return summary;
  }
  if (*version != 3) return summary;
  const auto global = fields.Next();
  const auto security = fields.Next();
  const auto scoped = fields.Next();
  if (!global || global->tag != sim::kBerSequence || !security || !scoped) return summary;
  BerReader header(*global);
  if (const auto id = header.Next()) summary.messageId = sim::BerIntegerValue(*id);
  header.Next();  // msgMaxSize
  const auto flags = header.Next();
  // msgFlags is a single octet, and the length test guards the read of content[0] below.
  if (!flags || flags->tag != sim::kBerOctetString || flags->length != 1) return summary;
  summary.version = 3;
  // Bit 0x02 is the privacy flag. This must come before the sequence test, because an encrypted
  // scoped PDU arrives as an octet string.
  if (flags->content[0] & 0x02) {
    summary.kind = AnswerSummary::Kind::kOther;
    summary.encrypted = true;
    return summary;
  }
  if (scoped->tag != sim::kBerSequence) return summary;
  BerReader context(*scoped);
  context.Next();  // contextEngineID
  context.Next();  // contextName
  if (const auto pdu = context.Next()) ReadPdu(*pdu, summary);
  return summary;
}

std::optional<long long> MessageId(const unsigned char* bytes, std::size_t length) {
  BerReader top(bytes, length);
  const auto message = top.Next();
  if (!message || message->tag != sim::kBerSequence) return std::nullopt;
  BerReader fields(*message);
  const auto version = fields.Next();
  const auto number = version ? sim::BerIntegerValue(*version) : std::nullopt;
  // An optional without a value equals no number, so an unreadable version passes this test and is
  // turned away at the next one.
  if (number == 3) {
    const auto global = fields.Next();
    if (!global || global->tag != sim::kBerSequence) return std::nullopt;
    // The header is not encrypted, so the id can be read from a message with privacy as well.
    BerReader header(*global);
    const auto id = header.Next();
    return id ? sim::BerIntegerValue(*id) : std::nullopt;
  }
  if (number != 0 && number != 1) return std::nullopt;
  fields.Next();  // community
  const auto pdu = fields.Next();
  if (!pdu) return std::nullopt;
  BerReader inner(*pdu);
  const auto id = inner.Next();
  return id ? sim::BerIntegerValue(*id) : std::nullopt;
}

std::string ReportWords(const std::string& reportOid) {
  static const std::map<std::string, std::string> kWords = {
      {"1.3.6.1.6.3.15.1.1.1.0", "Unsupported security level"},
      {"1.3.6.1.6.3.15.1.1.2.0", "Not in time window"},
      {"1.3.6.1.6.3.15.1.1.3.0", "Unknown user name"},
      {"1.3.6.1.6.3.15.1.1.4.0", "Unknown engine ID"},
      {"1.3.6.1.6.3.15.1.1.5.0", "Authentication failure (wrong digest)"},
      {"1.3.6.1.6.3.15.1.1.6.0", "Decryption error"},
      {"1.3.6.1.6.3.11.2.1.1.0", "Unknown security model"},
      {"1.3.6.1.6.3.11.2.1.2.0", "Invalid message"},
      {"1.3.6.1.6.3.12.1.4.0", "Unavailable context"},
      {"1.3.6.1.6.3.12.1.5.0", "Unknown context"},
  };
  // The lookup needs the exact dotted text, including the final .0 of the instance.
  const auto it = kWords.find(reportOid);
  return it == kWords.end() ? "" : it->second;
}

std::string ErrorStatusName(long status) {
  // The position is the status code, so the order must not change: 0 is noError, 16
  // authorizationError and 18, the last, inconsistentName.
  static const char* const kNames[] = {
      "noError",     "tooBig",       "noSuchName",          "badValue",
      "readOnly",    "genErr",       "noAccess",            "wrongType",
      "wrongLength", "wrongEncoding", "wrongValue",         "noCreation",
      "inconsistentValue", "resourceUnavailable", "commitFailed", "undoFailed",
      "authorizationError", "notWritable", "inconsistentName"};
  // Both bounds are needed because the status comes from the datagram: 19 gives "error 19" and -1
  // gives "error -1".
  if (status >= 0 && status < static_cast<long>(sizeof(kNames) / sizeof(kNames[0]))) {
    return kNames[status];
  }
  return "error " + std::to_string(status);
}

}  // namespace fchost
