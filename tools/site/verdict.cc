/*
 * Turns the facts gathered while a cabinet was checked into one word and a cause in plain
 * language. Judge goes through the possible outcomes in a fixed order and the first that fits
 * wins, so a test may rely on what those before it have ruled out. Helpers build the longer causes
 * and share the wording of waits, round trips and field names. WantsRecheck runs Judge itself to
 * find out whether a cabinet fell silent after its probe, and RecheckWait gives the pause that
 * goes with it. All of this reads the facts and changes none of them.
 */
#include "site/verdict.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "record/field_map.h"

namespace fchost {
namespace {

constexpr const char* kRootText = ".1.3.6.1.4.1.2011.6.178.1.1.9.10";

// The first try counts as well: 2 retries at 1500 ms read as 3 × 1500 ms.
std::string Waited(const CheckFacts& facts) {
  return "no answer in " + std::to_string(facts.retries + 1) + " × " +
         std::to_string(facts.timeoutMs) + " ms";
}

// Judge comes here only when no answer was counted. The better known the case, the earlier it is
// tested: an agent that answered the probe and no longer does, then one that answered the probe
// but not the walk, then one with no answered probe. A wrong community is suggested only without
// SNMPv3, a wrong privacy passphrase only with it.
Verdict Timeout(const CheckFacts& facts) {
  const bool probed = facts.probe == PortProbe::Outcome::kAnswered;
  if (probed && facts.answersNow == false) {
    return {"timeout", Waited(facts) + "; the agent answered fchost's " +
                           (facts.v3 ? "engine discovery" : "get") +
                           " as the check began, then stopped answering (it no longer answers "
                           "that either): an agent that went down or restarts, a cabinet "
                           "switched off or unplugged, or its network gone"};
  }
  if (facts.v3) {
    if (probed) {
      return {"timeout", Waited(facts) + "; the agent answers engine discovery but not the walk: "
                         "most likely a wrong privacy passphrase or protocol (the agent cannot "
                         "decrypt the request and stays silent), or an agent too slow for the "
                         "timeout"};
    }
    return {"timeout", Waited(facts) + "; usual causes: agent down, wrong address or port, a "
                       "wrong privacy passphrase or protocol (the agent stays silent), an access "
                       "list or firewall that leaves this host out, a cabinet that is off or "
                       "unplugged"};
  }
  // Over TCP an answered probe shows only that the connection was accepted. Unlike the get in the
  // next case, it does not prove the community right, so a wrong one stays among the causes.
  if (probed && facts.stream) {
    return {"timeout", Waited(facts) + "; the TCP connection was accepted but nothing came back: "
                       "a wrong community (SNMPv2c agents ignore it silently), a view that hides "
                       "the cabinet's subtree, or an agent too slow for the timeout"};
  }
  if (probed) {
    return {"timeout", Waited(facts) + "; the agent answers a get with this community but not "
                       "the walk: a view that hides the cabinet's subtree from it, or an agent "
                       "too slow for the timeout"};
  }
  return {"timeout", Waited(facts) + "; usual causes: agent down, wrong address or port, wrong "
                     "community (SNMPv2c agents ignore it silently), an access list or firewall "
                     "that leaves this host out, a cabinet that is off or unplugged"};
}

// Takes a copy because nth_element reorders its range. An even count gives the upper of the two
// middle values: 100 and 300 give 300. No values give 0, which stays below both callers'
// thresholds for any positive time-out.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::string Seconds(double milliseconds) {
  char text[32];
  // The argument is in milliseconds: 1234 reads as 1.23 s, and 12345, past the limit of 10000, as
  // 12.3 s.
  std::snprintf(text, sizeof(text), milliseconds < 10000 ? "%.2f s" : "%.1f s",
                milliseconds / 1000);
  return text;
}

// Answers came, then none in time: the walk was cut by silence or by
// answers that came too late, not by what the agent said.
Verdict TimeoutMidWalk(const CheckFacts& facts) {
  const uint64_t answers = facts.seen.answers;
  const std::string after =
      Waited(facts) + " after " + std::to_string(answers) + " answer" + (answers == 1 ? "" : "s");
  const double median = Median(facts.seen.roundTrips);
  // A median above the time-out means that at least half of the answers came too late. At 1000 ms,
  // round trips of 900, 1200 and 1300 have a median of 1200 and point to a slow agent; 200, 300
  // and 1200 point to one that fell silent.
  if (median > static_cast<double>(facts.timeoutMs)) {
    return {"timeout", after + ": its answers come after a median round trip of " +
                           Seconds(median) + ", later than the " +
                           std::to_string(facts.timeoutMs) +
                           " ms time-out; an agent too slow for it (try a longer --timeout-ms), "
                           "or one overloaded"};
  }
  return {"timeout", after + ": the agent stopped answering in the middle of the walk; usual "
                             "causes: an agent that went down, restarts or is overloaded, a "
                             "cabinet switched off or unplugged meanwhile, a network that loses "
                             "packets"};
}

// The tags are the type bytes of SNMP values in their BER encoding. One that is not listed keeps
// its number, so that the cause still tells what came: 0x47 reads as type 0x47.
std::string TypeName(uint8_t tag) {
  switch (tag) {
    case 0x02: return "INTEGER";
    case 0x03: return "BIT STRING";
    case 0x04: return "OCTET STRING";
    case 0x05: return "NULL";
    case 0x06: return "OBJECT IDENTIFIER";
    case 0x40: return "IpAddress";
    case 0x41: return "Counter32";
    case 0x42: return "Gauge32";
    case 0x43: return "TimeTicks";
    case 0x44: return "Opaque";
    case 0x45: return "NsapAddress";
    case 0x46: return "Counter64";
    case 0x48: return "Float";
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "type 0x%02x", tag);
      return text;
    }
  }
}

// A few names, then how many more: "t1_c02, t1_c03, t1_c04 and 107 more".
std::string FewNames(const std::vector<std::size_t>& fields) {
  constexpr std::size_t kShown = 3;
  std::string names;
  // The elements are indices into fc::kFieldMap. Up to three fields are all named and get no tail;
  // five give three names and 2 more.
  for (std::size_t i = 0; i < fields.size() && i < kShown; ++i) {
    names += (i == 0 ? "" : ", ") + std::string(fc::kFieldMap[fields[i]].name);
  }
  if (fields.size() > kShown) names += " and " + std::to_string(fields.size() - kShown) + " more";
  return names;
}

// The refused fields grouped by their kind and the type they came with:
// "IpAddress for 110 float fields (t1_c02, t1_c03, t1_c04 and 107 more),
// INTEGER for 6 text fields (...)".
std::string RefusedTypes(const EndpointWatch::Seen& seen) {
  // The map sorts the groups by kind and then by type byte, and the loop fills each in field
  // order, so equal facts give equal words. refusedTypes is read only where the refused bit is
  // set.
  std::map<std::pair<fc::FieldKind, uint8_t>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < fc::kFieldCount; ++i) {
    if (seen.refused.test(i)) groups[{fc::kFieldMap[i].kind, seen.refusedTypes[i]}].push_back(i);
  }
  std::string words;
  for (const auto& [key, fields] : groups) {
    const bool text = key.first == fc::FieldKind::kText;
    std::string type = TypeName(key.second);
    // A float field does take an OCTET STRING that holds a number, so the bare type name would
    // seem to contradict kTypesTaken, which stands in the same cause.
    if (!text && key.second == 0x04) type = "an OCTET STRING that is no number";
    words += (words.empty() ? "" : ", ") + type + " for " + std::to_string(fields.size()) + " " +
             (text ? "text" : "float") + " field" + (fields.size() == 1 ? "" : "s") + " (" +
             FewNames(fields) + ")";
  }
  return words;
}

constexpr const char* kTypesTaken =
    "a float field takes INTEGER, Counter32, Gauge32, TimeTicks, Float or a number in an OCTET "
    "STRING, a text field OCTET STRING, BIT STRING, Opaque or NsapAddress";

// The texts carry the number of fields as a literal 116, while the loops go by fc::kFieldCount; a
// change in the map's size has to reach the texts here, in Published and in Judge by hand.
Verdict WrongTypes(const CheckFacts& facts) {
  return {"wrong-types", "the agent serves " + std::to_string(facts.seen.refused.count()) +
                             " of the 116 fields, but with types the map does not take for "
                             "them: " +
                             RefusedTypes(facts.seen) + "; " + kTypesTaken};
}

// Why a published record's cycle is slow; empty when it is not: a walk
// longer than the device's pause between cycles, or answers that take half
// the time-out or more.
std::string SlowCause(const CheckFacts& facts) {
  // Without a span the walk counts as 0 ms and cannot be a long one, so only the round trips can
  // then make the cycle slow.
  const double span = facts.seen.spanMs.value_or(0);
  const double median = Median(facts.seen.roundTrips);
  const bool longWalk = span > kDevicePauseMs;
  // With a time-out of 1000 ms a median of 500 is near it and one of 499 is not.
  const bool nearTimeout = 2 * median >= static_cast<double>(facts.timeoutMs);
  if (!longWalk && !nearTimeout) return "";
  const uint64_t requests = facts.seen.requests;
  std::string cause = "the walk took " + Seconds(span) + ", " + std::to_string(requests) +
                      (requests == 1 ? " request" : " requests") + " at a median round trip of " +
                      Seconds(median);
  // The 5 s in these words is a literal and has to follow kDevicePauseMs.
  if (longWalk) {
    cause += ": longer than the 5 s the device pauses between cycles, so the host's cycle "
             "walks more than it pauses and each record is that old when it is published";
  }
  // Both reasons can hold at once; the separator depends on whether the first has already opened
  // the list.
  if (nearTimeout) {
    cause += std::string(longWalk ? "; " : ": ") + "half the " +
             std::to_string(facts.timeoutMs) +
             " ms time-out or more, so a little slower and the walk times out";
  }
  return cause + "; check the agent's load and the network's delay";
}

// The first that applies gives the word: mismatch, partial, slow, then ok. A record that lacks
// fields and also came slowly is partial, with the slowness added to its cause, so that neither
// finding is lost.
Verdict Published(const CheckFacts& facts) {
  if (!facts.mismatch.empty()) return {"mismatch", facts.mismatch};
  const std::size_t held = facts.seen.fields.count();
  const std::string slow = SlowCause(facts);
  // Encrypted answers do not show which fields they carry, so a low count then says nothing about
  // the record and must not make it partial.
  if (!facts.seen.encrypted && held < fc::kFieldCount) {
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < fc::kFieldCount; ++i) {
      if (!facts.seen.fields.test(i)) missing.push_back(i);
    }
    std::string cause = "the record holds " + std::to_string(held) + " of the 116 fields (" +
                        std::to_string(held) + "/116); none came for " + FewNames(missing) +
                        ", which keep the values they had (0 at first)";
    // Refused types explain the gap by themselves. Other rows or a hidden view are suggested only
    // when nothing was refused.
    if (facts.seen.refused.any()) {
      cause += "; " + std::to_string(facts.seen.refused.count()) +
               " came with types the map does not take: " + RefusedTypes(facts.seen);
    } else {
      cause += ": the agent serves other rows or columns, or a view hides part of the subtree";
    }
    if (!slow.empty()) cause += "; and it is slow: " + slow;
    return {"partial", cause};
  }
  if (!slow.empty()) return {"slow", slow};
  return {"ok", ""};
}

// The report is compared as a whole OID in dotted text, without a leading dot and with its final
// .0. An OID that matches none of the tests reaches the last return, which gives its words or,
// where there are none, the OID itself.
Verdict FromReport(const CheckFacts& facts) {
  const std::string& report = facts.seen.report;
  const std::string words = ReportWords(report);
  if (report == "1.3.6.1.6.3.15.1.1.3.0") {
    return {"unknown-user", words + ": the agent has no SNMPv3 user '" + facts.user +
                                "' (appSetting.snmp_user)"};
  }
  if (report == "1.3.6.1.6.3.15.1.1.5.0") {
    return {"auth-failure", words + ": the authentication passphrase or protocol does not match "
                                    "the agent's for user '" + facts.user + "'"};
  }
  if (report == "1.3.6.1.6.3.15.1.1.6.0") {
    return {"decryption-error",
            words + ": the privacy passphrase or protocol does not match the agent's"};
  }
  if (report == "1.3.6.1.6.3.15.1.1.1.0") {
    return {"agent-error", words + ": the agent does not offer user '" + facts.user + "' at " +
                               facts.level};
  }
  if (report == "1.3.6.1.6.3.15.1.1.2.0") {
    return {"agent-error", words + ": the agent's clock and boots did not match twice"};
  }
  if (report == "1.3.6.1.6.3.12.1.5.0" || report == "1.3.6.1.6.3.12.1.4.0") {
    return {"agent-error", words + ": the agent has no such context (appSetting.snmp_context)"};
  }
  return {"agent-error", "the agent sent a report (" + (words.empty() ? report : words) + ")"};
}

Verdict FromErrorStatus(const CheckFacts& facts) {
  // Every status is given with its name and number; the four tested below add a likely reason.
  const long status = facts.seen.errorStatus;
  std::string cause = "the agent answered with error status " + ErrorStatusName(status) + " (" +
                      std::to_string(status) + ")";
  if (status == 16) {
    cause += ": the user's access does not reach this security level or the cabinet's subtree";
  } else if (status == 1) {
    cause += ": its answers do not fit one message even at one variable per request";
  } else if (status == 2 || status == 6) {
    cause += ": the agent's access settings leave the cabinet's subtree out";
  }
  return {"agent-error", cause};
}

// The system's own word for the error, as net-snmp's tools print it.
Verdict Unreachable(const CheckFacts& facts, int error) {
  // Copied at once, since a later call of strerror may overwrite the text it returned.
  const std::string words = std::strerror(error);
  // ENETUNREACH comes from the lack of a route, so the advice starts with this host's own network.
  // Other errors are put down to the far end or to something on the way that rejects the packets.
  if (error == ENETUNREACH) {
    return {"no-route", "this host has no route to " + facts.host + " (" + words +
                            "): check the address, and this host's routes and network "
                            "interfaces (or VPN) toward the cabinet's network"};
  }
  return {"host-unreachable", facts.host + " cannot be reached (" + words +
                                  "): no machine answers at that address on its network, or a "
                                  "router or firewall rejects it; check the address and that "
                                  "the cabinet is powered and connected"};
}

}  // namespace

bool WantsRecheck(const CheckFacts& facts) {
  // Only a UDP cabinet that answered its first probe is worth a second look; for others the later
  // answer would not change the cause.
  if (facts.published || facts.stream || facts.probe != PortProbe::Outcome::kAnswered) {
    return false;
  }
  // The word alone is not enough, because TimeoutMidWalk gives timeout as well; the count of
  // answers leaves that case out.
  return Judge(facts).word == "timeout" && facts.seen.answers == 0 && !facts.answersNow;
}

std::chrono::milliseconds RecheckWait(const CheckFacts& facts) {
  // The wait follows the time-out within bounds: 50 ms becomes 100, 700 stays 700 and 3000 becomes
  // 1000.
  return std::chrono::milliseconds(std::clamp<long>(facts.timeoutMs, 100, 1000));
}

// The order of the tests carries the meaning. Settings and name come first, since nothing else can
// be judged without them. A published record outranks whatever the probe met. Then come failures
// to reach the agent, what the agent itself said, and last how far the walk got. Moving a test
// changes the verdict of a cabinet that shows several symptoms at once.
Verdict Judge(const CheckFacts& facts) {
  // The third member marks the verdict as unusable, which RunSite looks for to return 2. No other
  // verdict here sets it.
  if (!facts.unusable.empty()) return {"unusable", facts.unusable, true};
  if (!facts.unresolved.empty()) {
    return {"unknown-host", "the name '" + facts.host + "' does not resolve (" + facts.unresolved +
                                ")"};
  }
  if (facts.published) return Published(facts);
  if (facts.probe == PortProbe::Outcome::kRefused) {
    if (facts.stream) {
      return {"refused", "the TCP connection to " + facts.host + " port " +
                             std::to_string(facts.port) +
                             " was refused: the agent is not running or does not listen on TCP"};
    }
    return {"refused", "nothing listens on UDP port " + std::to_string(facts.port) + " of " +
                           facts.host +
                           " (the system answered port unreachable): the agent is not running, "
                           "or the port is wrong"};
  }
  // Without an error number there would be no system text for the cause, so the tests below decide
  // instead.
  if (facts.probe == PortProbe::Outcome::kUnreachable && facts.probeError != 0) {
    return Unreachable(facts, facts.probeError);
  }
  // Once an answer has come the address can evidently be reached, and a send error no longer
  // decides.
  if (facts.seen.sendError != 0 && facts.seen.answers == 0) {
    return Unreachable(facts, facts.seen.sendError);
  }
  // Stands before the tests for silence, because a check that a signal cut short may not have
  // waited its time out. Refusals and unreachable hosts are already settled above and keep their
  // own verdicts.
  if (facts.stopped) return {"stopped", "a signal ended the check before the cabinet answered"};
  if (facts.stream && facts.probe == PortProbe::Outcome::kNoHandshake && facts.seen.answers == 0) {
    return {"connect-timeout", "the TCP connect to " + facts.host + " port " +
                                   std::to_string(facts.port) +
                                   " timed out: its handshake got no answer; the host is down or "
                                   "off the network, or a firewall drops the connection"};
  }
  // Bytes that are no SNMP message are counted apart from answers; without this test such a port
  // would be reported as a time-out.
  if (facts.seen.answers == 0 && facts.seen.notSnmpBytes > 0) {
    return {"not-snmp", facts.host + " port " + std::to_string(facts.port) + " sent " +
                            std::to_string(facts.seen.notSnmpBytes) + " bytes over " +
                            (facts.stream ? "TCP" : "UDP") +
                            " that are no SNMP message: another service listens on that port, "
                            "or the agent is broken"};
  }
  // A report or an error status is the agent's own reason, so it goes before anything inferred
  // from silence or from missing fields.
  if (!facts.seen.report.empty()) return FromReport(facts);
  if (facts.seen.errorStatus != 0) return FromErrorStatus(facts);
  if (facts.seen.answers == 0) return Timeout(facts);
  // At least one answer came if this line is reached, so an unanswered request means that the walk
  // was cut short and not that the agent was silent throughout.
  if (facts.seen.unanswered > 0 || facts.seen.lastUnanswered) return TimeoutMidWalk(facts);
  // Has to stand before the no-data cases, which would say that the agent serves none of the
  // fields although it sent some with other types.
  if (facts.seen.fields.none() && facts.seen.refused.any()) return WrongTypes(facts);
  // In plain answers an empty set of fields is proof that none came. In encrypted ones the fields
  // cannot be seen, so the next case leaves open whether the walk broke off.
  if (facts.seen.fields.none() && !facts.seen.encrypted) {
    return {"no-data", std::string("the agent answered but serves none of the 116 fields under ") +
                           kRootText +
                           ": no feeder cabinet at this address, or a view that hides the subtree"};
  }
  if (facts.seen.fields.none()) {
    return {"no-data", std::string("the agent answered, but the walk gave no record: it serves none "
                                   "of the 116 fields under ") +
                           kRootText + ", or the walk broke off (see the plug-in's line, if any)"};
  }
  // Left for a walk that read at least one field but published no record, with no report, error
  // status or unanswered request to tell why.
  return {"error", "the agent answered but the walk broke off (see the plug-in's line)"};
}

}  // namespace fchost
