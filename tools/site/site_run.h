#pragma once

#include <vector>

#include "host_side/cycle_runner.h"
#include "site/site_check.h"
#include "site/site_targets.h"

namespace fchost {

// The site check: `parallel` cabinets at a time, a line (or JSON object) on
// the standard output as each ends, then the summary line; progress on
// the standard error while it runs, when that is a terminal. The plug-in's
// own lines, and fchost's, go to the standard error. Returns the exit
// status: 0 all ok, 1 any failed, 2 any address or setting unusable,
// 128 + the signal when one ended the run.
int RunSite(const std::vector<Target>& targets, const SiteContext& context, long parallel,
            bool json, SignalWatch& signals);

}  // namespace fchost
