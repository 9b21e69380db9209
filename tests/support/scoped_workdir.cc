/*
 * Moves the process into a fresh temporary directory, and at the end returns to the previous one
 * and deletes it.
 */
#include "support/scoped_workdir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fc_test {

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path().string()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fc-workdir-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fc_test
