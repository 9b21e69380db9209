#include "site/site_targets.h"

#include <map>
#include <sstream>

namespace fchost {
namespace {

const char* const kBlank = " \t\r";

std::string Trim(const std::string& text) {
  const auto start = text.find_first_not_of(kBlank);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(kBlank) - start + 1);
}

// A comment starts a line or follows a blank.
std::string WithoutComment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace

std::vector<Target> ParseTargets(const std::string& text, const std::string& file) {
  std::vector<Target> targets;
  std::map<std::string, std::size_t> seen;  // address → line
  std::istringstream lines(text);
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string content = Trim(WithoutComment(line));
    if (content.empty()) continue;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    const auto blank = content.find_first_of(kBlank);
    Target target;
    target.line = number;
    target.address = content.substr(0, blank);
    target.name = blank == std::string::npos ? "" : Trim(content.substr(blank));
    const PeerParse parsed = ParsePeer(target.address);
    if (!parsed.address) throw TargetsError(where + target.address + ": " + parsed.error);
    target.peer = *parsed.address;
    const auto [previous, fresh] = seen.emplace(target.address, number);
    if (!fresh) {
      throw TargetsError(where + target.address + " is already the cabinet of line " +
                         std::to_string(previous->second));
    }
    targets.push_back(target);
  }
  if (targets.empty()) throw TargetsError(file + ": no cabinets (one address a line)");
  return targets;
}

}  // namespace fchost
