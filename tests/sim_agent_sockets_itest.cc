// The simulated cabinet's snmpd opens nothing but its 127.0.0.1 UDP port:
// no SMUX, no AgentX, no wildcard address.
#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/snmpd_agent.h"
#include "support/snmp_cabinet_values.h"

namespace {

// Socket inodes held by process `pid`.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// "<table> <local address:port in hex>" for each of `inodes` in the
// kernel's inet and unix socket tables, once each: a table read while other
// sockets come and go may list one twice.
std::vector<std::string> SocketsOf(const std::set<std::string>& inodes) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (inodes.count(inode) && seen.insert(inode).second) {
        found.push_back(std::string(table) + " " + local);
      }
    }
  }
  std::ifstream unix("/proc/net/unix");
  std::string line;
  std::getline(unix, line);
  while (std::getline(unix, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode;
    if (inodes.count(inode) && seen.insert(inode).second) found.push_back("unix " + inode);
  }
  return found;
}

std::string Hex(uint16_t port) {
  char text[5];
  std::snprintf(text, sizeof(text), "%04X", port);
  return text;
}

TEST(SimAgentSockets, ListensOnItsLoopbackPortOnly) {
  sim::SnmpdAgent agent(fc_test::MappedValues(1).variables);
  // 0100007F is 127.0.0.1 as the kernel's tables write it.
  EXPECT_EQ(SocketsOf(SocketInodes(agent.Pid())),
            std::vector<std::string>{"udp 0100007F:" + Hex(agent.Port())});
}

}  // namespace
