/*
 * Renders a record, with the figures of its cycle and the configured names, as one JSON line or a
 * readable table, and a host call as one JSON line. Both record forms walk the field map, taking
 * floats from the record at the field's offset and texts from RecordTexts, so order and cut marks
 * agree between them. Utf8Sequence underlies the string writers, which advance by the length it
 * returns or, at 0, deal with a single byte. A record must have its full length, as it is read by
 * offset.
 */
#include "output/record_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>

#include <json/writer.h>

#include "record/feedercabinet_data.h"
#include "record/field_map.h"

namespace fchost {
namespace {

constexpr const char* kCutNote = " (cut at the record's 47 bytes)";

// Compares addresses, not names: `field` must be the very map entry the text points at, so loops
// over the map have to take entries by reference.
const RecordText* TextOf(const std::vector<RecordText>& texts, const fc::FieldEntry& field) {
  for (const RecordText& text : texts) {
    if (text.field == &field) return &text;
  }
  return nullptr;
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Gives a shared null for a missing key or a non-object, so lookups nest without a check at each
// level. The result refers into `object` and must not outlive it.
const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  return object.isObject() && object.isMember(key) ? object[key] : kNull;
}

// Copied rather than read through a float pointer, since nothing promises alignment at `offset`.
float FloatAt(const std::vector<unsigned char>& record, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, record.data() + offset, sizeof(value));
  return value;
}

// Milliseconds to a tenth.
std::string Milliseconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

}  // namespace

// Reads p[0] at once, so `left` must be at least 1. ASCII also gives 0; callers have to handle it
// themselves. For E2 82 AC the lead byte sets length 3 and point 2, and the two continuation bytes
// make it 0x82 and then 0x20AC.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left) {
  std::size_t length = 0;
  uint32_t point = 0;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) length = 2, point = p[0] & 0x1f;
  else if (p[0] >= 0xe0 && p[0] <= 0xef) length = 3, point = p[0] & 0x0f;
  else if (p[0] >= 0xf0 && p[0] <= 0xf4) length = 4, point = p[0] & 0x07;
  else return 0;
  if (length > left) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    point = (point << 6) | (p[i] & 0x3f);
  }
  // Two-byte forms need no overlong test, as leads below C2 are refused above. E0 80 AF decodes to
  // 0x2F, below 0x800, and is rejected here.
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  const bool surrogate = point >= 0xd800 && point <= 0xdfff;
  return overlong || surrogate || point > 0x10ffff ? 0 : length;
}

std::string QuotedText(const unsigned char* bytes, std::size_t length) {
  std::string text = "\"";
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
      ++i;
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t n = Utf8Sequence(bytes + i, length - i); n > 0) {
      text.append(reinterpret_cast<const char*>(bytes + i), n);
      i += n;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
      text += escape;
      ++i;
    }
  }
  return text + "\"";
}

// One bad byte anywhere has the whole name quoted, so a reader never meets a half-escaped name
// without quotes.
std::string ReadableName(const std::string& name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7f) {
      ++i;
    } else if (const std::size_t n = Utf8Sequence(bytes + i, name.size() - i); n > 0) {
      i += n;
    } else {
      return QuotedText(bytes, name.size());
    }
  }
  return name;
}

std::string JsonBytes(const unsigned char* bytes, std::size_t length) {
  std::string text = "\"";
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = bytes[i];
    char escape[8];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
      text += escape;
      ++i;
    } else if (byte < 0x80) {
      text += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t n = Utf8Sequence(bytes + i, length - i); n > 0) {
      text.append(reinterpret_cast<const char*>(bytes + i), n);
      i += n;
    } else {
      std::snprintf(escape, sizeof(escape), "\\udc%02x", byte);
      text += escape;
      ++i;
    }
  }
  return text + "\"";
}

std::string FloatText(float value, bool json) {
  if (std::isnan(value)) return json ? "null" : "nan";
  if (std::isinf(value)) return json ? "null" : (value > 0 ? "inf" : "-inf");
  // Plain digits read best; exponents only where they would run long.
  char buffer[64];
  const auto fixed =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  // 230.5 stays as it is; 1e20 would take 21 digits and falls through to the shorter "1e+20".
  if (fixed.ec == std::errc() && fixed.ptr - buffer <= 16) return std::string(buffer, fixed.ptr);
  const auto shortest = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, shortest.ptr);
}

std::optional<std::string> SampleTimeText(const unsigned char* t) {
  static const unsigned char kUnset[7] = {};
  if (std::memcmp(t, kUnset, sizeof(kUnset)) == 0) return std::nullopt;
  char text[32];
  // The year is stored low byte first: EA 07 0C 15 08 32 0C gives 2026-12-21T08:50:12.
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", t[0] | (t[1] << 8), t[2],
                t[3], t[4], t[5], t[6]);
  return std::string(text);
}

// Walks the field map rather than `names`, which gives map order and drops a name whose field the
// map lacks.
std::string NamesJson(const FieldNames& names) {
  std::string json = "{";
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    const auto name = names.find(field.name);
    if (name == names.end()) continue;
    json += std::string(json.size() > 1 ? "," : "") + "\"" + field.name + "\":" +
            JsonBytes(Bytes(name->second), name->second.size());
  }
  return json + "}";
}

std::string RecordJson(const std::vector<unsigned char>& record, const RecordFigures& figures,
                       const FieldNames& names, const RoundAlarms& round) {
  uint32_t dataId = 0;
  std::memcpy(&dataId, record.data(), sizeof(dataId));
  const auto time = SampleTimeText(record.data() + offsetof(feedercabinet_Data_t, sample_time));
  std::string line = "{";
  if (!figures.cabinet.empty()) {
    line += "\"cabinet\":" +
            JsonBytes(reinterpret_cast<const unsigned char*>(figures.cabinet.data()),
                      figures.cabinet.size()) +
            ",";
  }
  line += "\"data_id\":" + std::to_string(dataId) + ",\"sample_time\":" +
          (time ? "\"" + *time + "\"" : std::string("null")) + ",\"duration_ms\":" +
          (figures.milliseconds ? Milliseconds(*figures.milliseconds) : std::string("null")) +
          ",\"requests\":" + std::to_string(figures.requests);
  const std::vector<RecordText> texts = RecordTexts(record, figures.sent);
  std::string cut;
  for (const RecordText& text : texts) {
    if (text.cut) cut += (cut.empty() ? "\"" : ",\"") + std::string(text.field->name) + "\"";
  }
  // RoundAlarmsJson is spliced in between commas, so it must return bare key and value pairs
  // without braces around them.
  line += ",\"cut\":[" + cut + "],\"names\":" + NamesJson(names) + "," + RoundAlarmsJson(round);
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    line += ",\"";
    line += field.name;
    line += "\":";
    if (field.kind == fc::FieldKind::kFloat) {
      // The key is already written here, so RecordTexts has to supply an entry for each field that
      // is not a float, or the key would stand without a value.
      line += FloatText(FloatAt(record, field.offset), true);
    } else if (const RecordText* text = TextOf(texts, field)) {
      line += JsonBytes(Bytes(text->value), text->value.size());
    }
  }
  return line + "}";
}

std::string RecordTable(const std::vector<unsigned char>& record, std::size_t number,
                        const RecordFigures& figures, const FieldNames& names) {
  uint32_t dataId = 0;
  std::memcpy(&dataId, record.data(), sizeof(dataId));
  const auto time = SampleTimeText(record.data() + offsetof(feedercabinet_Data_t, sample_time));
  std::ostringstream out;
  out << "record " << number << ": data_id " << dataId << ", sample_time "
      << (time ? *time : std::string("unset"));
  if (figures.milliseconds) {
    out << ", " << figures.requests << (figures.requests == 1 ? " request" : " requests")
        << " in " << Milliseconds(*figures.milliseconds) << " ms";
  }
  out << "\n";
  const std::vector<RecordText> texts = RecordTexts(record, figures.sent);
  unsigned table = 0;
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    // Depends on the map keeping a table's fields together; a table that came back later would get
    // a second heading.
    if (field.table != table) {
      table = field.table;
      out << "  table " << table << "\n";
    }
    out << "    " << field.name << " ";
    if (field.kind == fc::FieldKind::kFloat) {
      out << FloatText(FloatAt(record, field.offset), false);
    } else if (const RecordText* text = TextOf(texts, field)) {
      out << QuotedText(Bytes(text->value), text->value.size()) << (text->cut ? kCutNote : "");
    }
    if (const auto name = names.find(field.name); name != names.end()) {
      out << "  " << ReadableName(name->second);
    }
    out << "\n";
  }
  return out.str();
}

std::string EventJson(const HostCall& call) {
  Json::Value event(Json::objectValue);
  event["name"] = call.name;
  event["args"] = call.args;
  // The community and the passphrases are secrets of the site; the events
  // file is no place for them.
  const Json::Value& setting = Member(call.args, "setting");
  // Tests the original and writes to the copy in `event`. The test is needed because jsoncpp's
  // non-const operator[] creates missing members: without it, calls with no settings would gain a
  // branch of masks.
  for (const char* secret : {"community", "snmp_auth_passphrase", "snmp_priv_passphrase"}) {
    if (!Member(Member(setting, "appSetting"), secret).isNull()) {
      event["args"]["setting"]["appSetting"][secret] = "(hidden)";
    }
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // as the records and the table show texts
  return Json::writeString(builder, event);
}

}  // namespace fchost
