#include "snmp/fork_safety.h"

#include <pthread.h>

#include <cstddef>
#include <mutex>

#include "base/thread_annotations.h"
#include "snmp/agent_answers.h"
#include "snmp/engine/exchange_engine.h"
#include "snmp/library_lock.h"
#include "snmp/report_lines.h"
#include "snmp/snmp_id_space.h"

namespace fc {

// Friend of the classes whose locks it holds across a fork.
class ForkHandlers {
 public:
  // The analysis cannot follow locks held from one handler into another.
  static void Prepare() NO_THREAD_SAFETY_ANALYSIS {
    LogLocks::Log().Lock();
    snmpLibraryMutex.Lock();
    for (std::size_t i = 0; i < ExchangeEngine::kEngines; ++i) ExchangeEngine::At(i).mutex_.Lock();
    IdSpace::Process().LockAll();
    AgentAnswers::Instance().mutex_.Lock();
    LogLocks::Hooked().Lock();
  }

  static void Parent() NO_THREAD_SAFETY_ANALYSIS { Release(); }

  static void Child() NO_THREAD_SAFETY_ANALYSIS {
    for (std::size_t i = 0; i < ExchangeEngine::kEngines; ++i) ExchangeEngine::At(i).AfterForkLocked();
    IdSpace::Forked();
    Release();
  }

 private:
  static void Release() NO_THREAD_SAFETY_ANALYSIS {
    LogLocks::Hooked().Unlock();
    AgentAnswers::Instance().mutex_.Unlock();
    IdSpace::Process().UnlockAll();
    for (std::size_t i = ExchangeEngine::kEngines; i-- > 0;) ExchangeEngine::At(i).mutex_.Unlock();
    snmpLibraryMutex.Unlock();
    LogLocks::Log().Unlock();
  }
};

void RegisterForkHandlers() {
  // Safe under any lock of the client: until the handlers are in glibc's
  // list, no fork runs them.
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(&ForkHandlers::Prepare, &ForkHandlers::Parent, &ForkHandlers::Child);
  });
}

}  // namespace fc
