#pragma once

#include <string>
#include <vector>

#include "host_side/cycle_runner.h"
#include "site/site_check.h"
#include "site/site_targets.h"

namespace fchost {

// How the site check shows its results.
struct SiteOutput {
  enum class Format { kTable, kJson, kCsv };
  Format format = Format::kTable;
  // The plug-in's own lines (and anything else the process writes to its
  // descriptors 1 and 2) go to `pluginLog`, truncated first; with
  // `verbose`, to the standard error instead.
  bool verbose = false;
  std::string pluginLog;
  // The time-out and retries the check used, for the summary.
  std::string sessionNote;
  bool checkDefaults = false;  // they are fchost's own for a check
  // The page for a person (empty: none), written at the end.
  std::string htmlFile;
};

// The site check: `parallel` cabinets at a time, each with a device of its
// own for all its cycles (so at most `parallel` devices at once); a line
// (JSON object, CSV row) on the standard output as each cabinet's last
// cycle ends, one more for each cabinet a signal kept from its check,
// then, for the table, the failures grouped by cause and the summary line;
// JSON ends with a summary object and CSV with a summary row, and both say
// the summary line on the standard error too. The page, when asked for,
// at the end. A progress line on the standard error while it runs, when
// that is a terminal. Returns the exit status: 0 all ok, 1 any failed (or
// the page could not be written), 2 the settings unusable, 128 + the
// signal when one ended the run.
int RunSite(const std::vector<Target>& targets, const SiteContext& context, long parallel,
            const SiteOutput& output, SignalWatch& signals);

}  // namespace fchost
