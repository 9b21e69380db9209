#pragma once

#include "base/mutex.h"
#include "base/thread_annotations.h"

// Counts the calls that are inside one device, so that its destruction can
// refuse new ones and wait for those already in. Thread-safe.
class CallGate {
 public:
  // Counts a call in; false, with nothing counted, once closed, unless the
  // call is `nested` in one already counted (which destruction waits for
  // anyway).
  bool Enter(bool nested) REQUIRES(!mutex_);
  void Leave() REQUIRES(!mutex_);
  // Lets no further call in that is not nested.
  void Close() REQUIRES(!mutex_);
  bool Closed() const REQUIRES(!mutex_);
  // Returns once no call is inside.
  void Drain() REQUIRES(!mutex_);

 private:
  mutable fc::Mutex mutex_;
  fc::CondVar changed_;
  int inside_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};
