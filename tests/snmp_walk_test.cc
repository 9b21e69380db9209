/*
 * Checks how one variable of an SNMP answer steers a walk: go on, stop at the end of the subtree,
 * stop because the names do not advance, or abandon the walk. Each case gives a name, a type and
 * the last name accepted, with the subtree's root held fixed. The function under test is called
 * with plain pointers and lengths, so no agent or session is needed.
 */
#include "snmp/snmp_walk.h"

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fc::WalkStep;
using Name = std::vector<oid>;

// Thirteen sub-identifiers; the names that `Under` builds start with them and so lie inside the
// subtree.
const Name kRoot = {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};

Name Under(std::initializer_list<oid> suffix) {
  Name name = kRoot;
  name.insert(name.end(), suffix);
  return name;
}

TEST(ClassifyVariable, Cases) {
  struct Case {
    const char* what;
    Name name;
    u_char type;
    Name last;
    WalkStep step;
  };
  const Name cell = Under({1, 1, 2, 4113});
  // Padding with 7s keeps both names inside the subtree and after `cell`, so length alone
  // separates them: 128 sub-identifiers, net-snmp's limit, pass and 129 do not.
  Name longest = cell;
  longest.resize(128, 7);
  Name tooLong = cell;
  tooLong.resize(129, 7);
  // Some rows meet two conditions and so fix which one wins. endOfMibView repeats the last name,
  // yet gives kEnd and not kNotAdvancing: the type decides before the order does.
  const Case cases[] = {
      {"first variable of the subtree", cell, ASN_INTEGER, kRoot, WalkStep::kInside},
      {"next column", Under({1, 1, 3, 4113}), ASN_INTEGER, cell, WalkStep::kInside},
      {"longer than the last", Under({1, 1, 2, 4113, 0}), ASN_INTEGER, cell, WalkStep::kInside},
      {"short name inside", Under({1, 1}), ASN_INTEGER, kRoot, WalkStep::kInside},
      {"128 sub-identifiers", longest, ASN_INTEGER, cell, WalkStep::kInside},
      {"129 sub-identifiers", tooLong, ASN_INTEGER, cell, WalkStep::kAbandon},
      {"empty name", {}, ASN_INTEGER, kRoot, WalkStep::kAbandon},
      {"same as the last", cell, ASN_INTEGER, cell, WalkStep::kNotAdvancing},
      {"prefix of the last", Under({1, 1, 2}), ASN_INTEGER, cell, WalkStep::kNotAdvancing},
      {"before the last", Under({1, 1, 1, 4113}), ASN_INTEGER, cell, WalkStep::kNotAdvancing},
      {"the root itself", kRoot, ASN_INTEGER, kRoot, WalkStep::kNotAdvancing},
      {"endOfMibView", cell, SNMP_ENDOFMIBVIEW, cell, WalkStep::kEnd},
      {"noSuchObject", kRoot, SNMP_NOSUCHOBJECT, kRoot, WalkStep::kEnd},
      {"noSuchInstance", cell, SNMP_NOSUCHINSTANCE, kRoot, WalkStep::kEnd},
      {"next subtree", {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 11}, ASN_INTEGER, cell,
       WalkStep::kEnd},
      {"shorter than the root, after it", {1, 3, 6, 1, 4, 1, 2011, 6, 179}, ASN_INTEGER, cell,
       WalkStep::kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fc::ClassifyVariable(c.name.empty() ? nullptr : c.name.data(), c.name.size(), c.type,
                                   kRoot.data(), kRoot.size(), c.last.data(), c.last.size()),
              c.step);
  }
  // A name pointer with no length, and a length with no pointer.
  EXPECT_EQ(fc::ClassifyVariable(cell.data(), 0, ASN_INTEGER, kRoot.data(), kRoot.size(),
                                 kRoot.data(), kRoot.size()),
            WalkStep::kAbandon);
  // 17 is the length of `cell`, 13 for the root plus 4, so only the null pointer can give this
  // name away.
  EXPECT_EQ(fc::ClassifyVariable(nullptr, 17, ASN_INTEGER, kRoot.data(), kRoot.size(),
                                 kRoot.data(), kRoot.size()),
            WalkStep::kAbandon);
}

}  // namespace
