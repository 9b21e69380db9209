#pragma once

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace fc_test {

// Collects what std::cout receives while it lives; readable at any moment,
// also from inside the code under test. Single-threaded use only.
class CoutCapture {
 public:
  CoutCapture();
  ~CoutCapture();
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // Everything so far.
  std::string Text() const { return buffer_.str(); }
  // One entry per line ended with a newline; a trailing unended part too.
  std::vector<std::string> Lines() const;
  // Text written since the last Take().
  std::string Take();

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
  std::size_t taken_ = 0;
};

// What reaches the process's standard output and error descriptors while
// it lives, from any thread and any writer.
class CapturedOutput {
 public:
  enum class Streams { kStdoutAndStderr, kStderrOnly };

  explicit CapturedOutput(Streams streams = Streams::kStdoutAndStderr);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Ends the capture (once) and returns what was written, stdout first.
  const std::string& Stop();

 private:
  Streams streams_;
  bool stopped_ = false;
  std::string out_;
};

// Standard error of the scope. Lines() keeps only the plug-in's own
// reports (prefixed "feedercabinet: " or "snmpbulkwalk"), so a note that
// the library prints once per machine cannot disturb a check.
class StderrCapture {
 public:
  // Ends the capture (once); what was written.
  const std::string& Stop() { return output_.Stop(); }
  // Each with its newline.
  std::vector<std::string> Lines();

 private:
  CapturedOutput output_{CapturedOutput::Streams::kStderrOnly};
};

}  // namespace fc_test
