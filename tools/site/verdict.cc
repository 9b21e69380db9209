#include "site/verdict.h"

#include <cerrno>
#include <cstring>

namespace fchost {
namespace {

constexpr const char* kRootText = ".1.3.6.1.4.1.2011.6.178.1.1.9.10";

std::string Waited(const CheckFacts& facts) {
  return "no answer in " + std::to_string(facts.retries + 1) + " × " +
         std::to_string(facts.timeoutMs) + " ms";
}

Verdict Timeout(const CheckFacts& facts) {
  const bool probed = facts.probe == PortProbe::Outcome::kAnswered;
  if (facts.v3) {
    if (probed) {
      return {"timeout", Waited(facts) + "; the agent answers engine discovery but not the walk: "
                         "most likely a wrong privacy passphrase or protocol (the agent cannot "
                         "decrypt the request and stays silent), or an agent too slow for the "
                         "timeout"};
    }
    return {"timeout", Waited(facts) + "; usual causes: agent down, wrong address or port, a "
                       "wrong privacy passphrase or protocol (the agent stays silent), an access "
                       "list or firewall that leaves this host out"};
  }
  if (probed) {
    return {"timeout", Waited(facts) + "; the agent answers a get with this community but not "
                       "the walk: a view that hides the cabinet's subtree from it, or an agent "
                       "too slow for the timeout"};
  }
  return {"timeout", Waited(facts) + "; usual causes: agent down, wrong address or port, wrong "
                     "community (SNMPv2c agents ignore it silently), an access list or firewall "
                     "that leaves this host out"};
}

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
  const std::string words = std::strerror(error);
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

Verdict Judge(const CheckFacts& facts) {
  if (!facts.unusable.empty()) return {"unusable", facts.unusable, true};
  if (!facts.unresolved.empty()) {
    return {"unknown-host", "the name '" + facts.host + "' does not resolve (" + facts.unresolved +
                                ")"};
  }
  if (facts.published) {
    if (!facts.mismatch.empty()) return {"mismatch", facts.mismatch};
    return {"ok", ""};
  }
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
  if (facts.probe == PortProbe::Outcome::kUnreachable && facts.probeError != 0) {
    return Unreachable(facts, facts.probeError);
  }
  if (facts.seen.sendError != 0 && facts.seen.answers == 0) {
    return Unreachable(facts, facts.seen.sendError);
  }
  if (facts.stopped) return {"stopped", "a signal ended the check before the cabinet answered"};
  if (facts.stream && facts.probe == PortProbe::Outcome::kNoHandshake && facts.seen.answers == 0) {
    return {"connect-timeout", "the TCP connect to " + facts.host + " port " +
                                   std::to_string(facts.port) +
                                   " timed out: its handshake got no answer; the host is down or "
                                   "off the network, or a firewall drops the connection"};
  }
  if (!facts.seen.report.empty()) return FromReport(facts);
  if (facts.seen.errorStatus != 0) return FromErrorStatus(facts);
  if (facts.seen.answers == 0) return Timeout(facts);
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
  return {"error", "the agent answered but the walk broke off (see the plug-in's line)"};
}

}  // namespace fchost
