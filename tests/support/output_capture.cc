/*
 * Collects output in two ways: by swapping the buffer behind std::cout, which sees only what goes
 * through that stream, and by gtest's capture of the descriptors, whose text is kept for later
 * calls.
 */
#include "support/output_capture.h"

#include <iostream>

#include <gtest/gtest.h>

namespace fc_test {

CoutCapture::CoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}

CoutCapture::~CoutCapture() { std::cout.rdbuf(saved_); }

std::vector<std::string> CoutCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(buffer_.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CoutCapture::Take() {
  const std::string all = buffer_.str();
  // With 10 characters taken before and 15 in the buffer now, this returns the last 5; the buffer
  // itself stays whole for Text() and Lines().
  std::string fresh = all.substr(taken_);
  taken_ = all.size();
  return fresh;
}

CapturedOutput::CapturedOutput(Streams streams) : streams_(streams) {
  if (streams_ == Streams::kStdoutAndStderr) testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}

CapturedOutput::~CapturedOutput() { Stop(); }

const std::string& CapturedOutput::Stop() {
  if (!stopped_) {
    // Lets the destructor follow an explicit Stop(): gtest hands out each capture only once.
    stopped_ = true;
    if (streams_ == Streams::kStdoutAndStderr) out_ = testing::internal::GetCapturedStdout();
    out_ += testing::internal::GetCapturedStderr();
  }
  return out_;
}

std::vector<std::string> StderrCapture::Lines() {
  const std::string& text = Stop();
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t newline = text.find('\n', begin);
    // An unended last line runs to the end of the text.
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    const std::string line = text.substr(begin, end - begin);  // with its newline, if any
    if (line.rfind("feedercabinet: ", 0) == 0 || line.rfind("snmpbulkwalk", 0) == 0) {
      lines.push_back(line);
    }
    begin = end;
  }
  return lines;
}

}  // namespace fc_test
