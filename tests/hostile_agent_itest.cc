// The walk against an agent that breaks the rules: each misbehaviour ends
// the cycle as documented, or as a time-out where the library drops the
// packet itself, and never commits a half walk.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record/feedercabinet_data.h"
#include "snmp/engine/exchange_engine.h"
#include "support/output_capture.h"
#include "support/hostile_agent.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

using ber::Integer;
using ber::Oid;
using ber::Tlv;
using ber::Unsigned;
using ber::Var;

// The three rows stand in ascending name order, and the static is built once and shared by
// reference, so a test that needs other rows passes its own vector to Serve. Walked one step at a
// time the table takes four requests: three that return a row and a fourth that meets the end.
const std::vector<Var>& Table() {
  static const std::vector<Var> table = {
      {Cell(1, 2), Integer(7)},
      {Cell(1, 5), Tlv(0x04, "abc")},
      {Cell(3, 10), Unsigned(9, 0x42)},
  };
  return table;
}

// Works on its own copy of the name and pads it with sub-identifiers of 1. A name that already has
// `length` or more comes back unchanged. Cases uses it to build names of exactly 128 and 129
// sub-identifiers.
Oid Extended(Oid name, std::size_t length) {
  while (name.size() < length) name.push_back(1);
  return name;
}

// Serves the table, except that the request with index `at` gets `odd`.
Behaviour TableExcept(std::size_t at, Reply odd) {
  // `odd` is captured by value, so the behaviour stays valid after the caller's reply has gone.
  // The index counts requests from 0: with `at` 2, the first two requests get table rows and the
  // third gets `odd`.
  return [at, odd](const ber::Request& request, std::size_t index) {
    return index == at ? odd : NextInTable(Table(), request);
  };
}

Behaviour Serve(std::vector<Var> table) {
  // The lambda holds its own copy of the rows, so callers may pass a temporary such as a braced
  // list.
  return [table](const ber::Request& request, std::size_t) { return NextInTable(table, request); };
}

// Nothing here may be stored: no field, or a value its field refuses.
std::vector<Var> UnmappedOrRefused() {
  // Some rows differ from a storable one in a single point. Cell(3, 10) is stored when it carries
  // tag 0x42, as in Table, but here it comes with 0x46; Cell(1, 2) takes an integer, but here it
  // gets text. If one row were stored, the cycle would commit and the case in Cases that serves
  // these rows would fail.
  return {
      {Under({1, 1, 2}), Integer(1)},
      {Cell(1, 2, 4112), Integer(1)},
      {Cell(1, 2), Tlv(0x04, "12.5V")},
      {Cell(1, 52), Integer(1)},
      {Under({1, 2, 2, 4113}), Integer(1)},
      {Cell(2, 2), Integer(1)},
      {Cell(3, 10), Unsigned(1, 0x46)},
      {Cell(6, 2), Integer(1)},
  };
}

// Sets only the variable list and leaves the rest of the Reply at its defaults. Cases then changes
// one field, such as the error status or the PDU type, so that each reply breaks one rule.
Reply With(std::vector<Var> vars) {
  Reply reply;
  reply.vars = std::move(vars);
  return reply;
}

// A reply that makes the agent keep quiet, so the asking side has only its time-out to end the
// wait.
Reply Silent() {
  Reply reply;
  reply.silent = true;
  return reply;
}

// The report a cycle is expected to write. kNone says nothing about success: a walk that found no
// usable value is as quiet as one that commits, so Case::commits has to tell the two apart.
enum class Line { kNone, kNotAdvancing, kWalkFailed };

// One misbehaviour and the outcome it must have. `status` and `errstat` are the two numbers in the
// walk-failure text and are read only when `line` is kWalkFailed; the defaults describe a quiet
// cycle that commits nothing.
struct Case {
  const char* name;
  Behaviour behaviour;
  Line line;
  int status = 0;
  long errstat = 0;
  bool commits = false;
};

std::vector<Case> Cases() {
  // The error reply also carries a value that could be stored, so the cases show that an error
  // status wins over the variables that come with it.
  Reply error = With({{Cell(1, 2), Integer(7)}});
  error.errorStatus = 5;
  error.errorIndex = 1;
  // The content is a good answer, only its request id is off by one. It matches no outstanding
  // request, so the cycle ends as a time-out (status 2) and the 7 is not stored.
  Reply wrongId = With({{Cell(1, 2), Integer(7)}});
  wrongId.requestIdShift = 1;
  Reply report = With({{Cell(1, 2), Integer(7)}});
  report.pduType = 0xA8;
  Reply garbage;
  garbage.raw = std::string("\x30\x03\x02\x01", 4);
  // With the default shape of one non-repeater there are no repetitions to lower, so tooBig ends
  // the walk with errstat 1. With BulkShape the same status leads to a smaller request instead, as
  // the tests further down show.
  Reply tooBig = With({{Root(), Tlv(0x05, "")}});
  tooBig.errorStatus = 1;
  // Status 0 means an answer came and errstat is its error status; status 1 or 2 (net-snmp's error
  // and time-out) goes with errstat -1, as no usable answer came. 128 and 129 sub-identifiers lie
  // on either side of the library's limit for a name. An end marker or noSuchInstance after a
  // value commits what was gathered, while the same kind of marker at once commits nothing.
  return {
      {"repeats the previous identifier",
       [](const ber::Request& request, std::size_t index) {
         // Request 0 returns Cell(1, 2), so request 1 asks what follows that name and is handed
         // the same name again. Taking it as progress would make the walk loop without end.
         return index == 0 ? NextInTable(Table(), request)
                           : With({{request.names.front(), Integer(1)}});
       },
       Line::kNotAdvancing},
      {"goes back before the previous identifier", TableExcept(2, With({{Cell(1, 3), Integer(1)}})),
       Line::kNotAdvancing},
      {"answers with a prefix of the previous identifier",
       TableExcept(1, With({{Under({1, 1, 2}), Integer(1)}})), Line::kNotAdvancing},
      {"name of 129 sub-identifiers", TableExcept(0, With({{Extended(Cell(1, 2), 129), Integer(7)}})),
       Line::kWalkFailed, 2, -1},
      {"name of 128 sub-identifiers", TableExcept(0, With({{Extended(Cell(1, 2), 128), Integer(7)}})),
       Line::kNone, 0, 0, true},
      {"error status at once", TableExcept(0, error), Line::kWalkFailed, 0, 5},
      {"error status after values", TableExcept(2, error), Line::kWalkFailed, 0, 5},
      {"tooBig to a request of one non-repeater", TableExcept(0, tooBig), Line::kWalkFailed, 0, 1},
      {"empty variable list", TableExcept(0, With({})), Line::kWalkFailed, 0, 0},
      {"empty variable list after values", TableExcept(1, With({})), Line::kWalkFailed, 0, 0},
      {"endOfMibView at once", TableExcept(0, With({{Root(), Tlv(0x82, "")}})), Line::kNone},
      {"noSuchObject at once", TableExcept(0, With({{Root(), Tlv(0x80, "")}})), Line::kNone},
      {"noSuchInstance after a value", TableExcept(1, With({{Cell(1, 3), Tlv(0x81, "")}})),
       Line::kNone, 0, 0, true},
      {"variable outside the subtree at once",
       TableExcept(0, With({{{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 11, 1}, Integer(1)}})),
       Line::kNone},
      {"only unmapped variables and refused values", Serve(UnmappedOrRefused()), Line::kNone},
      {"silence after values", TableExcept(1, Silent()), Line::kWalkFailed, 2, -1},
      {"response to another request", TableExcept(0, wrongId), Line::kWalkFailed, 2, -1},
      {"report instead of a response", TableExcept(0, report), Line::kWalkFailed, 1, -1},
      {"bytes that are no message", TableExcept(0, garbage), Line::kWalkFailed, 2, -1},
      {"Float value on the wire", TableExcept(0, With({{Cell(1, 2), Tlv(0x48, "\x40\x48\x00\x00")}})),
       Line::kWalkFailed, 2, -1},
  };
}

// Gives the exact text the cycle must write, newline included, or an empty string when it must
// write nothing. The address is part of the failure text, so it can be built only once the agent
// has its port.
std::string Expected(const Case& c, const std::string& address) {
  switch (c.line) {
    case Line::kNone:
      return "";
    case Line::kNotAdvancing:
      return "feedercabinet: SNMP OID did not advance\n";
    case Line::kWalkFailed:
      return "feedercabinet: SNMP walk failed for " + address + " (status=" +
             std::to_string(c.status) + ", errstat=" + std::to_string(c.errstat) + ")\n";
  }
  // Reached only for a value outside the enum; the text matches no report, so the comparison would
  // fail.
  return "?";
}

TEST(HostileAgent, EachMisbehaviourEndsTheCycleAsDocumented) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    HostileAgent agent(c.behaviour);
    SnmpDevice made = MakeSnmpDevice(agent.Address());
    // A snapshot taken before the cycle. Values decoded by a walk that later fails must not show
    // up in the record, which the byte comparison below checks.
    const std::vector<unsigned char> before = made.device->RecordBytes();
    const std::vector<std::string> lines = CycleReports(*made.device);
    const std::string expected = Expected(c, agent.Address());
    // No expected text must become an empty list, not a list holding one empty string, or the
    // quiet cases would not compare equal.
    EXPECT_EQ(lines, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    EXPECT_EQ(made.observer->Count("SendSP"), c.commits ? 1u : 0u);
    if (!c.commits) {
      EXPECT_EQ(made.device->RecordBytes(), before);
    }
    // Whatever way the cycle ended, no exchange may be left pending in the client, or the next
    // cycle would start on top of it.
    EXPECT_TRUE(made.device->client_.Idle());
  }
}

// Builds an expected record image: 739 zero bytes with the data id in the first four, in the
// machine's own byte order. The Put functions then fill in single fields by byte offset.
std::vector<unsigned char> Record(uint32_t dataId) {
  std::vector<unsigned char> record(739, 0);
  std::memcpy(record.data(), &dataId, sizeof(dataId));
  return record;
}

void PutFloat(std::vector<unsigned char>& record, std::size_t offset, float value) {
  std::memcpy(record.data() + offset, &value, sizeof(value));
}

// A text field is 48 bytes wide. It is cleared first so that a shorter text leaves nothing of the
// old one behind: "abc" becomes three letters and 45 zero bytes. The text must not be longer than
// 48 bytes, as the copy does not check.
void PutText(std::vector<unsigned char>& record, std::size_t offset, const std::string& text) {
  std::memset(record.data() + offset, 0, 48);
  std::memcpy(record.data() + offset, text.data(), text.size());
}

// The record without its round time stamp.
std::vector<unsigned char> Untimed(std::vector<unsigned char> record) {
  // Cuts the last 7 of the 739 bytes from a copy, so both sides of a comparison must go through
  // it. Without it, two records with equal values would differ by the time of their round.
  record.resize(732);
  return record;
}

TEST(HostileAgent, EachRequestIsOneGetBulkStepFromTheLastName) {
  HostileAgent agent(Serve(Table()));
  Json::Value app(Json::objectValue);
  app["community"] = "s3cret";
  SnmpDevice made = MakeSnmpDevice(agent.Address(), app);
  made.device->RefreshStatus();

  const std::vector<ber::Request> requests = agent.Requests();
  // Each request carries the name of the last answer, beginning with the root. Three rows need
  // four requests, because only the one after Cell(3, 10) learns that nothing follows.
  const std::vector<Oid> expectedNames = {Root(), Cell(1, 2), Cell(1, 5), Cell(3, 10)};
  ASSERT_EQ(requests.size(), expectedNames.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].version, 1);  // SNMPv2c
    EXPECT_EQ(requests[i].community, "s3cret");
    // 0xA5 is the GetBulk PDU tag. The shape checked here, one non-repeater and 100 repetitions,
    // is what a device uses when its settings name neither.
    EXPECT_EQ(requests[i].pduType, 0xA5);
    EXPECT_EQ(requests[i].nonRepeaters, 1);
    EXPECT_EQ(requests[i].maxRepetitions, 100);
    EXPECT_EQ(requests[i].names, std::vector<Oid>{expectedNames[i]});
    EXPECT_EQ(requests[i].valueTags, std::vector<uint8_t>{0x05});
  }
  // The integer 7 of Cell(1, 2) lands as a float at offset 4, the text of Cell(1, 5) at 444 and
  // the gauge 9 of Cell(3, 10) at 276. Bytes not named here must still be zero, so a value stored
  // in a wrong place fails the comparison too.
  std::vector<unsigned char> expected = Record(258);
  PutFloat(expected, 4, 7.0f);
  PutText(expected, 444, "abc");
  PutFloat(expected, 276, 9.0f);
  const auto sent = SentRecords(*made.observer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Untimed(sent[0]), Untimed(expected));
  EXPECT_EQ(Untimed(made.device->RecordBytes()), Untimed(expected));
}

TEST(HostileAgent, ShortNameInsideTheSubtreeIsSkippedButBecomesThePosition) {
  HostileAgent agent(Serve({{Under({1, 1, 2}), Integer(5)}, {Cell(1, 2), Integer(-7)}}));
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  made.device->RefreshStatus();
  const std::vector<ber::Request> requests = agent.Requests();
  ASSERT_GE(requests.size(), 2u);
  // The position moves on although the value was not stored. If it stayed at the root, the agent
  // would send the short name again and the walk could not get past it.
  EXPECT_EQ(requests[1].names.front(), Under({1, 1, 2}));
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);
  EXPECT_EQ(FloatAt(made.device->RecordBytes(), 4), -7.0f);
}

TEST(HostileAgent, ResponsesWithSeveralVariablesAreWalkedInOrder) {
  // Up to three variables after the asked name, as an agent that honours
  // max-repetitions for the single variable would send.
  HostileAgent agent([](const ber::Request& request, std::size_t) {
    Reply reply;
    Oid after = request.names.front();
    for (int i = 0; i < 3; ++i) {
      // The lambda is called on the spot and yields a copy of the request that asks after `after`.
      // That lets NextInTable, which answers one step, be chained three times into one reply.
      Reply one = NextInTable(Table(), [&] {
        ber::Request next = request;
        next.names = {after};
        return next;
      }());
      reply.vars.push_back(one.vars.front());
      after = one.vars.front().name;
    }
    return reply;
  });
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  made.device->RefreshStatus();
  // The first answer brings all three rows, so the second request asks after Cell(3, 10) and gets
  // only end markers. More than two would mean that the walk used just the first variable of an
  // answer.
  EXPECT_EQ(agent.Requests().size(), 2u);
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);
  const std::vector<unsigned char> record = made.device->RecordBytes();
  EXPECT_EQ(FloatAt(record, 4), 7.0f);
  EXPECT_EQ(TextAt(record, 444), std::string("abc") + std::string(45, '\0'));
  EXPECT_EQ(FloatAt(record, 276), 9.0f);
}

// What an agent honouring the bulk shape answers from `table`: up to
// max-repetitions variables after the asked name, endOfMibView past the end;
// tooBig when more than `limit` are asked.
Behaviour ServeBulk(std::vector<Var> table, long limit = 1000) {
  return [table, limit](const ber::Request& request, std::size_t) {
    Reply reply;
    // A request with a non-repeater gets a single step, as from Serve. The limit below applies
    // only to requests that really ask for repetitions.
    if (request.nonRepeaters != 0) return NextInTable(table, request);
    if (request.maxRepetitions > limit) {
      reply.errorStatus = 1;
      reply.vars.push_back({request.names.front(), Tlv(0x05, "")});
      return reply;
    }
    ber::Request next = request;
    for (long i = 0; i < request.maxRepetitions; ++i) {
      const Var var = NextInTable(table, next).vars.front();
      reply.vars.push_back(var);
      // The end marker is put into the reply before the loop stops, so the reader learns that the
      // table is done and does not need one more request.
      if (var.value == Tlv(0x82, "")) break;
      next.names = {var.name};
    }
    return reply;
  };
}

// Twenty mapped float fields of table 1, columns 7 to 26.
std::vector<Var> TwentyFloats() {
  std::vector<Var> table;
  // The value equals the column number, so a field filled from the wrong cell shows at once:
  // column 7 holds 7 and column 26 holds 26.
  for (unsigned column = 7; column <= 26; ++column) table.push_back({Cell(1, column), Integer(column)});
  return table;
}

// Tests read the first and the last of the twenty fields: the first shows that the walk stored
// from its start, the last that it went on to the final partial answer.
constexpr std::size_t kFirstOfTwenty = offsetof(feedercabinet_Data_t, t1_c07);
constexpr std::size_t kLastOfTwenty = offsetof(feedercabinet_Data_t, t1_c26);

Json::Value BulkShape(long maxRepetitions) {
  Json::Value app(Json::objectValue);
  app["snmp_non_repeaters"] = 0;
  app["snmp_max_repetitions"] = maxRepetitions;
  return app;
}

TEST(HostileAgent, BulkShapeAsksFromTheLastNameOfEachPartialAnswer) {
  HostileAgent agent(ServeBulk(TwentyFloats()));
  SnmpDevice made = MakeSnmpDevice(agent.Address(), BulkShape(8));
  EXPECT_TRUE(CycleReports(*made.device).empty());
  const std::vector<ber::Request> requests = agent.Requests();
  // Eight rows a request: columns 7 to 14, then 15 to 22, then 23 to 26 with the end marker. The
  // end marker comes in the third answer, so there is no fourth request.
  const std::vector<Oid> expectedNames = {Root(), Cell(1, 14), Cell(1, 22)};
  ASSERT_EQ(requests.size(), expectedNames.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].pduType, 0xA5);
    EXPECT_EQ(requests[i].nonRepeaters, 0);
    EXPECT_EQ(requests[i].maxRepetitions, 8);
    EXPECT_EQ(requests[i].names, std::vector<Oid>{expectedNames[i]});
  }
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);
  const std::vector<unsigned char> record = made.device->RecordBytes();
  EXPECT_EQ(FloatAt(record, kFirstOfTwenty), 7.0f);
  EXPECT_EQ(FloatAt(record, kLastOfTwenty), 26.0f);
}

TEST(HostileAgent, TooBigHalvesTheRepetitionsWithOneLineAndTheSizeIsKept) {
  HostileAgent agent(ServeBulk(TwentyFloats(), 12));
  SnmpDevice made = MakeSnmpDevice(agent.Address(), BulkShape(100));
  // The agent refuses 100, 50 and 25 and accepts 12. One report gives the size that worked in the
  // end; the steps between are not reported.
  EXPECT_EQ(CycleReports(*made.device),
            std::vector<std::string>{"feedercabinet: SNMP tooBig from " + agent.Address() +
                                     ", max-repetitions lowered to 12\n"});
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);
  EXPECT_EQ(FloatAt(made.device->RecordBytes(), kLastOfTwenty), 26.0f);

  // The next cycle starts at the kept size, without a line.
  EXPECT_TRUE(CycleReports(*made.device).empty());
  EXPECT_EQ(made.observer->Count("SendSP"), 2u);
  std::vector<long> sizes;
  std::vector<Oid> names;
  for (const ber::Request& request : agent.Requests()) {
    sizes.push_back(request.maxRepetitions);
    names.push_back(request.names.front());
  }
  // Four requests find the size in the first cycle (100, 50, 25, then 25 / 2 = 12 in whole
  // numbers) and a fifth fetches the rest. The second cycle needs two requests, both at 12.
  EXPECT_EQ(sizes, (std::vector<long>{100, 50, 25, 12, 12, 12, 12}));
  // A refused request is repeated from the same name, hence four times the root. The accepted one
  // brings columns 7 to 18, so the next asks after Cell(1, 18).
  EXPECT_EQ(names, (std::vector<Oid>{Root(), Root(), Root(), Root(), Cell(1, 18), Root(), Cell(1, 18)}));
}

TEST(HostileAgent, TooBigEvenAtOneRepetitionIsTheWalkFailureLine) {
  // A limit of 0 refuses even a single repetition, so halving runs 5, 2, 1 and has nowhere left to
  // go. No size was found, so the lowering is not reported, only the failure with errstat 1.
  HostileAgent agent(ServeBulk(TwentyFloats(), 0));
  SnmpDevice made = MakeSnmpDevice(agent.Address(), BulkShape(5));
  EXPECT_EQ(CycleReports(*made.device),
            std::vector<std::string>{"feedercabinet: SNMP walk failed for " + agent.Address() +
                                     " (status=0, errstat=1)\n"});
  std::vector<long> sizes;
  for (const ber::Request& request : agent.Requests()) sizes.push_back(request.maxRepetitions);
  EXPECT_EQ(sizes, (std::vector<long>{5, 2, 1}));
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
}

TEST(HostileAgent, CleanCyclesAskForMoreAgainUntilTooBigHasRefusedItTwice) {
  HostileAgent agent(ServeBulk(TwentyFloats(), 12));
  SnmpDevice made = MakeSnmpDevice(agent.Address(), BulkShape(24));
  const std::vector<std::string> lowered = {"feedercabinet: SNMP tooBig from " + agent.Address() +
                                            ", max-repetitions lowered to 12\n"};
  const std::vector<std::string> raised = {"feedercabinet: SNMP clean cycles from " +
                                           agent.Address() + ", max-repetitions raised to 24\n"};
  const std::vector<std::string> none;
  std::vector<std::vector<std::string>> lines;
  for (int cycle = 0; cycle < 12; ++cycle) lines.push_back(CycleReports(*made.device));
  // Cycle 0 is refused at 24 and finishes at 12. After three more clean cycles the size is raised
  // at the end of cycle 3, so cycle 4 is the first to ask for 24 again. It is refused a second
  // time, and the remaining seven cycles stay at 12 without another try.
  EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{
                       lowered, none, none, raised, lowered, none, none, none, none, none, none,
                       none}));
  // The cycles that were refused also commit, since the walk goes on at the smaller size within
  // the same cycle.
  EXPECT_EQ(made.observer->Count("SendSP"), 12u);
  // Twelve variables, then eight and the end: two requests at 12 a cycle,
  // after one at 24 in the cycles that try it.
  std::vector<long> expected;
  for (int cycle = 0; cycle < 12; ++cycle) {
    if (cycle == 0 || cycle == 4) expected.push_back(24);
    expected.insert(expected.end(), {12, 12});
  }
  std::vector<long> sizes;
  for (const ber::Request& request : agent.Requests()) sizes.push_back(request.maxRepetitions);
  EXPECT_EQ(sizes, expected);
}

TEST(HostileAgent, MultiVariableAnswersEndAtTheSubtreeOrStopAtARepeatedName) {
  // A name beyond the walked subtree. In a long answer it marks a regular end: the values before
  // it are kept and those after it are not looked at.
  const Oid outside = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 11, 1};
  struct BulkCase {
    const char* name;
    std::vector<Var> answer;
    std::vector<std::string> lines;
    unsigned commits;
  };
  const BulkCase cases[] = {
      {"variables beyond the subtree",
       {{Cell(1, 7), Integer(7)}, {Cell(1, 8), Integer(8)}, {outside, Integer(1)}, {outside, Integer(2)}},
       {},
       1},
      {"a name repeated inside the answer",
       {{Cell(1, 7), Integer(7)}, {Cell(1, 8), Integer(8)}, {Cell(1, 8), Integer(9)}},
       {"feedercabinet: SNMP OID did not advance\n"},
       0},
  };
  for (const BulkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing by reference is fine here, as the agent is destroyed at the end of each pass while
    // the array of cases lives on.
    HostileAgent agent([&c](const ber::Request&, std::size_t) { return With(c.answer); });
    SnmpDevice made = MakeSnmpDevice(agent.Address(), BulkShape(100));
    const std::vector<unsigned char> before = made.device->RecordBytes();
    EXPECT_EQ(CycleReports(*made.device), c.lines);
    // Both answers settle the walk by themselves, so no second request may follow.
    EXPECT_EQ(agent.Requests().size(), 1u);
    EXPECT_EQ(made.observer->Count("SendSP"), c.commits);
    if (c.commits) {
      EXPECT_EQ(FloatAt(made.device->RecordBytes(), kFirstOfTwenty), 7.0f);
    } else {
      // The two good values before the repeated name are dropped with it: a walk commits as a
      // whole or not at all.
      EXPECT_EQ(made.device->RecordBytes(), before);
    }
  }
}

TEST(HostileAgent, ZeroLengthTextAloneCommitsAndClearsTheField) {
  HostileAgent agent(Serve({{Cell(1, 5), Tlv(0x04, "")}}));
  SnmpDevice made = MakeSnmpDevice(agent.Address());
  std::vector<unsigned char> image = Record(999);
  PutFloat(image, 4, 1.5f);
  PutText(image, 444, "old text");
  ASSERT_TRUE(made.device->LoadFromCache(image.data(), static_cast<int>(image.size())));
  // Loading from the cache already sends the record once, so the cycle's own send is the second
  // one.
  ASSERT_EQ(made.observer->Count("SendSP"), 1u);

  made.device->RefreshStatus();
  ASSERT_EQ(made.observer->Count("SendSP"), 2u);
  // The expected record starts from the cached image, because fields the walk did not bring keep
  // their values: the 1.5 at offset 4 stays while the text is cleared. An empty text thus counts
  // as a value, not as a missing one.
  std::vector<unsigned char> expected = image;
  std::memcpy(expected.data(), "\x02\x01\0\0", 4);  // the device's own data id
  PutText(expected, 444, "");
  EXPECT_EQ(Untimed(made.device->RecordBytes()), Untimed(expected));
}

TEST(HostileAgent, SilentAgentTimesOutAfterTheConfiguredRetries) {
  HostileAgent agent([](const ber::Request&, std::size_t) { return Silent(); });
  Json::Value app(Json::objectValue);
  app["snmp_timeout_ms"] = 300;
  app["snmp_retries"] = 1;
  SnmpDevice made = MakeSnmpDevice(agent.Address(), app);
  const std::vector<unsigned char> before = made.device->RecordBytes();
  const auto updated = made.device->updateTime_;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> lines = CycleReports(*made.device);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: SNMP walk failed for " + agent.Address() +
                                            " (status=2, errstat=-1)\n"});
  EXPECT_EQ(agent.Requests().size(), 2u);  // the request and its one retry
  // Two attempts of the configured 300 ms, not of the default 10 s.
  EXPECT_GE(elapsed, std::chrono::milliseconds(550));
  // The upper bound is far above the two attempts' 600 ms but below a single default attempt, so
  // it fails if the configured time-out is ignored.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(made.observer->Count("SendSP"), 0u);
  EXPECT_EQ(made.device->RecordBytes(), before);
  // A failed cycle must leave the update time alone too, or old values would pass for fresh ones.
  EXPECT_EQ(made.device->updateTime_, updated);
}

TEST(HostileAgent, DestroyingADeviceWaitingOnASilentAgentIsPrompt) {
  HostileAgent agent([](const ber::Request& request, std::size_t) {
    // One value, then silence: the cut-short walk holds decoded values.
    return request.names.front() == Root() ? NextInTable(Table(), request) : Silent();
  });
  auto observer = std::make_shared<RecordingObserver>();
  auto device = std::make_unique<ProbeDevice>();
  Attach(*device, 258, agent.Address(), observer);
  // Default session settings: 10 s per attempt, one retry.
  device->InitSetting(ParseJson(R"({"appSetting": {"use_thread": 1, "b_mode": 0}})"));
  // The second request goes out only after the first answer was taken. Waiting for it ensures that
  // the device is destroyed in the middle of a walk, with a value in hand and an answer
  // outstanding.
  ASSERT_TRUE(agent.WaitForRequests(2, std::chrono::seconds(10)));
  const Destruction destroyed = DestroyTimed(std::move(device));
  EXPECT_LT(destroyed.elapsed, std::chrono::seconds(1));
  // A walk cut short by destruction is not a failure: it is neither reported nor committed.
  EXPECT_TRUE(destroyed.lines.empty());
  EXPECT_EQ(observer->Count("SendSP"), 0u);
}

// An address that cannot be read is the cycle's open-failure line, never
// an exception out of the host call.
TEST(HostileAgent, SessionThatCannotOpenReportsTheLibrarysLine) {
  // The ports are too large, not a number, a lone sign, too long for an integer, or not set off by
  // a colon, spread over several transports.
  for (const char* address :
       {"udp:127.0.0.1:99999", "udp6:[::1]:abc", "udp6:[::1]:+", "udp6:[::1]:99999999999999999999",
        "udp6:[::1]x", "tcp6:[::1]:abc", "tcp:127.0.0.1:+"}) {
    SCOPED_TRACE(address);
    SnmpDevice made = MakeSnmpDevice(address);
    const std::vector<std::string> lines = CycleReports(*made.device);
    // An assertion rather than an expectation, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "snmpbulkwalk: Unknown host (" + std::string(address) + ")\n");
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    EXPECT_TRUE(made.device->client_.Idle());
  }
}

TEST(HostileAgent, NoTrafficWithoutAnAddressOrWithABadRoot) {
  HostileAgent agent(Serve(Table()));
  struct Setup {
    const char* name;
    std::function<void(SnmpDevice&)> apply;
  };
  // Root lengths 0 and 129 lie just outside the usable range of 1 to 128. The device first gets
  // the live agent's address, so a length that slipped through would show up there as a request.
  const Setup setups[] = {
      {"empty address", [](SnmpDevice& d) { d.device->SetAddress(""); }},
      {"root of length 0", [](SnmpDevice& d) { d.device->rootOidLen_ = 0; }},
      {"root of length 129", [](SnmpDevice& d) { d.device->rootOidLen_ = 129; }},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    SnmpDevice made = MakeSnmpDevice(agent.Address());
    setup.apply(made);
    const std::vector<unsigned char> before = made.device->RecordBytes();
    EXPECT_TRUE(CycleReports(*made.device).empty());
    EXPECT_EQ(made.observer->Count("SendSP"), 0u);
    EXPECT_EQ(made.device->RecordBytes(), before);
    EXPECT_TRUE(made.device->client_.Idle());
  }
  // Checked after all setups, so one request from any of them is enough to fail the test.
  EXPECT_TRUE(agent.Requests().empty());
}

// A host that throws on the sampling thread fails that round only: the
// thread reports it, lives on, and its next cycle runs a whole round.
class FailingFirstSend : public RecordingObserver {
 public:
  void OnHostCall(const HostCall& call) override {
    // The call is recorded before the throw, so the refused send still counts. That is why the
    // test below expects two sends but only one saved history.
    RecordingObserver::OnHostCall(call);
    // exchange returns the old flag and sets it in one step, so just the first "SendSP" throws.
    // Other calls stop at the name test and leave the flag alone.
    if (call.name == "SendSP" && !failed_.exchange(true)) throw std::runtime_error("host refused");
  }

 private:
  std::atomic<bool> failed_{false};
};

TEST(HostileAgent, HostErrorOnTheSamplingThreadEndsOnlyThatRound) {
  HostileAgent agent(Serve(Table()));
  auto observer = std::make_shared<FailingFirstSend>();
  auto device = std::make_unique<ProbeDevice>();
  Attach(*device, 258, agent.Address(), observer);
  std::vector<std::string> lines;
  {
    StderrCapture capture;
    device->InitSetting(ParseJson(
        R"({"appSetting": {"use_thread": 1, "b_mode": 0, "snmp_timeout_ms": 1000, "snmp_retries": 0}})"));
    // The next cycle follows the 5-second pause.
    EXPECT_TRUE(observer->WaitFor("SaveDeviceHistory", 1, std::chrono::seconds(15)));
    // The device goes before the capture is read, so that its sampling thread cannot write another
    // line afterwards.
    device.reset();
    lines = capture.Lines();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"feedercabinet: cycle failed: host refused\n"});
  EXPECT_EQ(observer->Count("SendSP"), 2u);
  // The first round broke off at its send and did not get as far as saving the history; the one
  // entry belongs to the second round.
  EXPECT_EQ(observer->Count("SaveDeviceHistory"), 1u);
}

// The requests of a walk carry ids drawn at random: a sender that cannot
// see them cannot count on the next one.
TEST(HostileAgent, RequestIdsAreNotOneAfterAnother) {
  HostileAgent agent(Serve(Table()));
  SnmpDevice first = MakeSnmpDevice(agent.Address());
  SnmpDevice second = MakeSnmpDevice(agent.Address());
  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_TRUE(CycleReports(*first.device).empty());
    EXPECT_TRUE(CycleReports(*second.device).empty());
  }
  const std::vector<ber::Request> requests = agent.Requests();
  // Two devices with two cycles each, at four requests a cycle, make about 16; with fewer than 8
  // the comparison of neighbours would show little.
  ASSERT_GE(requests.size(), 8u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // A request id is a signed 32-bit number in SNMP, so the drawn ids must stay from 1 to 2^31 -
    // 1.
    EXPECT_GT(requests[i].requestId, 0);
    EXPECT_LT(requests[i].requestId, 1L << 31);
    if (i > 0) {
      // Both devices ask the same agent, so neighbours in its list may come from different
      // devices. A counter shared by the process would be caught here as well as one for each
      // device.
      EXPECT_NE(requests[i].requestId, requests[i - 1].requestId + 1) << i;
    }
  }
}

// Adds up the counters over all engines, since the test does not know which one serves a device.
// The totals run on through the process, so only the difference between two calls says something
// about one case.
fc::ExchangeEngine::Counts EngineCounts() {
  fc::ExchangeEngine::Counts sum;
  for (std::size_t i = 0; i < fc::ExchangeEngine::kEngines; ++i) {
    const fc::ExchangeEngine::Counts counts = fc::ExchangeEngine::At(i).counts();
    sum.received += counts.received;
    sum.offered += counts.offered;
  }
  return sum;
}

// Four devices whose agents answer each request with 50 datagrams of 64 KB
// that the device refuses: the library reads at most a few of them for
// each request, the devices' cycles end as a silent agent's would, and a
// healthy neighbour's walks complete meanwhile.
TEST(HostileAgent, FloodOfRefusedAnswersCostsTheLibraryABoundedNumberOfReads) {
  constexpr std::size_t kHostile = 4;
  constexpr std::size_t kCopies = 50;
  struct Case {
    const char* name;
    Reply flood;
    std::uint64_t readsPerRequest;
  };
  // The two floods differ in where they are stopped. Answers in another community must not be
  // offered to the library at all (0 reads); those it can reject only by parsing may cost up to
  // kRefusedPerRequest reads for each request.
  const std::vector<Case> cases = {
      {"in another community", Flood(kCopies, 65000, "Vantor58", {Cell(1, 2), Integer(7)}), 0},
      {"with a value the library refuses",
       Flood(kCopies, 65000, std::nullopt, {Cell(1, 2), Tlv(0x48, std::string("\x40\x48\0\0", 4))}),
       fc::ExchangeEngine::kRefusedPerRequest},
  };
  HostileAgent healthyAgent(Serve(Table()));
  SnmpDevice healthy = MakeSnmpDevice(healthyAgent.Address());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the devices, so the agents are destroyed after them and no device outlives
    // the peer it talks to.
    std::vector<std::unique_ptr<HostileAgent>> agents;
    std::vector<SnmpDevice> devices;
    for (std::size_t i = 0; i < kHostile; ++i) {
      // A local copy for the lambda to capture by value, as the agent answers from it for its
      // whole life.
      const Reply flood = c.flood;
      agents.push_back(std::make_unique<HostileAgent>(
          [flood](const ber::Request&, std::size_t) { return flood; }));
      devices.push_back(MakeSnmpDevice(agents.back()->Address()));
    }
    // The healthy agent and its device serve both cases, so their counts are taken as differences
    // from here.
    const std::size_t healthyBefore = healthyAgent.Requests().size();
    const std::size_t committedBefore = healthy.observer->Count("SendSP");
    const fc::ExchangeEngine::Counts before = EngineCounts();
    StderrCapture capture;
    std::vector<std::thread> hosts;
    for (SnmpDevice& made : devices) {
      hosts.emplace_back([&made] {
        for (int cycle = 0; cycle < 2; ++cycle) made.device->RefreshStatus();
      });
    }
    for (int cycle = 0; cycle < 3; ++cycle) healthy.device->RefreshStatus();
    for (std::thread& host : hosts) host.join();
    const std::vector<std::string> lines = capture.Lines();
    const fc::ExchangeEngine::Counts after = EngineCounts();
    EXPECT_EQ(healthy.observer->Count("SendSP"), committedBefore + 3);
    std::size_t hostileRequests = 0;
    std::size_t flooded = 0;
    for (const auto& agent : agents) {
      hostileRequests += agent->Requests().size();
      // A slow agent may still be sending the last request's flood.
      const auto start = std::chrono::steady_clock::now();
      // Waits until 50 datagrams have gone out for each request received, or for 10 seconds, so
      // that a stuck agent fails the check below instead of hanging the test.
      while (agent->Sent() < kCopies * agent->Requests().size() &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      flooded += agent->Sent();
    }
    EXPECT_EQ(hostileRequests, 2 * kHostile) << "one request a cycle, no retry";
    // Four devices with two cycles make 8 requests, so 400 datagrams in all. The check on what the
    // engine received asks for a quarter of them, 100.
    EXPECT_EQ(flooded, kCopies * hostileRequests);
    const std::size_t healthyRequests = healthyAgent.Requests().size() - healthyBefore;
    // Much of the flood reached the engine (a burst beyond its socket's
    // buffer is dropped), which read it; what the library read is the
    // healthy answers and a few of each flood.
    EXPECT_GE(after.received - before.received, flooded / 4);
    // Three healthy cycles over three rows make 12 requests and so 12 reads. The hostile side adds
    // nothing in the first case and at most kRefusedPerRequest times 8 in the second, however many
    // datagrams arrived.
    EXPECT_LE(after.offered - before.offered,
              healthyRequests + c.readsPerRequest * hostileRequests);
    std::vector<std::string> expected;
    for (const auto& agent : agents) {
      const std::string line =
          "feedercabinet: SNMP walk failed for " + agent->Address() + " (status=2, errstat=-1)\n";
      // Added twice because each hostile device runs two cycles, and both end with the same text.
      expected.push_back(line);
      expected.push_back(line);
    }
    std::vector<std::string> got = lines;
    // The devices fail on threads of their own, so the order of the lines is left to chance.
    // Sorting both lists compares the texts and how often each one occurs.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace fc_test
