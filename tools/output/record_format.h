#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_call.h"
#include "output/alarm_lines.h"
#include "output/record_texts.h"

namespace fchost {

// Texts and lines fchost makes of records and host calls. Pure.

// What fchost measured of the cycle that published a record: its requests
// and its time from the first request to the record (none for a record
// that no request preceded, such as a cache image); and, in a site check,
// the cabinet's name or address; and the value lengths the cabinet sent,
// which tell a text the record cut.
struct RecordFigures {
  std::optional<double> milliseconds;
  uint64_t requests = 0;
  std::string cabinet;
  SentLengths sent{};
};

// The names the device's configuration gives the record's fields: field
// name → signal name, only for the fields it names.
using FieldNames = std::map<std::string, std::string>;

// The length of the well-formed UTF-8 sequence at `p` (at most `left`
// bytes), 0 when none starts there.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left);

// A name as it is where it is valid UTF-8 without control characters, for
// a line of its own; otherwise quoted as QuotedText does.
std::string ReadableName(const std::string& name);

// A JSON string of the bytes: valid UTF-8 as it is (with JSON's escapes
// for quotes, backslashes and control characters), and each byte that is
// not part of valid UTF-8 as \uDCxx, xx being the byte: the convention of
// Python's "surrogateescape", which gives the bytes back.
std::string JsonBytes(const unsigned char* bytes, std::size_t length);

// The bytes in double quotes for a reader: valid UTF-8 as it is, quotes and
// backslashes escaped, every other byte as \xNN.
std::string QuotedText(const unsigned char* bytes, std::size_t length);

// Shortest text that reads back as the same float; "null" when not finite
// (`json`), otherwise "nan", "inf" or "-inf".
std::string FloatText(float value, bool json);

// The 7-byte host time value as ISO 8601 local time
// ("2026-12-21T08:50:12"); nothing for the all-zero (unset) value.
std::optional<std::string> SampleTimeText(const unsigned char* ttime);

// The JSON object of the fields `names` names, field → name in map order
// (no newline).
std::string NamesJson(const FieldNames& names);

// One JSON object (no newline) for a 739-byte record: the cabinet (in a
// site check), data_id, sample_time (null when unset), duration_ms (null
// when unknown), requests, cut (the names of the texts the record cut, in
// map order), names (the fields `names` names, by field), alarms, cleared
// and reports (what its round left, RoundAlarmsJson; empty lists without
// one), and the 116 fields by name in map order.
std::string RecordJson(const std::vector<unsigned char>& record,
                       const RecordFigures& figures = {}, const FieldNames& names = {},
                       const RoundAlarms& round = {});

// The readable table of a 739-byte record, fields grouped by table, texts
// quoted (valid UTF-8 as it is, other bytes as \xNN), a cut text followed
// by "(cut at the record's 47 bytes)", and a field's name, where `names`
// gives one, after two blanks.
std::string RecordTable(const std::vector<unsigned char>& record, std::size_t number,
                        const RecordFigures& figures = {}, const FieldNames& names = {});

// One JSON object (no newline) for a host call: name and arguments. The
// community and the SNMPv3 passphrases inside InitSetting's settings are
// masked.
std::string EventJson(const HostCall& call);

}  // namespace fchost
