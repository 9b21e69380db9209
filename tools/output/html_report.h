#pragma once

#include <string>
#include <vector>

#include "output/site_report.h"

namespace fchost {

// The site check as one self-contained HTML page, for a person: the
// summary as a bar of verdicts, the failures by cause, a table of the
// cabinets with their texts (sorted by a click on a column's head,
// filtered by a text and a verdict; ?filter=TEXT&verdict=WORD&sort=COLUMN
// &order=desc in the page's address does the same), and for each cabinet a
// small plot of its cycles' times, drawn by the page's own script. It
// loads nothing: its style and script are inline, and its policy forbids
// any other source. Everything from a cabinet or the targets file is
// escaped. `results` holds every cabinet, those not checked too. Pure.
std::string SitePage(std::vector<CabinetResult> results, const SiteSummary& summary);

// The colour of a verdict's part of the bar and of its badge, one of its
// own for each word; empty for a word it does not know. Pure.
std::string VerdictColour(const std::string& word);

}  // namespace fchost
