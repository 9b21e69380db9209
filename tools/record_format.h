#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/host_call.h"

namespace fchost {

// Texts and lines fchost makes of records and host calls. Pure.

// A JSON string of the bytes: printable ASCII as it is, every other byte as
// \u00XX (its Latin-1 code point), so any bytes give valid JSON and each
// character maps back to one byte.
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

// One JSON object (no newline) for a 739-byte record: data_id, sample_time
// (null when unset) and the 116 fields by name in map order.
std::string RecordJson(const std::vector<unsigned char>& record);

// The readable table of a 739-byte record, fields grouped by table, texts
// quoted (valid UTF-8 as it is, other bytes as \xNN).
std::string RecordTable(const std::vector<unsigned char>& record, std::size_t number);

// One JSON object (no newline) for a host call: name and arguments. The
// community and the SNMPv3 passphrases inside InitSetting's settings are
// masked.
std::string EventJson(const HostCall& call);

}  // namespace fchost
