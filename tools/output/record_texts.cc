/*
 * Reads each text field of a record up to its NUL, decides whether it was cut, and trims a cut
 * text back to a whole character.
 */
#include "output/record_texts.h"

#include <cstring>

#include "record/feedercabinet_data.h"

namespace fchost {

// With a text ending in e2 82, the first step back meets a continuation byte, the second a
// three-byte lead with only two bytes present, so the result is 2.
std::size_t IncompleteTail(const std::string& text) {
  // A character has at most four bytes: look at the last three for its lead.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xc0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::vector<RecordText> RecordTexts(const std::vector<unsigned char>& record,
                                    const SentLengths& sent) {
  std::vector<RecordText> texts;
  if (record.size() != sizeof(feedercabinet_Data_t)) return texts;
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    const fc::FieldEntry& field = fc::kFieldMap[i];
    if (field.kind != fc::FieldKind::kText) continue;
    const unsigned char* bytes = record.data() + field.offset;
    const void* nul = std::memchr(bytes, 0, kTextFieldSize);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes)
            : kTextFieldSize;
    RecordText text;
    text.field = &field;
    text.value.assign(reinterpret_cast<const char*>(bytes), length);
    const std::size_t tail = length == kTextFieldSize - 1 ? IncompleteTail(text.value) : 0;
    // 60 bytes sent against 47 stored is a cut. Where sent is 0, only a broken tail tells, and
    // only in a full field: a shorter text was not cut by the record.
    text.cut = sent[i] > length || tail > 0;
    if (text.cut) text.value.resize(length - IncompleteTail(text.value));
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace fchost
