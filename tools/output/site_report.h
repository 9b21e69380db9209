#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/alarm_lines.h"
#include "output/record_format.h"
#include "output/record_texts.h"
#include "site/site_cycles.h"
#include "site/site_targets.h"
#include "site/verdict.h"

namespace fchost {

// How one cabinet's check ended.
struct CabinetResult {
  Target target;
  Verdict verdict;
  double seconds = 0;                     // the whole check, resolution included
  std::optional<std::size_t> fieldsRead;  // none: encrypted answers
  bool encrypted = false;                 // SNMPv3 with privacy: fchost cannot read the answers
  uint64_t requests = 0;                  // the device's, to the cabinet
  std::vector<RecordText> texts;          // the published record's, none without one
  std::vector<CycleOutcome> cycles;       // each cycle that ran
  FieldNames names;                       // the names its configuration gives the fields
  RoundAlarms lastRound;                  // what its last round left
  // A check over several cycles: the verdict above is its verdict, the
  // requests all its cycles', the fields the fewest an answered cycle read.
  std::optional<OverTime> overTime;
};

// `value` with `decimals` digits after the point, as the site's lines and
// objects show times. Pure.
std::string Fixed(double value, int decimals);

// The verdict of a cabinet that a signal kept from its check.
CabinetResult NotChecked(const Target& target);

// Lines of the site check. Pure.

// "cab-07  timeout  2.004 s    0/116 fields    2 requests  no answer in ...",
// the label padded to `labelWidth`; a published record's texts follow as
// t1_c05="..." and so on, a cut one marked "(cut at 47 bytes)".
std::string SiteLine(const CabinetResult& result, std::size_t labelWidth);
// The columns of SiteCsv, in order; a check over several cycles adds its
// figures after the others.
const std::vector<std::string>& SiteColumns(bool overTime = false);
// The keys of SiteJson's objects: the columns, then "names" (as a record's
// line has them) and the last round's "alarms", "cleared" and "reports"
// (RoundAlarmsJson).
const std::vector<std::string>& SiteJsonKeys(bool overTime = false);
// One JSON object (no newline).
std::string SiteJson(const CabinetResult& result);
// The CSV header line and one row (RFC 4180 quoting, no newline).
std::string SiteCsvHeader(bool overTime = false);
std::string SiteCsv(const CabinetResult& result);
// "300 cabinets: 265 ok, 20 timeout, 15 refused, in 2.4 s": ok first, then
// the other verdicts by count; cabinets a signal kept from their check
// come last as "not checked".
std::string SummaryLine(const std::vector<CabinetResult>& results, std::size_t cabinets,
                        double seconds);
// How many cabinets got each verdict, in SummaryLine's order.
std::vector<std::pair<std::string, std::size_t>> VerdictCounts(
    const std::vector<CabinetResult>& results);

// What the end of a site check says besides its cabinets.
struct SiteSummary {
  std::size_t cabinets = 0;
  double seconds = 0;
  long cycles = 1;
  double intervalSeconds = 5;
  long parallel = 64;
  long timeoutMs = 0;
  long retries = 0;
  bool checkDefaults = false;  // the time-out and retries are fchost's for a check
  std::string started;         // local time, ISO 8601
  std::string pluginLog;       // empty: none (the plug-in's lines went to the standard error)
  std::string line;            // the summary line
};
// {"summary":{"cabinets":7,"verdicts":{"ok":5,...},"not_checked":0,...}}
// (no newline).
std::string SummaryJson(const std::vector<CabinetResult>& results, const SiteSummary& summary);
// A row in SiteCsv's columns: `cabinet` "summary", no line, the summary
// line as its cause and the run's seconds (no newline).
std::string SummaryCsv(const SiteSummary& summary, bool overTime);

// The failures grouped by verdict, the groups and the cabinets in each in
// the targets file's order: a line "timeout, 2 cabinets: CAUSE" when they
// share the cause (else "refused, 2 cabinets:" and the cause on each
// cabinet's line), then "  LABEL  ADDRESS  (line N)" for each. Nothing
// when every cabinet is ok.
std::vector<std::string> FailureReport(std::vector<CabinetResult> results);

}  // namespace fchost
