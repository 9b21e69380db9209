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
};

// The site check: `parallel` cabinets at a time, a line (JSON object, CSV
// row) on the standard output as each ends, one more for each cabinet a
// signal kept from its check, then, for the table, the failures grouped by
// cause and the summary line (JSON and CSV: the summary on the standard
// error). A progress line on the standard error while it runs, when that
// is a terminal. Returns the exit status: 0 all ok, 1 any failed, 2 the
// settings unusable, 128 + the signal when one ended the run.
int RunSite(const std::vector<Target>& targets, const SiteContext& context, long parallel,
            const SiteOutput& output, SignalWatch& signals);

}  // namespace fchost
