#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace fc {

constexpr std::size_t kMaxWalkOidLen = 128;

// What the walk makes of one response variable. Pure.
enum class WalkStep {
  kAbandon,       // no name, or a name of 0 or more than 128 sub-identifiers
  kEnd,           // end-of-view exception, or a name outside the subtree
  kNotAdvancing,  // the name does not follow the last one
  kInside,        // a variable of the subtree: becomes the walk position
};

// `name` and `type` of the variable; the subtree `root`; the walk position
// `last`. The checks run in that order, so an exception ends the walk even
// where its name would not advance.
WalkStep ClassifyVariable(const oid* name, std::size_t nameLen, u_char type, const oid* root,
                          std::size_t rootLen, const oid* last, std::size_t lastLen);

}  // namespace fc
