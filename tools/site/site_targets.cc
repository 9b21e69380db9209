/*
 * Turns a targets file into the list of cabinets to check, and compares a record's texts with what
 * that list expects. ParseTargets splits each line into words, sorts those after the address into
 * data ids, expectations and parts of the name, then holds the address and the data id against the
 * lines before. Faults are collected and thrown together at the end, so a caller gets either the
 * whole list or a TargetsError. Mismatch works on the finished expectations and matches fields by
 * their pointers into fc::kFieldMap, which FieldNamed hands out.
 */
#include "site/site_targets.h"

#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "output/record_format.h"

namespace fchost {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's words: blanks separate them, double quotes keep blanks inside
// one, and a # at the start of a word begins the comment.
std::vector<std::string> Words(const std::string& line, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  // inWord is kept apart from the word's content, so that a pair of quotes with nothing between
  // them still makes a word. Quotes may open in the middle of one: t1_c06="Hall 2" becomes the
  // single word t1_c06=Hall 2.
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A backslash is dropped only before a quote or another backslash; before anything else it
      // stays in the word.
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    if (Blank(c)) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Inside a word a # is plain, so Hall#2 stays whole.
    if (c == '#' && !inWord) break;
    inWord = true;
    if (c == '"') {
      quoted = true;
    } else {
      word += c;
    }
  }
  if (quoted) error = "a double quote that is not closed";
  if (inWord) words.push_back(word);
  return words;
}

// The pointer leads into fc::kFieldMap itself, so two expectations for one field hold equal
// pointers; null when no field has the name.
const fc::FieldEntry* FieldNamed(const std::string& name) {
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// "t1_c06": the shape of a field's name.
bool LooksLikeField(const std::string& name) {
  std::size_t i = 0;
  // Moves i past a run of digits and tells whether there was one. For t1_c06 it takes 1, then 06
  // after the _c, and i ends at 6, the size of the name; t1_c06x ends short of its size and fails.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return i > start;
  };
  if (name.empty() || name[i++] != 't' || !digits()) return false;
  if (name.compare(i, 2, "_c") != 0) return false;
  i += 2;
  return digits() && i == name.size();
}

std::string TextFieldNames() {
  std::string names;
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (field.kind != fc::FieldKind::kText) continue;
    names += (names.empty() ? "" : ", ") + std::string(field.name);
  }
  return names;
}

constexpr const char* kDataIdKey = "data_id";

// A data id as the --data-id flag takes it: decimal digits, 0 to
// 4294967295.
std::optional<uint32_t> DataIdOf(const std::string& text) {
  // With ten digits at most, value cannot overflow its 64 bits: 4294967296 gets through the loop
  // and is refused by the last test. Leading zeros count toward the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 4294967295ull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string Quoted(const std::string& text) {
  return QuotedText(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::vector<Target> ParseTargets(const std::string& text, const std::string& file,
                                 const EndpointOf& endpoint) {
  std::vector<Target> targets;
  std::vector<std::string> faults;
  // endpoint (else address) → the line that has it, and its address
  std::map<std::string, std::pair<std::size_t, std::string>> seen;
  std::map<uint32_t, std::size_t> ids;  // data id → line
  std::istringstream lines(text);
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    std::string error;
    const std::vector<std::string> words = Words(line, error);
    // With a quote left open the bounds of the words are in doubt, so nothing more of the line is
    // judged.
    if (!error.empty()) {
      faults.push_back(where + error);
      continue;
    }
    if (words.empty()) continue;
    Target target;
    target.line = number;
    target.address = words[0];
    std::optional<uint32_t> dataId;
    bool badDataId = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      const auto eq = word.find('=');
      // A word without = gets an empty key, which does not have the shape of a field, and so
      // becomes part of the name.
      const std::string key = eq == std::string::npos ? "" : word.substr(0, eq);
      if (key == kDataIdKey) {
        const std::optional<uint32_t> id = DataIdOf(word.substr(eq + 1));
        if (dataId) {
          faults.push_back(where + "data_id is given twice");
        } else if (!id) {
          faults.push_back(where + "data_id wants a whole number from 0 to 4294967295, not '" +
                           word.substr(eq + 1) + "'");
        }
        // dataId still holds what earlier words left, so this has to come before the next
        // statement fills it. An unusable id is stored as 0 merely to mark that one was given, so
        // that a second data_id on the line is reported as a repeat.
        badDataId = badDataId || dataId || !id;
        if (!dataId) dataId = id.value_or(0);
        continue;
      }
      const fc::FieldEntry* field = FieldNamed(key);
      // Only a key shaped like a field can be a mistyped one. Hall=2 goes into the name as it
      // stands, while a t and c pair that the map does not have is a fault.
      if (field == nullptr && !LooksLikeField(key)) {
        target.name += (target.name.empty() ? "" : " ") + word;
        continue;
      }
      if (field == nullptr) {
        faults.push_back(where + "the record has no field '" + key + "' (its texts: " +
                         TextFieldNames() + ")");
      } else if (field->kind != fc::FieldKind::kText) {
        faults.push_back(where + key + " is a float field; expectations are for the record's " +
                         "texts (" + TextFieldNames() + ")");
      } else {
        bool twice = false;
        for (const Expectation& known : target.expect) twice = twice || known.field == field;
        if (twice) {
          faults.push_back(where + key + " is expected twice");
        } else {
          target.expect.push_back({field, word.substr(eq + 1)});
        }
      }
    }
    const PeerParse parsed = ParsePeer(target.address);
    if (!parsed.address) {
      faults.push_back(where + target.address + ": " + parsed.error);
      continue;
    }
    target.peer = *parsed.address;
    const std::string reached = endpoint ? endpoint(target.peer) : "";
    // The = in front keeps an address with no known endpoint apart from the endpoint strings.
    // emplace leaves the first holder in place, so each later duplicate names the earliest line.
    const auto [previous, fresh] = seen.emplace(reached.empty() ? "=" + target.address : reached,
                                                std::make_pair(number, target.address));
    if (!fresh) {
      const auto& [line, address] = previous->second;
      std::string fault =
          where + target.address + " is already the cabinet of line " + std::to_string(line);
      // Two different spellings can meet only through a shared endpoint, so the fault names it;
      // for the same spelling the line number is enough.
      if (address != target.address) fault += " (" + address + "; both reach " + reached + ")";
      faults.push_back(fault);
      continue;
    }
    // Without one of its own, a cabinet goes by its line.
    target.dataId = dataId.value_or(static_cast<uint32_t>(number));
    // The id stored for such a line is not one the operator chose, and entering it in ids could
    // report a clash that is not there. The line already has its fault.
    if (badDataId) continue;
    const auto [holder, freshId] = ids.emplace(target.dataId, number);
    if (!freshId) {
      faults.push_back(where + "data id " + std::to_string(target.dataId) +
                       " is already that of line " + std::to_string(holder->second) +
                       (dataId ? "" : " (a line without data_id= goes by its number)"));
      continue;
    }
    targets.push_back(target);
  }
  // Said only when no line has a fault, since a list left empty by bad lines does not mean that
  // the file names no cabinets.
  if (targets.empty() && faults.empty()) faults.push_back(file + ": no cabinets (one address a line)");
  if (!faults.empty()) {
    std::string all;
    for (const std::string& fault : faults) all += (all.empty() ? "" : "\n") + fault;
    throw TargetsError(all);
  }
  return targets;
}

std::string Mismatch(const std::vector<Expectation>& expect, const std::vector<RecordText>& texts) {
  std::string words;
  for (const Expectation& expectation : expect) {
    for (const RecordText& text : texts) {
      if (text.field != expectation.field) continue;
      // rfind at position 0 tests for a prefix: the cut text Hall 2 fee matches the expected Hall
      // 2 feeder 7. A text that was not cut has to be equal.
      const bool same = text.value == expectation.text ||
                        (text.cut && expectation.text.rfind(text.value, 0) == 0);
      if (same) break;
      words += (words.empty() ? "" : "; ") + std::string(text.field->name) + " is " +
               Quoted(text.value) + (text.cut ? " (cut)" : "") + ", expected " +
               Quoted(expectation.text);
    }
  }
  return words;
}

}  // namespace fchost
