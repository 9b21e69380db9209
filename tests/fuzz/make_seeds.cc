// Writes the seed corpus of response_fuzz into the directory given: a few
// walks that end each way the walk rules know, in the fuzz input's format.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "record/field_map.h"
#include "support/hostile_ber.h"

namespace {

namespace ber = fc_test::ber;

const ber::Oid kRoot{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};

ber::Oid Under(std::initializer_list<unsigned long> suffix) {
  ber::Oid name = kRoot;
  name.insert(name.end(), suffix);
  return name;
}

// Cell(1, 2) is the root followed by 1.1.2.4113, the form of name that the field lookup accepts.
ber::Oid Cell(unsigned long table, unsigned long column) { return Under({table, 1, column, 4113}); }

std::string Text(const std::string& text) { return ber::Tlv(0x04, text); }

// Shifting the bits out of an integer puts the highest byte first whatever the host's byte order:
// 3.5 is 0x40600000 and is written as 40 60 00 00.
std::string OpaqueFloat(float value) {
  char bits[4];
  uint32_t raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  for (int i = 0; i < 4; ++i) bits[i] = static_cast<char>(raw >> (24 - 8 * i));
  return ber::Tlv(0x44, std::string("\x9f\x78\x04", 3) + std::string(bits, 4));
}

const std::string kEndOfView = ber::Tlv(0x82, "");

// One answer: error status, error index 0, the bindings; with its length.
std::string Answer(const std::vector<ber::Var>& vars, long errorStatus = 0) {
  std::string list;
  for (const ber::Var& var : vars) list += ber::Tlv(0x30, ber::ObjectId(var.name) + var.value);
  const std::string body = ber::Integer(errorStatus) + ber::Integer(0) + ber::Tlv(0x30, list);
  // The length goes first as two bytes, high byte first, as SplitAnswers reads it: 300 becomes 01
  // 2C. A body must stay below 65536 bytes, since higher bits of its size are dropped.
  return std::string{static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)} +
         body;
}

// Frames bytes as they are, for an answer whose content is deliberately not well formed.
std::string Raw(const std::string& body) {
  return std::string{static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)} +
         body;
}

// A value of every kind the decoding knows, taking turns across fields.
std::string ValueFor(const fc::FieldEntry& entry, std::size_t turn) {
  // Texts alternate between a short one and one of 60 characters, which is longer than the 48-byte
  // field and so has to be cut.
  if (entry.kind == fc::FieldKind::kText) {
    return turn % 2 == 0 ? Text("cabinet " + std::string(entry.name)) : Text(std::string(60, 'x'));
  }
  switch (turn % 6) {
    case 0: return ber::Integer(-5);
    case 1: return ber::Unsigned(4294967295UL, 0x42);
    case 2: return ber::Unsigned(7, 0x41);
    case 3: return ber::Unsigned(100, 0x43);
    case 4: return Text(" 12.5 \r\n");
    default: return OpaqueFloat(3.5f);
  }
}

// Every mapped field, a dozen to an answer, then a name past the subtree.
std::string FullWalk() {
  std::string input;
  std::vector<ber::Var> vars;
  for (std::size_t i = 0; i < fc::kFieldMap.size(); ++i) {
    const fc::FieldEntry& entry = fc::kFieldMap[i];
    vars.push_back({Cell(entry.table, entry.column), ValueFor(entry, i)});
    // With the 116 mapped fields this gives nine full answers. The remaining eight fields share
    // the tenth with the closing name.
    if (vars.size() == 12) {
      input += Answer(vars);
      vars.clear();
    }
  }
  // The last number is 11 where the root has 10, so the name sorts after everything below the
  // root.
  vars.push_back({{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 11}, ber::Integer(1)});
  return input + Answer(vars);
}

// The name doubles as the file name in the output directory.
struct Seed {
  const char* name;
  std::string input;
};

std::vector<Seed> Seeds() {
  // A common opening with one float and one text, so that the seeds built on it have values to
  // store before their ending comes.
  const std::string first = Answer({{Cell(1, 2), ber::Integer(-7)}, {Cell(1, 5), Text("zz")}});
  // Each seed isolates one ending or one kind of input. not_advancing repeats 1.5, the name the
  // opening ended on. dropped_then_taken begins with an integer header that announces one byte and
  // has none, which the parser cannot accept, and goes on with usable answers. refused_values
  // offers float fields text such as "12.5V", with a trailing letter, and "1e39", beyond the range
  // of a float, and gives a text field an integer.
  return {
      {"full_walk", FullWalk()},
      {"end_of_view", first + Answer({{Cell(3, 10), ber::Unsigned(9, 0x42)}}) +
                          Answer({{Cell(3, 11), kEndOfView}})},
      {"not_advancing", first + Answer({{Cell(1, 5), Text("again")}})},
      {"input_used_up", first + Answer({{Cell(2, 3), ber::Integer(3)}})},
      {"two_walks", Answer({{Under({1, 1}), ber::Integer(1)},
                            {Cell(1, 2), ber::Integer(-7)},
                            {Under({1, 1, 3, 4113, 9}), ber::Integer(2)},
                            {Cell(1, 5), Text("zz")},
                            {Cell(1, 52), ber::Integer(3)},
                            {Under({1, 2, 54, 4113}), ber::Integer(4)},
                            {Under({7}), kEndOfView}}) +
                        Answer({{Cell(2, 2), Text("")}, {Cell(3, 10), Text("0x10")}}) +
                        Answer({{{1, 3, 6, 1, 4, 1, 2011, 6, 179}, ber::Integer(0)}})},
      {"error_status", first + Answer({{Cell(1, 7), ber::Integer(1)}}, 2)},
      {"dropped_then_taken", Raw(std::string("\x02\x01", 2)) +
                                 Answer({{Cell(1, 2), ber::Tlv(0x49, "xx")}}) + first +
                                 Answer({{Cell(1, 3), kEndOfView}})},
      {"empty_text_only", Answer({{Cell(1, 5), Text("")}}) + Answer({{Cell(1, 6), ber::Tlv(0x81, "")}})},
      {"refused_values", Answer({{Cell(1, 2), ber::Unsigned(1, 0x46)},
                                 {Cell(1, 5), ber::Integer(4)},
                                 {Cell(1, 7), Text("nan")},
                                 {Cell(1, 8), Text("12.5V")},
                                 {Cell(1, 9), Text("1e39")},
                                 {Cell(1, 10), ber::Tlv(0x05, "")},
                                 {Cell(1, 11), ber::Tlv(0x40, std::string("\x7f\0\0\1", 4))},
                                 {Cell(1, 12), ber::Tlv(0x80, "")}})},
      {"past_the_subtree", Answer({{{1, 3, 6, 1, 4, 1, 2011, 6, 179, 1}, Text("agent")}})},
      {"before_the_root", Answer({{{1, 3, 6, 1, 2, 1, 1, 1, 0}, Text("agent")}})},
      {"no_variables", first + Answer({})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  for (const Seed& seed : Seeds()) {
    // Binary mode keeps a 0x0A among the length or value bytes from being translated on platforms
    // that do so. The directory must exist already, as opening a stream does not create it.
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    out << seed.input;
    // One check after the write covers a failed open too, because a stream that did not open stays
    // failed. The first failure ends the run, leaving the seeds written before it.
    if (!out) {
      std::cerr << "fuzz_seeds: cannot write " << seed.name << "\n";
      return 1;
    }
  }
  return 0;
}
