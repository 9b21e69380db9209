/*
 * Checks that a bounded read returns a regular file's exact bytes up to and including the cap, and
 * throws a one-line reason for anything else. Each test works in its own temporary directory, so
 * the relative names meet no other files.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "model/bounded_file.h"
#include "support/scoped_workdir.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ErrorOf(const std::string& path, std::size_t cap = fc::kMaxInputFileBytes) {
  try {
    fc::ReadBoundedFile(path, cap);
  } catch (const fc::FileReadError& error) {
    return error.what();
  }
  return "no error";
}

TEST(BoundedFile, ReadsARegularFileWholeUpToTheCap) {
  fc_test::ScopedWorkDir dir;
  // The explicit length of 4 keeps the zero byte, which would otherwise end the literal after "a".
  const std::string bytes = std::string("a\0b\n", 4) + std::string(5000, 'x');
  Write("f", bytes);
  EXPECT_EQ(fc::ReadBoundedFile("f"), bytes);
  EXPECT_EQ(fc::ReadBoundedFile("f", bytes.size()), bytes);
  Write("empty", "");
  EXPECT_EQ(fc::ReadBoundedFile("empty"), "");
}

TEST(BoundedFile, RefusesWhatIsNoRegularFileOrTooLargeWithoutBlocking) {
  fc_test::ScopedWorkDir dir;
  // Nobody writes to this fifo, so a plain blocking open for reading would hang; the time limit
  // below guards against that.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("dir");
  Write("big", std::string(101, 'x'));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf("fifo"), "fifo: not a regular file");
  EXPECT_EQ(ErrorOf("/dev/zero"), "/dev/zero: not a regular file");
  EXPECT_EQ(ErrorOf("dir"), "dir: not a regular file");
  EXPECT_EQ(ErrorOf("big", 100), "big: larger than 100 bytes");
  EXPECT_EQ(ErrorOf("missing"), "missing: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
