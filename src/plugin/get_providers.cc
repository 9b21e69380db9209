#include <memory>
#include <vector>

#include "plugin/feedercabinet_provider.h"

// The host's entry has C linkage (a name without mangling) yet returns a C++
// type; both sides are C++, so clang's warning about C callers does not apply.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<feedercabinetProvider>());
  return providers;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
