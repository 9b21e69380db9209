/*
 * Judges one response variable against the subtree and the last name taken, and keeps no state:
 * the caller moves `last` on.
 */
#include "snmp/snmp_walk.h"

#include <algorithm>

namespace fc {
namespace {

// Lexicographic order of sub-identifiers; a proper prefix comes first.
int Compare(const oid* a, std::size_t aLen, const oid* b, std::size_t bLen) {
  const std::size_t common = std::min(aLen, bLen);
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (aLen == bLen) return 0;
  return aLen < bLen ? -1 : 1;
}

}  // namespace

WalkStep ClassifyVariable(const oid* name, std::size_t nameLen, u_char type, const oid* root,
                          std::size_t rootLen, const oid* last, std::size_t lastLen) {
  if (name == nullptr || nameLen == 0 || nameLen > kMaxWalkOidLen) return WalkStep::kAbandon;
  if (type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW) {
    return WalkStep::kEnd;
  }
  // An equal name counts as not advancing, the root itself included when the walk has just begun
  // there.
  if (Compare(name, nameLen, last, lastLen) <= 0) return WalkStep::kNotAdvancing;
  if (nameLen < rootLen || !std::equal(root, root + rootLen, name)) return WalkStep::kEnd;
  return WalkStep::kInside;
}

}  // namespace fc
