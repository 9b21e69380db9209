#pragma once

#include <mutex>
#include <string>

// A text that one thread may replace while another copies it: every copy
// is a whole value, never half of an old one and half of a new one. The host
// keeps the members it may change at any time (a device's address) in it.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText& other) : text_(other.Get()) {}
  SharedText& operator=(const SharedText& other) { return *this = other.Get(); }
  SharedText& operator=(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.swap(text);
    return *this;
  }

  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  operator std::string() const { return Get(); }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;  // guarded by mutex_
};
