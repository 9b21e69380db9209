/*
 * Checks how request ids are drawn and reserved: first on spaces fed a fixed list of bits, so that
 * each expected id can be worked out by hand, then on the one space the whole process shares,
 * where only statistics and distinctness can be checked. The shared space is exercised in one
 * thread, in several at once, across a fork and through the PDUs made for library sessions.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/snmp_id_space.h"
#include "snmp/snmp_library.h"

namespace {

// A space whose draws are the given bits, in turn.
fc::IdSpace::Source Scripted(std::deque<std::uint64_t> bits) {
  // The lambda owns its copy of the script and pops one value per draw. Calling front() on an
  // empty deque is undefined, so a script must list every draw its test causes, rejected ones
  // included.
  return [bits]() mutable {
    const std::uint64_t next = bits.front();
    bits.pop_front();
    return next;
  };
}

TEST(IdSpace, ReservedIdsAreNeverEqualOrZeroAndComeBackWhenReleased) {
  struct Case {
    const char* name;
    std::deque<std::uint64_t> bits;
    std::vector<long> reserved;
  };
  const std::uint64_t high = std::uint64_t{1} << 31;
  const std::vector<Case> cases = {
      {"distinct draws", {5, 9, 1}, {5, 9, 1}},
      {"a draw of one in flight is drawn again", {5, 5, 5, 9}, {5, 9}},
      {"zero is no id", {0, 7}, {7}},
      {"31 bits: the higher ones are not the id", {high | 5, high | 5, 2}, {5, 2}},
      {"the largest id", {0x7FFFFFFF, 0xFFFFFFFF, 3}, {0x7FFFFFFF, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fc::IdSpace space(Scripted(c.bits));
    std::vector<long> got;
    for (std::size_t i = 0; i < c.reserved.size(); ++i) got.push_back(space.Reserve());
    EXPECT_EQ(got, c.reserved);
    EXPECT_EQ(space.Reserved(), c.reserved.size());
  }
  // The second holder refuses the repeated 5 and takes 6. Once both holders are gone, the last 5
  // is accepted again.
  fc::IdSpace space(Scripted({5, 5, 6, 5}));
  {
    const fc::ReservedId first(space);
    EXPECT_EQ(first.get(), 5);
    const fc::ReservedId second(space);
    EXPECT_EQ(second.get(), 6);
  }
  EXPECT_EQ(space.Reserved(), 0u);
  EXPECT_EQ(space.Reserve(), 5) << "released with its holder";
}

TEST(IdSpace, DrawAvoidsReservedIdsButHoldsNone) {
  // Draw refuses the reserved 4 and returns 8 without holding it, so the following Reserve may
  // take 8 as well.
  fc::IdSpace space(Scripted({4, 4, 8, 8}));
  EXPECT_EQ(space.Reserve(), 4);
  EXPECT_EQ(space.Draw(), 8);
  EXPECT_EQ(space.Reserve(), 8);
  EXPECT_EQ(space.Reserved(), 2u);
}

TEST(IdSpace, ProcessIdsAreRandomThirtyOneBitsAndDistinctInFlight) {
  fc::IdSpace& space = fc::IdSpace::Process();
  // Keeping the holders alive keeps every id reserved, which is why a repeat in the set would be
  // an error.
  std::vector<fc::ReservedId> held;
  std::set<long> seen;
  int sequential = 0;
  int highBit = 0;
  for (int i = 0; i < 20000; ++i) {
    held.emplace_back(space);
    const long id = held.back().get();
    EXPECT_GT(id, 0);
    EXPECT_LT(id, 1L << 31);
    EXPECT_TRUE(seen.insert(id).second) << id << " twice in flight";
    if (i > 0 && (id == held[held.size() - 2].get() + 1)) ++sequential;
    if (id & (1L << 30)) ++highBit;
  }
  // Chance alone makes none in a row; a counter makes them all.
  EXPECT_LE(sequential, 1);
  // Bit 30 is the top one of an id and should be set in about 10000 of 20000 draws, with a
  // standard deviation near 71, so these bounds leave ample room for chance.
  EXPECT_GT(highBit, 9000);
  EXPECT_LT(highBit, 11000);
}

// Threads that reserve at once, as devices' walks do, each from a generator
// of its own: no id is held twice.
TEST(IdSpace, ThreadsReservingAtOnceHoldNoIdTwice) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  fc::IdSpace& space = fc::IdSpace::Process();
  // The space is shared by the process, so the final count is compared with this starting one.
  const std::size_t before = space.Reserved();
  std::vector<std::vector<fc::ReservedId>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread fills its own inner vector. The outer one is sized beforehand, so these
    // references stay valid.
    threads.emplace_back([&space, &mine = held[t]] {
      for (int i = 0; i < kEach; ++i) mine.emplace_back(space);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<long> seen;
  for (const auto& mine : held) {
    for (const fc::ReservedId& id : mine) EXPECT_TRUE(seen.insert(id.get()).second) << id.get();
  }
  EXPECT_EQ(space.Reserved(), before + kThreads * kEach);
}

TEST(IdSpace, ForkedChildDrawsOtherIdsThanItsParent) {
  fc::IdSpace& space = fc::IdSpace::Process();
  space.Draw();  // seeded before the fork
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long ids[4];
    for (long& id : ids) id = space.Draw();
    const bool written = write(pipeFds[1], ids, sizeof(ids)) == static_cast<ssize_t>(sizeof(ids));
    // _exit keeps the child from running the parent's exit handlers or the remaining tests.
    _exit(written ? 0 : 1);
  }
  // With the parent's write end closed, read returns end of file instead of blocking if the child
  // dies before writing.
  close(pipeFds[1]);
  long theirs[4] = {};
  const ssize_t got = read(pipeFds[0], theirs, sizeof(theirs));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(theirs)));
  int same = 0;
  // Draws are compared position by position, since a generator state copied by the fork would
  // repeat the same sequence.
  for (long id : theirs) same += id == space.Draw() ? 1 : 0;
  EXPECT_EQ(same, 0);
}

// A PDU for a library session (the stream walk) carries ids of the same
// space, not the library's counters, which count one by one.
TEST(IdSpace, PdusForLibrarySessionsDrawTheirIds) {
  netsnmp_session defaults;
  fc::InitSessionDefaults(&defaults);
  long lastRequest = 0;
  long lastMessage = 0;
  int sequential = 0;
  for (int i = 0; i < 50; ++i) {
    const fc::PduHandle pdu = fc::NewPdu(SNMP_MSG_GETBULK);
    ASSERT_TRUE(pdu);
    EXPECT_GT(pdu->reqid, 0);
    EXPECT_LT(pdu->reqid, 1L << 31);
    EXPECT_GT(pdu->msgid, 0);
    EXPECT_LT(pdu->msgid, 1L << 31);
    if (pdu->reqid == lastRequest + 1) ++sequential;
    if (pdu->msgid == lastMessage + 1) ++sequential;
    lastRequest = pdu->reqid;
    lastMessage = pdu->msgid;
  }
  EXPECT_LE(sequential, 1);
}

}  // namespace
