// The site's page in a real browser: Debian's Chromium, headless, renders
// the page fchost wrote for a site checked over three cycles, and its
// document after the page's own script ran is read back: a row for each
// cabinet with its verdict, a plot of each cabinet's cycles, sorting and
// filtering from the page's address, and nothing a cabinet served or the
// targets file named run as markup.

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/sim_value_flag.h"
#include "record/field_map.h"
#include "sim/cabinet_profile.h"
#include "sim/loopback_udp.h"
#include "sim/snmpd_agent.h"
#include "sim/value_overrides.h"
#include "support/fchost_run.h"
#include "support/shell_command.h"
#include "support/udp_relay.h"

namespace {

using fc_test::FchostRun;
using fc_test::WriteFile;

// FC_CHROMIUM names another; else Debian's on the PATH.
std::string Chromium() {
  if (const char* given = std::getenv("FC_CHROMIUM")) return given;
  const fc_test::ShellResult found = fc_test::RunShell("command -v chromium");
  std::string path = found.output;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return found.status == 0 ? path : "";
}

// The page's document once its script ran, as the browser holds it.
std::string RenderedDom(const std::string& chromium, const FchostRun& run,
                        const std::string& query) {
  static int profiles = 0;
  const std::string profile = run.Path("profile-" + std::to_string(++profiles)).string();
  std::string command = "timeout 120 '" + chromium +
                        "' --headless --disable-gpu --disable-quic --no-first-run "
                        "--disable-background-networking --disable-component-update "
                        "--disable-sync --user-data-dir='" + profile + "'";
  // Chromium will not start as root with its sandbox.
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " --dump-dom 'file://" + run.Path("site.html").string() + query + "' 2>/dev/null";
  const fc_test::ShellResult result = fc_test::RunShell(command);
  EXPECT_EQ(result.status, 0) << command;
  return result.output;
}

struct Row {
  std::string verdict;
  std::string cabinet;
  bool hidden;
};

// The table's rows in the document's order.
std::vector<Row> Rows(const std::string& dom) {
  static const std::regex row(
      R"re(<tr data-index="\d+" data-verdict="([^"]*)"( hidden="")?><td>([^<]*)</td>)re");
  std::vector<Row> rows;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
       ++it) {
    rows.push_back({(*it)[1], (*it)[3], (*it)[2].matched});
  }
  return rows;
}

std::string Shown(const std::string& dom) {
  static const std::regex shown(R"re(<span id="shown">([^<]*)</span>)re");
  std::smatch match;
  return std::regex_search(dom, match, shown) ? match[1].str() : "";
}

TEST(FchostHtml, ThePageInABrowserShowsEveryCabinetItsVerdictAndItsCycles) {
  const std::string chromium = Chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "no chromium on the PATH (scripts/install-deps installs Debian's package "
                    "chromium; FC_CHROMIUM names another)";
  }
  // A text no longer than the record's 47 bytes that would set the body's
  // id if it ran as markup.
  const sim::SnmpdAgent hostile(
      sim::CabinetVariablesWith(
          {fchost::ParseSimValue("--sim-value", "t1_c05=<img src=x onerror=document.body.id='p1'>")}),
      "Vantor57");
  const sim::SnmpdAgent agent(sim::CabinetVariables(), "Vantor57");
  fc_test::UdpRelay flapping(agent.Port(), fc_test::UdpRelay::Mode::kPass);
  flapping.DropWalks(1, 1);
  // One field of the 116, and all of them with types the map does not take.
  const sim::SnmpdAgent partial({sim::CabinetMappedValues().front().variable}, "Vantor57");
  std::vector<sim::AgentVariable> retyped;
  for (const sim::MappedValue& value : sim::CabinetMappedValues()) {
    const bool text = value.field->kind == fc::FieldKind::kText;
    retyped.push_back({value.variable.oid, text ? sim::VarType::kInteger : sim::VarType::kOctetString,
                       text ? "7" : "x"});
  }
  const sim::SnmpdAgent wrongTypes(retyped, "Vantor57");
  FchostRun run;
  WriteFile(run.Path("site.txt"),
            sim::LoopbackAddress(sim::FreeLoopbackPort()) + " dead\n" + hostile.Address() +
                " \"<script>document.body.id='p2'</script>\"\n" + flapping.Address() +
                " flapping\n" + partial.Address() + " partial\n" + wrongTypes.Address() +
                " wrong-types\n");
  EXPECT_EQ(run.Run({"--targets", "site.txt", "--cycles", "3", "--interval", "0.2",
                     "--timeout-ms", "300", "--retries", "0", "--html", "site.html"}),
            1)
      << run.Err();

  const std::string dom = RenderedDom(chromium, run, "");
  const std::vector<Row> rows = Rows(dom);
  ASSERT_EQ(rows.size(), 5u) << dom;
  // In the file's order, each with its verdict; the name as text.
  EXPECT_EQ(rows[0].cabinet, "dead");
  EXPECT_EQ(rows[0].verdict, "refused");
  EXPECT_EQ(rows[1].cabinet, "&lt;script&gt;document.body.id='p2'&lt;/script&gt;");
  EXPECT_EQ(rows[1].verdict, "ok");
  EXPECT_EQ(rows[2].cabinet, "flapping");
  EXPECT_EQ(rows[2].verdict, "timeout");
  EXPECT_EQ(rows[3].cabinet, "partial");
  EXPECT_EQ(rows[3].verdict, "partial");
  EXPECT_EQ(rows[4].cabinet, "wrong-types");
  EXPECT_EQ(rows[4].verdict, "wrong-types");
  EXPECT_EQ(Shown(dom), "5 of 5 cabinets shown");
  // The served text is shown, not run.
  EXPECT_NE(dom.find("t1_c05 &lt;img src=x onerror=document.body.id='p1'&gt;"),
            std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("id=\"p"), std::string::npos);
  // A part of the bar, a badge in the table and a group of the failures
  // for each verdict, each coloured by its verdict's class.
  for (const std::string word : {"ok", "refused", "timeout", "partial", "wrong-types"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(dom.find("<span class=\"v-" + word + "\" data-verdict=\"" + word + "\""),
              std::string::npos);
    EXPECT_NE(dom.find(">1 " + word + "</span>"), std::string::npos);
    EXPECT_NE(dom.find("<span class=\"verdict v-" + word + "\">" + word + "</span>"),
              std::string::npos);
    if (word != "ok") {
      EXPECT_NE(dom.find("<h3>" + word + ", 1 cabinet: " + word + " in cycle"), std::string::npos);
    }
  }
  EXPECT_NE(dom.find("partial in cycles 1-3: the record holds 1 of the 116 fields (1/116)"),
            std::string::npos);
  // The script drew a plot of three cycles for each cabinet: a line of
  // three points, the failed cycle of the flapping one marked.
  EXPECT_NE(dom.find("<body data-plots=\"5\">"), std::string::npos) << dom;
  static const std::regex line(R"re(<polyline points="([\d.]+,[\d.]+ ){2}[\d.]+,[\d.]+")re");
  EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), line),
                          std::sregex_iterator()),
            5)
      << dom;
  EXPECT_NE(dom.find("<title>cycle 2: "), std::string::npos);
  EXPECT_NE(dom.find(" s (failed)</title>"), std::string::npos);

  // Sorted by the cabinet column, descending.
  const std::vector<Row> sorted = Rows(RenderedDom(chromium, run, "?sort=cabinet&order=desc"));
  ASSERT_EQ(sorted.size(), 5u);
  EXPECT_EQ(sorted[0].cabinet, "wrong-types");
  EXPECT_EQ(sorted[1].cabinet, "partial");
  EXPECT_EQ(sorted[2].cabinet, "flapping");
  EXPECT_EQ(sorted[3].cabinet, "dead");
  // Filtered by verdict and by text.
  struct Filter {
    const char* query;
    const char* visible;
  };
  for (const Filter& filter : {Filter{"?verdict=timeout", "flapping"}, Filter{"?filter=DEA", "dead"}}) {
    SCOPED_TRACE(filter.query);
    const std::string filtered = RenderedDom(chromium, run, filter.query);
    EXPECT_EQ(Shown(filtered), "1 of 5 cabinets shown");
    for (const Row& row : Rows(filtered)) EXPECT_EQ(row.hidden, row.cabinet != filter.visible);
  }
}

}  // namespace
