#include "output/site_report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "output/record_format.h"

namespace fchost {
namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string Json(const std::string& text) { return JsonBytes(Bytes(text), text.size()); }

std::vector<const fc::FieldEntry*> TextFields() {
  std::vector<const fc::FieldEntry*> fields;
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    if (field.kind == fc::FieldKind::kText) fields.push_back(&field);
  }
  return fields;
}

const RecordText* TextOf(const CabinetResult& result, const fc::FieldEntry* field) {
  for (const RecordText& text : result.texts) {
    if (text.field == field) return &text;
  }
  return nullptr;
}

std::string CutNames(const CabinetResult& result) {
  std::string names;
  for (const RecordText& text : result.texts) {
    if (text.cut) names += (names.empty() ? "" : " ") + std::string(text.field->name);
  }
  return names;
}

// The columns' values: JSON texts, and what a CSV cell holds (nullopt:
// empty).
struct Cell {
  std::string json;
  std::optional<std::string> csv;
};

std::vector<Cell> Cells(const CabinetResult& result) {
  std::vector<Cell> cells;
  const auto text = [&cells](const std::string& value) { cells.push_back({Json(value), value}); };
  const auto number = [&cells](const std::string& value) { cells.push_back({value, value}); };
  const auto null = [&cells] { cells.push_back({"null", std::nullopt}); };
  text(result.target.Label());
  text(result.target.address);
  text(result.target.name);
  number(std::to_string(result.target.line));
  number(std::to_string(result.target.dataId));
  text(result.verdict.word);
  text(result.verdict.cause);
  number(Fixed(result.seconds, 3));
  if (result.fieldsRead) {
    number(std::to_string(*result.fieldsRead));
  } else {
    null();
  }
  number(result.encrypted ? "true" : "false");
  number(std::to_string(result.requests));
  for (const fc::FieldEntry* field : TextFields()) {
    if (const RecordText* value = TextOf(result, field)) {
      text(value->value);
    } else {
      null();
    }
  }
  std::string cut = "[";
  for (const RecordText& value : result.texts) {
    if (value.cut) cut += (cut.size() > 1 ? "," : "") + Json(value.field->name);
  }
  cells.push_back({cut + "]", CutNames(result)});
  return cells;
}

std::string CsvCell(const std::optional<std::string>& value) {
  if (!value) return "";
  if (value->find_first_of(",\"\r\n") == std::string::npos) return *value;
  std::string quoted = "\"";
  for (char c : *value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

CabinetResult NotChecked(const Target& target) {
  CabinetResult result;
  result.target = target;
  result.verdict = {"not-checked", "a signal ended the site check before this cabinet's turn"};
  return result;
}

std::string SiteLine(const CabinetResult& result, std::size_t labelWidth) {
  const std::string fields =
      result.fieldsRead ? RightAligned(std::to_string(*result.fieldsRead), 3) + "/116 fields"
      : result.encrypted ? std::string("     encrypted")
                         : std::string("  ?/116 fields");
  std::string line = Padded(result.target.Label(), labelWidth) + "  " +
                     Padded(result.verdict.word, 16) + RightAligned(Fixed(result.seconds, 3), 7) +
                     " s  " + fields + "  " + RightAligned(std::to_string(result.requests), 4) +
                     (result.requests == 1 ? " request " : " requests");
  if (!result.verdict.cause.empty()) line += "  " + result.verdict.cause;
  const char* separator = "  ";
  for (const RecordText& text : result.texts) {
    line += separator + std::string(text.field->name) + "=" +
            QuotedText(Bytes(text.value), text.value.size()) +
            (text.cut ? "(cut at 47 bytes)" : "");
    separator = " ";
  }
  return line;
}

const std::vector<std::string>& SiteColumns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names = {"cabinet", "address",  "name",   "line",
                                      "data_id", "verdict",  "cause",  "seconds",
                                      "fields",  "encrypted", "requests"};
    for (const fc::FieldEntry* field : TextFields()) names.push_back(field->name);
    names.push_back("cut");
    return names;
  }();
  return columns;
}

std::string SiteJson(const CabinetResult& result) {
  const std::vector<Cell> cells = Cells(result);
  std::string object = "{";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    object += (i ? "," : "") + Json(SiteColumns()[i]) + ":" + cells[i].json;
  }
  return object + "}";
}

std::string SiteCsvHeader() {
  std::string line;
  for (const std::string& column : SiteColumns()) line += (line.empty() ? "" : ",") + column;
  return line;
}

std::string SiteCsv(const CabinetResult& result) {
  std::string line;
  bool first = true;
  for (const Cell& cell : Cells(result)) {
    line += (first ? "" : ",") + CsvCell(cell.csv);
    first = false;
  }
  return line;
}

std::string SummaryLine(const std::vector<CabinetResult>& results, std::size_t cabinets,
                        double seconds) {
  std::map<std::string, std::size_t> counts;
  for (const CabinetResult& result : results) ++counts[result.verdict.word];
  std::vector<std::pair<std::string, std::size_t>> order(counts.begin(), counts.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if ((a.first == "ok") != (b.first == "ok")) return a.first == "ok";
    return a.second > b.second;
  });
  std::string line = std::to_string(cabinets) + (cabinets == 1 ? " cabinet:" : " cabinets:");
  const char* separator = " ";
  for (const auto& [word, count] : order) {
    line += separator + std::to_string(count) + " " + word;
    separator = ", ";
  }
  if (results.size() < cabinets) {
    line += separator + std::to_string(cabinets - results.size()) + " not checked";
  }
  return line + ", in " + Fixed(seconds, 1) + " s";
}

std::vector<std::string> FailureReport(std::vector<CabinetResult> results) {
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.target.line < b.target.line;
  });
  std::vector<std::string> words;  // in order of first appearance
  std::map<std::string, std::vector<const CabinetResult*>> groups;
  std::size_t width = 0;
  for (const CabinetResult& result : results) {
    if (result.verdict.word == "ok") continue;
    auto& group = groups[result.verdict.word];
    if (group.empty()) words.push_back(result.verdict.word);
    group.push_back(&result);
    width = std::max(width, result.target.Label().size());
  }
  std::vector<std::string> lines;
  if (words.empty()) return lines;
  lines.push_back("failures by cause, in the targets file's order:");
  for (const std::string& word : words) {
    const auto& group = groups[word];
    bool shared = true;
    for (const CabinetResult* result : group) {
      shared = shared && result->verdict.cause == group.front()->verdict.cause;
    }
    std::string head = word + ", " + std::to_string(group.size()) +
                       (group.size() == 1 ? " cabinet:" : " cabinets:");
    if (shared && !group.front()->verdict.cause.empty()) head += " " + group.front()->verdict.cause;
    lines.push_back(head);
    for (const CabinetResult* result : group) {
      std::string line = "  " + Padded(result->target.Label(), width) +
                         (result->target.name.empty() ? "" : "  " + result->target.address) +
                         "  (line " + std::to_string(result->target.line) + ")";
      if (!shared) line += ": " + result->verdict.cause;
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace fchost
