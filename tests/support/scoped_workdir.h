#pragma once

#include <string>

namespace fc_test {

// Runs the scope inside a fresh empty temporary directory, so that a search
// relative to the working directory (./ini/ and the like) finds nothing
// another test left behind. Restores the old working directory and removes
// the directory on destruction.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

}  // namespace fc_test
