#pragma once

#include <dlfcn.h>

#include <cstdlib>

namespace fc_test {

// The call that a definition of `name` in this executable hides: a
// sanitizer's interceptor when the build has one, else the C library's.
template <typename Function>
Function NextCall(const char* name, const char* interceptor) {
  void* next = dlsym(RTLD_DEFAULT, interceptor);
  if (next == nullptr) next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) std::abort();
  return reinterpret_cast<Function>(next);
}

}  // namespace fc_test
