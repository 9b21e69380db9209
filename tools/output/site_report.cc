/*
 * Renders the results of a site check as readable lines, JSON objects and CSV rows, with a summary
 * in each form and a list of failures grouped by verdict. For JSON and CSV, Cells builds each
 * value once in both notations, and SiteJson and SiteCsv match it to SiteColumns by position
 * alone, so the two must change together. A result with `overTime` has extra columns at the end,
 * so a CSV header, its rows and its summary must agree on that choice. The readable lines bypass
 * the cells and read the result directly.
 */
#include "output/site_report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "output/record_format.h"

namespace fchost {
namespace {

// Counts bytes, and keeps a longer text whole rather than clipping it.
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

// Shared by Cells and SiteColumns, which keeps the text columns and their values in the same
// order. The pointers are to the map's own entries, as TextOf compares addresses.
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

// Pushes 11 fixed values, one for each text field, then the cut list; a result with `overTime`
// gets 8 more. A value added here needs its name at the same place in SiteColumns.
std::vector<Cell> Cells(const CabinetResult& result) {
  std::vector<Cell> cells;
  const auto text = [&cells](const std::string& value) { cells.push_back({Json(value), value}); };
  // The value goes into the JSON unquoted, so it must already be a valid JSON literal; the
  // booleans use it too.
  const auto number = [&cells](const std::string& value) { cells.push_back({value, value}); };
  // A missing value and an empty text look alike in CSV, both being an empty cell; in JSON they
  // differ as null and "".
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
  if (!result.overTime) return cells;
  const OverTime& over = *result.overTime;
  number(std::to_string(over.asked));
  number(std::to_string(over.answered));
  number(Fixed(over.p50, 3));
  number(Fixed(over.p95, 3));
  number(Fixed(over.max, 3));
  number(std::to_string(over.flaps));
  std::string seconds = "[", words = "[", secondsCsv, wordsCsv;
  for (const CycleOutcome& cycle : result.cycles) {
    // Chosen before either list grows and used for both, as seconds and words gain one entry a
    // cycle. Cycles of 0.5 and 1.25 seconds give [0.500,1.250] in JSON and "0.500 1.250" in the
    // CSV cell.
    const char* comma = seconds.size() > 1 ? "," : "";
    const char* blank = secondsCsv.empty() ? "" : " ";
    seconds += comma + Fixed(cycle.seconds, 3);
    words += comma + Json(cycle.verdict.word);
    secondsCsv += blank + Fixed(cycle.seconds, 3);
    wordsCsv += blank + cycle.verdict.word;
  }
  cells.push_back({seconds + "]", secondsCsv});
  cells.push_back({words + "]", wordsCsv});
  return cells;
}

// Quotes only where a comma, quote or line break requires it, doubling inner quotes: 5" pipe, old
// becomes "5"" pipe, old".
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

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// Sets only the target and the verdict. Its word is not "ok", so such a cabinet is counted by
// VerdictCounts and listed by FailureReport like a failed one.
CabinetResult NotChecked(const Target& target) {
  CabinetResult result;
  result.target = target;
  result.verdict = {"not-checked", "a signal ended the site check before this cabinet's turn"};
  return result;
}

std::string SiteLine(const CabinetResult& result, std::size_t labelWidth) {
  // The three forms are each 14 characters wide for counts up to 999, which keeps the columns
  // after them aligned. The 116 is written out here and has to follow the map's size.
  const std::string fields =
      result.fieldsRead ? RightAligned(std::to_string(*result.fieldsRead), 3) + "/116 fields"
      : result.encrypted ? std::string("     encrypted")
                         : std::string("  ?/116 fields");
  std::string line = Padded(result.target.Label(), labelWidth) + "  " +
                     Padded(result.verdict.word, 16);
  // The singular " flap " and " request " carry a trailing blank to match the width of their
  // plurals.
  if (const auto& over = result.overTime) {
    line += RightAligned(std::to_string(over->answered) + "/" + std::to_string(over->asked), 7) +
            " answered  " + fields + "  cycles p50 " + Fixed(over->p50, 3) + " s, p95 " +
            Fixed(over->p95, 3) + " s, max " + Fixed(over->max, 3) + " s  " +
            std::to_string(over->flaps) + (over->flaps == 1 ? " flap " : " flaps") + "  " +
            RightAligned(std::to_string(result.requests), 6) +
            (result.requests == 1 ? " request " : " requests");
  } else {
    line += RightAligned(Fixed(result.seconds, 3), 7) + " s  " + fields + "  " +
            RightAligned(std::to_string(result.requests), 4) +
            (result.requests == 1 ? " request " : " requests");
  }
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

// The lists are built on the first call and live until the program ends, so the references stay
// valid. The longer list starts as a copy of the shorter, so a column keeps its index in both.
const std::vector<std::string>& SiteColumns(bool overTime) {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names = {"cabinet", "address",  "name",   "line",
                                      "data_id", "verdict",  "cause",  "seconds",
                                      "fields",  "encrypted", "requests"};
    for (const fc::FieldEntry* field : TextFields()) names.push_back(field->name);
    names.push_back("cut");
    return names;
  }();
  static const std::vector<std::string> overTimeColumns = [] {
    std::vector<std::string> names = columns;
    for (const char* name : {"cycles", "answered", "cycle_p50", "cycle_p95", "cycle_max", "flaps",
                             "cycle_seconds", "cycle_verdicts"}) {
      names.push_back(name);
    }
    return names;
  }();
  return overTime ? overTimeColumns : columns;
}

// Must follow what SiteJson writes after the cells: "names" first, then the keys RoundAlarmsJson
// adds.
const std::vector<std::string>& SiteJsonKeys(bool overTime) {
  static const auto keys = [](bool over) {
    std::vector<std::string> names = SiteColumns(over);
    for (const char* name : {"names", "alarms", "cleared", "reports"}) names.push_back(name);
    return names;
  };
  static const std::vector<std::string> once = keys(false), overCycles = keys(true);
  return overTime ? overCycles : once;
}

std::string SiteJson(const CabinetResult& result) {
  const std::vector<Cell> cells = Cells(result);
  std::string object = "{";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Indexes the columns by the cell's position, so Cells must not return more values than
    // SiteColumns has names for the same `overTime`.
    object += (i ? "," : "") + Json(SiteColumns(result.overTime.has_value())[i]) + ":" +
              cells[i].json;
  }
  return object + ",\"names\":" + NamesJson(result.names) + "," +
         RoundAlarmsJson(result.lastRound) + "}";
}

std::string SiteCsvHeader(bool overTime) {
  std::string line;
  for (const std::string& column : SiteColumns(overTime)) line += (line.empty() ? "" : ",") + column;
  return line;
}

std::string SiteCsv(const CabinetResult& result) {
  std::string line;
  // A flag rather than a test for an empty line: when the first cell is empty the line still is
  // too, and the comma after it would be lost, shifting the row by one column.
  bool first = true;
  for (const Cell& cell : Cells(result)) {
    line += (first ? "" : ",") + CsvCell(cell.csv);
    first = false;
  }
  return line;
}

std::vector<std::pair<std::string, std::size_t>> VerdictCounts(
    const std::vector<CabinetResult>& results) {
  std::map<std::string, std::size_t> counts;
  for (const CabinetResult& result : results) ++counts[result.verdict.word];
  std::vector<std::pair<std::string, std::size_t>> order(counts.begin(), counts.end());
  // "ok" leads even when it is rarest, then larger counts come first. The map delivers the words
  // sorted and the sort is stable, so ties stay alphabetical: b 3, ok 1, a 3 comes out as ok, a,
  // b.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if ((a.first == "ok") != (b.first == "ok")) return a.first == "ok";
    return a.second > b.second;
  });
  return order;
}

std::string SummaryJson(const std::vector<CabinetResult>& results, const SiteSummary& summary) {
  std::string verdicts;
  for (const auto& [word, count] : VerdictCounts(results)) {
    verdicts += (verdicts.empty() ? "" : ",") + Json(word) + ":" + std::to_string(count);
  }
  // The sizes are unsigned, so the comparison keeps a longer result list from wrapping to a huge
  // number. Results made by NotChecked are in the list and count under their verdict, not here.
  const std::size_t notChecked =
      summary.cabinets > results.size() ? summary.cabinets - results.size() : 0;
  return "{\"summary\":{\"cabinets\":" + std::to_string(summary.cabinets) + ",\"verdicts\":{" +
         verdicts + "},\"not_checked\":" + std::to_string(notChecked) +
         ",\"cycles\":" + std::to_string(summary.cycles) +
         ",\"interval_seconds\":" + Fixed(summary.intervalSeconds, 3) +
         ",\"parallel\":" + std::to_string(summary.parallel) +
         ",\"timeout_ms\":" + std::to_string(summary.timeoutMs) +
         ",\"retries\":" + std::to_string(summary.retries) +
         ",\"check_defaults\":" + (summary.checkDefaults ? "true" : "false") +
         ",\"started\":" + Json(summary.started) + ",\"seconds\":" + Fixed(summary.seconds, 3) +
         ",\"plugin_log\":" + (summary.pluginLog.empty() ? "null" : Json(summary.pluginLog)) +
         ",\"line\":" + Json(summary.line) + "}}";
}

// Fills a row as wide as the header and leaves the columns it does not set empty, so the summary
// can stand in the same table as the cabinets.
std::string SummaryCsv(const SiteSummary& summary, bool overTime) {
  const std::vector<std::string>& columns = SiteColumns(overTime);
  std::vector<std::optional<std::string>> cells(columns.size());
  const auto set = [&](const char* column, const std::string& value) {
    // The name must be one of the columns: find returns the end for an unknown one, and the index
    // would lie past the last cell.
    cells[std::find(columns.begin(), columns.end(), column) - columns.begin()] = value;
  };
  set("cabinet", "summary");
  set("cause", summary.line);
  set("seconds", Fixed(summary.seconds, 3));
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + CsvCell(cells[i]);
  return line;
}

// Three cabinets with two results, both ok, in 4.2 seconds give "3 cabinets: 2 ok, 1 not checked,
// in 4.2 s".
std::string SummaryLine(const std::vector<CabinetResult>& results, std::size_t cabinets,
                        double seconds) {
  const auto order = VerdictCounts(results);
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

// Takes its own copy because it sorts it. The groups hold pointers into that copy, so it must not
// be reordered or resized once they are filled. Without failures the list is empty, with no
// heading either.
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
    // An empty group means the word is new. `words` keeps that order, which the map, sorted by
    // word, would lose.
    if (group.empty()) words.push_back(result.verdict.word);
    group.push_back(&result);
    // Taken over the failures of the whole report, not one group, so the columns line up from
    // group to group.
    width = std::max(width, result.target.Label().size());
  }
  std::vector<std::string> lines;
  if (words.empty()) return lines;
  lines.push_back("failures by cause, in the targets file's order:");
  for (const std::string& word : words) {
    const auto& group = groups[word];
    // A cause common to the group is told once in its head; as soon as one differs, the head has
    // none and each line ends with its own. A group of one counts as shared.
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
