#include <memory>
#include <vector>

#include "plugin/feedercabinet_provider.h"

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<feedercabinetProvider>());
  return providers;
}
