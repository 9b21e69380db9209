#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/field_map.h"

namespace fchost {

// The longest value an answer carried for each mapped field, as fchost saw
// it on the wire; all zero when it saw none (encrypted answers, a cache
// image).
using SentLengths = std::array<uint32_t, fc::kFieldCount>;

// A text field of a record as the cabinet reports it.
struct RecordText {
  const fc::FieldEntry* field = nullptr;
  // The stored bytes; for a cut text without the last character that the
  // cut left incomplete.
  std::string value;
  // The record holds less than the cabinet sent: its 47 bytes are full.
  bool cut = false;
};

// The record's text fields in map order. A text counts as cut when the
// cabinet sent more bytes than the record holds, or when the record's 47
// bytes end inside a UTF-8 character. Pure.
std::vector<RecordText> RecordTexts(const std::vector<unsigned char>& record,
                                    const SentLengths& sent);

// Bytes at the end of `text` that start a UTF-8 character without its
// continuation bytes. Pure.
std::size_t IncompleteTail(const std::string& text);

}  // namespace fchost
