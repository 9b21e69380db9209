#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/record_texts.h"
#include "peer_address.h"
#include "record/field_map.h"

namespace fchost {

// What the operator expects a text field of the cabinet's record to hold.
struct Expectation {
  const fc::FieldEntry* field = nullptr;
  std::string text;
};

// One cabinet of a site: its address in the plug-in's peer syntax, the
// name the operator gave it (empty: none), what its record should say, and
// the data id its device gets (data_id=N on its line, else the line's
// number), which its model file and the plug-in's lines go by.
struct Target {
  std::size_t line = 0;
  uint32_t dataId = 0;
  std::string address;
  std::string name;
  std::vector<Expectation> expect;
  PeerAddress peer;
  // The name where there is one, else the address.
  const std::string& Label() const { return name.empty() ? address : name; }
};

// A targets file that cannot be used; what() holds one line per fault,
// each naming the file and the line.
class TargetsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cabinets of a targets file's text: one a line, the address first,
// then optionally a name, expectations FIELD=TEXT for text fields
// (t1_c06="Hall 2 feeder 7"; double quotes keep blanks and a # inside
// them, where a backslash makes the next quote or backslash plain) and a
// data id (data_id=N, 0 to 4294967295); blank lines and text from a # that
// starts a line or follows a blank are left out. Every unusable address,
// address given twice, unknown field, unclosed quote, unusable data id or
// data id of two cabinets is reported, with its line; so is a file without
// cabinets. `endpoint`, if given, names what an address reaches ("UDP
// 127.0.0.1 port 161"; empty when it cannot tell), so that one cabinet
// under two spellings is a bad line too. Pure but for what `endpoint` does.
using EndpointOf = std::function<std::string(const PeerAddress&)>;
std::vector<Target> ParseTargets(const std::string& text, const std::string& file,
                                 const EndpointOf& endpoint = nullptr);

// How the record's texts differ from the expectations, in words
// ("t1_c06 is \"Hall 3\", expected \"Hall 2\""); empty when they match. A
// text the record cut matches an expectation that starts with it. Pure.
std::string Mismatch(const std::vector<Expectation>& expect, const std::vector<RecordText>& texts);

}  // namespace fchost
