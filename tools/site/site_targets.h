#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_address.h"

namespace fchost {

// One cabinet of a site: its address in the plug-in's peer syntax and the
// name the operator gave it (empty: none).
struct Target {
  std::size_t line = 0;
  std::string address;
  std::string name;
  PeerAddress peer;
  // The name where there is one, else the address.
  const std::string& Label() const { return name.empty() ? address : name; }
};

// A targets file that cannot be used; what() names the file and the line.
class TargetsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cabinets of a targets file's text: one a line, the address first and
// optionally a name after it; blank lines and lines or tails starting with
// `#` are left out. An unusable address, the same address twice or a file
// without cabinets is an error naming `file` (and the line). Pure.
std::vector<Target> ParseTargets(const std::string& text, const std::string& file);

}  // namespace fchost
