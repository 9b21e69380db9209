/*
 * Builds one self-contained HTML page from the results of a site check, with style, script and
 * data all inline. SitePage sorts the results, then writes the summary, a bar of verdict shares,
 * the failures by cause, the filter controls and the table. While writing the rows it gathers
 * their cycle times in a JSON array in the same order, and the script finds a row's times there by
 * its data-index. Addresses, causes and record texts pass through H before they enter the markup,
 * while the script's data holds numbers and flags.
 */
#include "output/html_report.h"

#include <algorithm>
#include <utility>

#include "output/html_text.h"

namespace fchost {
namespace {

// The result lands in element content and inside double-quoted attributes, so a change to HtmlText
// has to suit both uses.
std::string H(const std::string& text) { return HtmlText(text); }

// Families of colour: green the record as it should be, oranges a record
// not as it should be, reds no answer, purples and indigo the network's
// refusals, pinks SNMPv3's, browns and teals an agent that answers amiss,
// blue-greys names and settings, greys a signal's.
constexpr std::pair<const char*, const char*> kColours[] = {
    {"ok", "#2e7d32"},           {"mismatch", "#d84315"},     {"partial", "#ef6c00"},
    {"slow", "#a17800"},         {"timeout", "#c62828"},      {"connect-timeout", "#8e0000"},
    {"refused", "#6a1b9a"},      {"no-route", "#4527a0"},     {"host-unreachable", "#283593"},
    {"unknown-host", "#37474f"}, {"unusable", "#263238"},     {"unknown-user", "#ad1457"},
    {"auth-failure", "#880e4f"}, {"decryption-error", "#c2185b"}, {"agent-error", "#795548"},
    {"no-data", "#5d4037"},      {"wrong-types", "#00695c"},  {"not-snmp", "#00838f"},
    {"error", "#4e342e"},        {"stopped", "#757575"},      {"not-checked", "#9e9e9e"},
};

// The class that colours a verdict: `v-WORD` for a word of kColours.
std::string VerdictClass(const std::string& word) {
  // The word becomes part of a class name as it stands, so it must be one that kColours lists:
  // "slow" gives "v-slow", an unlisted word gives no class.
  return VerdictColour(word).empty() ? "" : "v-" + word;
}

// A rule for each verdict's class, after the style's own: a badge without
// one stays grey.
std::string VerdictStyle() {
  // Rules and class names come from the same table, so a colour added there needs no other change.
  // A .v- rule and .verdict weigh the same in CSS, and the later one wins; placed first, these
  // would lose to the badge's grey.
  std::string style;
  for (const auto& [word, colour] : kColours) {
    style += std::string(".v-") + word + "{background:" + colour + "}";
  }
  return style + "\n";
}

// A raw string, so the CSS escapes for the sort arrows keep their backslash. The classes num,
// cause, texts and plot are the ones SitePage gives its cells and drawings. The first two columns
// are kept from wrapping by their position, so moving columns moves that rule to others.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}
h1{font-size:1.4em;margin:0 0 .3em}h2{font-size:1.1em;margin:1.4em 0 .4em}
.bar{display:flex;height:1.8em;border-radius:4px;overflow:hidden;margin:.6em 0}
.bar span{color:#fff;padding:0 .4em;white-space:nowrap;overflow:hidden;line-height:1.8em;font-size:.9em}
.verdict{color:#fff;background:#616161;border-radius:3px;padding:0 .3em;white-space:nowrap}
.group h3{font-size:1em;margin:.6em 0 .2em}.group ul{margin:0}
table{border-collapse:collapse;margin-top:.5em}
th,td{border-bottom:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
th{cursor:pointer;background:#f4f4f4;user-select:none}th[aria-sort=ascending]::after{content:" \25b2"}
th[aria-sort=descending]::after{content:" \25bc"}td.num{text-align:right;white-space:nowrap}
td.texts{font-size:.85em;color:#444;min-width:22em}td.cause{min-width:22em}
td:first-child,td:nth-child(2){white-space:nowrap}svg.plot{display:block}
.controls{margin:.4em 0}.controls input{width:20em}
)";

// Runs as soon as it is parsed, so the elements it looks up by id must stand before it. Each plot
// is scaled to its own row's longest cycle: three cycles in a width of 140 fall at x = 3, 70 and
// 137, and a failed one gets a larger red dot. Sorting compares data-v as a number where a cell
// has it, else the lower-case text, and settles ties by data-index. Filtering hides rows without
// removing them. The query parameters filter, verdict, sort and order preset the view, with sort
// matched against a heading's data-key.
constexpr const char* kScript = R"(
(function(){
var table=document.getElementById('cabinets'),body=table.tBodies[0];
var rows=Array.prototype.slice.call(body.rows);
var filter=document.getElementById('filter'),verdict=document.getElementById('verdict');
var shown=document.getElementById('shown'),heads=table.tHead.rows[0].cells;
var data=JSON.parse(document.getElementById('cycles').textContent);
var drawn=0;
rows.forEach(function(row){
  var svg=row.querySelector('svg.plot');if(!svg)return;
  var cycles=data[+row.getAttribute('data-index')]||[];if(!cycles.length)return;
  var ns=svg.namespaceURI;
  var w=+svg.getAttribute('width'),h=+svg.getAttribute('height'),pad=3;
  var max=Math.max.apply(null,cycles.map(function(c){return c[0];}))||1;
  var x=function(i){return cycles.length<2?w/2:pad+i*(w-2*pad)/(cycles.length-1);};
  var y=function(s){return h-pad-(s/max)*(h-2*pad);};
  var line=document.createElementNS(ns,'polyline');
  line.setAttribute('points',cycles.map(function(c,i){return x(i).toFixed(1)+','+y(c[0]).toFixed(1);}).join(' '));
  line.setAttribute('fill','none');line.setAttribute('stroke','#1565c0');line.setAttribute('stroke-width','1.5');
  svg.appendChild(line);
  cycles.forEach(function(c,i){
    var dot=document.createElementNS(ns,'circle');
    dot.setAttribute('cx',x(i).toFixed(1));dot.setAttribute('cy',y(c[0]).toFixed(1));
    dot.setAttribute('r',c[1]?'1.8':'2.6');dot.setAttribute('fill',c[1]?'#1565c0':'#c62828');
    var title=document.createElementNS(ns,'title');
    title.textContent='cycle '+(i+1)+': '+c[0].toFixed(3)+' s'+(c[1]?'':' (failed)');
    dot.appendChild(title);svg.appendChild(dot);
  });
  svg.setAttribute('data-points',cycles.length);drawn++;
});
document.body.setAttribute('data-plots',drawn);
function value(row,column){var cell=row.cells[column];var v=cell.getAttribute('data-v');
  return v===null?cell.textContent.toLowerCase():+v;}
function sort(column,descending){
  rows.sort(function(a,b){var p=value(a,column),q=value(b,column);
    var r=p<q?-1:p>q?1:(+a.getAttribute('data-index'))-(+b.getAttribute('data-index'));
    return descending?-r:r;});
  rows.forEach(function(row){body.appendChild(row);});
  Array.prototype.forEach.call(heads,function(th,i){
    if(i===column)th.setAttribute('aria-sort',descending?'descending':'ascending');
    else th.removeAttribute('aria-sort');});
}
function apply(){
  var text=filter.value.toLowerCase(),word=verdict.value,count=0;
  rows.forEach(function(row){
    var hide=(word&&row.getAttribute('data-verdict')!==word)||
             (text&&row.textContent.toLowerCase().indexOf(text)<0);
    if(hide)row.setAttribute('hidden','');else{row.removeAttribute('hidden');count++;}
  });
  shown.textContent=count+' of '+rows.length+' cabinets shown';
}
Array.prototype.forEach.call(heads,function(th,i){
  th.addEventListener('click',function(){sort(i,th.getAttribute('aria-sort')==='ascending');});});
filter.addEventListener('input',apply);verdict.addEventListener('change',apply);
var query=new URLSearchParams(location.search);
if(query.has('filter'))filter.value=query.get('filter');
if(query.has('verdict'))verdict.value=query.get('verdict');
if(query.has('sort')){Array.prototype.forEach.call(heads,function(th,i){
  if(th.getAttribute('data-key')===query.get('sort'))sort(i,query.get('order')==='desc');});}
apply();
})();
)";

// The text is inserted as markup, so callers escape it first. The sort value is a number written
// out; when it is empty, data-v is left out and the script sorts the column by its text.
std::string Cell(const std::string& text, const std::string& sortValue = "",
                 const char* cls = nullptr) {
  std::string cell = "<td";
  if (cls != nullptr) cell += std::string(" class=\"") + cls + "\"";
  if (!sortValue.empty()) cell += " data-v=\"" + sortValue + "\"";
  return cell + ">" + text + "</td>";
}

std::string VerdictBadge(const std::string& word) {
  const std::string cls = VerdictClass(word);
  // A listed word gets two classes, as in "verdict v-ok"; an unlisted one keeps the plain grey
  // badge.
  return "<span class=\"verdict" + (cls.empty() ? "" : " " + cls) + "\">" + H(word) + "</span>";
}

}  // namespace

// The empty result for an unlisted word doubles as the membership test in VerdictClass.
std::string VerdictColour(const std::string& word) {
  for (const auto& [known, colour] : kColours) {
    if (word == known) return colour;
  }
  return "";
}

// Takes the results by value because it reorders its own copy and leaves the caller's order alone.
std::string SitePage(std::vector<CabinetResult> results, const SiteSummary& summary) {
  // The sort comes first because the row numbers and the script's data follow this order. It is
  // stable, so results with the same line keep the order they came in.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.target.line < b.target.line;
  });
  // Decides the table's shape: the headings and the row cells branch on it separately and must
  // stay in step.
  const bool overTime = summary.cycles > 1;
  // The policy forbids loading anything and allows inline style and script, so an image or script
  // from elsewhere would be blocked until the policy names it.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>fchost site check: " + std::to_string(summary.cabinets) + " cabinets</title>\n"
      "<style>" + std::string(kStyle) + VerdictStyle() +
      "</style></head>\n<body>\n<h1>Site check</h1>\n";
  page += "<p id=\"summary\">" + H(summary.line) + "</p>\n";
  page += "<p>Started " + H(summary.started) + "; " + std::to_string(summary.cycles) +
          (summary.cycles == 1 ? " cycle" : " cycles") + " per cabinet" +
          (overTime ? ", " + Fixed(summary.intervalSeconds, 1) + " s apart" : "") + ", " +
          std::to_string(summary.parallel) + " at a time.</p>\n";

  // The bar: one part per verdict, as wide as its share.
  std::vector<std::pair<std::string, std::size_t>> counts = VerdictCounts(results);
  page += "<div class=\"bar\" id=\"bar\">";
  for (const auto& [word, count] : counts) {
    // Computed in double, since whole-number division would give 0 for nearly all shares; 3 of 40
    // results give a width of 7.50%.
    const double share = 100.0 * static_cast<double>(count) / static_cast<double>(results.size());
    const std::string cls = VerdictClass(word);
    page += "<span" + (cls.empty() ? "" : " class=\"" + cls + "\"") +
            " data-verdict=\"" + H(word) + "\" style=\"width:" + Fixed(share, 2) +
            "%\" title=\"" + std::to_string(count) + " " + H(word) + "\">" +
            std::to_string(count) + " " + H(word) + "</span>";
  }
  page += "</div>\n";

  const std::vector<std::string> report = FailureReport(results);
  page += "<h2>Failures by cause</h2>\n<div id=\"failures\">";
  if (report.empty()) page += "<p>None: every cabinet answered as expected.</p>";
  bool open = false;
  // Starts at 1, leaving the report's first line out of the page. A line indented by two spaces is
  // an item and any other opens a group, so a heading has to come before its items.
  for (std::size_t i = 1; i < report.size(); ++i) {
    // With a start position of 0, rfind tests the beginning of the line alone and does not search
    // the rest of it.
    if (report[i].rfind("  ", 0) == 0) {
      page += "<li>" + H(report[i].substr(2)) + "</li>";
      continue;
    }
    // A new heading closes the group before it; the last group has no successor and is closed
    // after the loop.
    if (open) page += "</ul></div>";
    page += "<div class=\"group\"><h3>" + H(report[i]) + "</h3><ul>";
    open = true;
  }
  if (open) page += "</ul></div>";
  page += "</div>\n";

  page += "<h2>Cabinets</h2>\n<div class=\"controls\"><input id=\"filter\" type=\"search\" "
          "placeholder=\"filter: any text of a row\"> <select id=\"verdict\"><option "
          "value=\"\">every verdict</option>";
  for (const auto& [word, count] : counts) {
    // The script compares this value with a row's data-verdict, so both must carry the same word.
    page += "<option value=\"" + H(word) + "\">" + H(word) + "</option>";
  }
  page += "</select> <span id=\"shown\"></span></div>\n<table id=\"cabinets\"><thead><tr>";
  // Each pair is the key that the page's sort parameter names and the title shown. The script
  // sorts by column position, so this order must match the order of the cells below: 10 columns
  // for a single cycle, 14 over time.
  std::vector<std::pair<const char*, const char*>> heads = {
      {"cabinet", "cabinet"}, {"address", "address"}, {"line", "line"}, {"verdict", "verdict"}};
  if (overTime) heads.push_back({"answered", "answered"});
  heads.push_back({"fields", "fields"});
  if (overTime) {
    heads.insert(heads.end(), {{"p50", "p50 s"}, {"p95", "p95 s"}, {"max", "max s"},
                               {"flaps", "flaps"}});
  } else {
    heads.push_back({"seconds", "seconds"});
  }
  heads.insert(heads.end(), {{"requests", "requests"}, {"cause", "cause"}, {"texts", "texts"},
                             {"cycles", "cycle times"}});
  for (const auto& [key, title] : heads) {
    page += std::string("<th data-key=\"") + key + "\">" + title + "</th>";
  }
  page += "</tr></thead>\n<tbody>\n";

  // Holds one inner array per row; the outer bracket is closed where the data is written into the
  // page.
  std::string data = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CabinetResult& result = results[i];
    // The index stays with the row when the script reorders the table, which keeps the link to its
    // cycle times and gives ties a fixed order.
    page += "<tr data-index=\"" + std::to_string(i) + "\" data-verdict=\"" +
            H(result.verdict.word) + "\">";
    page += Cell(H(result.target.Label()));
    page += Cell(H(result.target.address));
    page += Cell(std::to_string(result.target.line), std::to_string(result.target.line), "num");
    page += Cell(VerdictBadge(result.verdict.word));
    if (overTime) {
      // A result without figures over time counts as 0 answered, so the row keeps its full number
      // of cells.
      const std::size_t answered = result.overTime ? result.overTime->answered : 0;
      page += Cell(std::to_string(answered) + "/" + std::to_string(summary.cycles),
                   std::to_string(answered), "num");
    }
    if (result.fieldsRead) {
      // Sorting goes by the bare count, because as text "9/116" would come after "100/116".
      page += Cell(std::to_string(*result.fieldsRead) + "/116",
                   std::to_string(*result.fieldsRead), "num");
    } else {
      // With -1 as its sort value, a row whose count is unknown sorts below one with 0 fields
      // read.
      page += Cell(result.encrypted ? "encrypted" : "?", "-1", "num");
    }
    if (overTime) {
      // A default OverTime stands in for absent figures, since leaving out the four cells would
      // shift the later columns under the wrong headings.
      const OverTime over = result.overTime.value_or(OverTime{});
      for (const double seconds : {over.p50, over.p95, over.max}) {
        // Shown with three decimals but sorted with six: 0.1231 and 0.1234 both show as 0.123 and
        // still sort correctly.
        page += Cell(Fixed(seconds, 3), Fixed(seconds, 6), "num");
      }
      page += Cell(std::to_string(over.flaps), std::to_string(over.flaps), "num");
    } else {
      page += Cell(Fixed(result.seconds, 3), Fixed(result.seconds, 6), "num");
    }
    page += Cell(std::to_string(result.requests), std::to_string(result.requests), "num");
    page += Cell(H(result.verdict.cause), "", "cause");
    std::string texts;
    // Cell does not escape, so each value is escaped here, before the line breaks are added as
    // real markup.
    for (const RecordText& text : result.texts) {
      texts += (texts.empty() ? "" : "<br>") + std::string(text.field->name) + " " +
               H(text.value) + (text.cut ? " (cut at 47 bytes)" : "");
    }
    page += Cell(texts, "", "texts");
    // The drawing starts empty and the script fills it. The column sorts by the longest cycle, or
    // by the single duration when there are no figures over time.
    page += Cell("<svg class=\"plot\" width=\"140\" height=\"28\" role=\"img\"></svg>",
                 Fixed(result.overTime ? result.overTime->max : result.seconds, 6));
    page += "</tr>\n";
    // Numbers and flags only: nothing of the cabinet's own reaches the script.
    data += std::string(i ? "," : "") + "[";
    for (std::size_t c = 0; c < result.cycles.size(); ++c) {
      // Each cycle becomes a pair of seconds and a flag: an ok cycle of 0.25 s gives [0.2500,1].
      // Any verdict other than ok gives 0, and the plot marks it as failed.
      data += std::string(c ? "," : "") + "[" + Fixed(result.cycles[c].seconds, 4) + "," +
              (result.cycles[c].verdict.word == "ok" ? "1" : "0") + "]";
    }
    data += "]";
  }
  page += "</tbody></table>\n";
  if (!summary.pluginLog.empty()) {
    page += "<p>The plug-in's lines are in " + H(summary.pluginLog) + ".</p>\n";
  }
  // The data block comes before the script that parses it, and its type keeps the browser from
  // running it as code.
  page += "<script type=\"application/json\" id=\"cycles\">" + data + "]</script>\n";
  page += "<script>" + std::string(kScript) + "</script>\n</body></html>\n";
  return page;
}

}  // namespace fchost
