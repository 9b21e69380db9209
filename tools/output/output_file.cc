/*
 * Writes and flushes each block under one lock, so threads do not interleave, and failed_ limits
 * the error message to one.
 */
#include "output/output_file.h"

#include <iostream>

namespace fchost {

void OutputFile::Write(const char* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_->write(data, static_cast<std::streamsize>(length));
  stream_->flush();
  if (!*stream_ && !failed_) {
    failed_ = true;
    std::cerr << "fchost: cannot write the " << what_ << " file" << std::endl;
  }
}

}  // namespace fchost
