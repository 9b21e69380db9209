#include "snmp/snmp_v3_user.h"
#include "snmp/library_lock.h"

#include <net-snmp/library/lcd_time.h>

#include <unordered_set>

namespace fc {
namespace {

// The users that sessions own; any other user in the library's table is a
// leftover, which the next session of its engine and name replaces.
std::unordered_set<const usmUser*>& OwnedUsers() REQUIRES(snmpLibraryMutex) {
  static std::unordered_set<const usmUser*> owned;
  return owned;
}

thread_local UsmSessionUser* installed = nullptr;

u_char* Bytes(std::string& text) { return reinterpret_cast<u_char*>(text.data()); }

// Takes whatever stands in the table for `engineId` and `name` out of it,
// unless it is `keep`; frees it unless a session owns it.
void Unlink(std::string& engineId, const char* name, const usmUser* keep)
    REQUIRES(snmpLibraryMutex) {
  usmUser* standing = usm_get_user(Bytes(engineId), engineId.size(), name);
  if (standing == nullptr || standing == keep) return;
  usm_remove_user(standing);
  if (OwnedUsers().count(standing) == 0) usm_free_user(standing);
}

}  // namespace

// Its owners destroy it under the lock.
UsmSessionUser::~UsmSessionUser() NO_THREAD_SAFETY_ANALYSIS {
  if (installed == this) installed = nullptr;
  if (user_ == nullptr) return;
  OwnedUsers().erase(user_);
  if (usm_get_user(Bytes(engineId_), engineId_.size(), user_->name) == user_) {
    usm_remove_user(user_);
  }
  usm_free_user(user_);
}

bool UsmSessionUser::KnowsEngine() {
  if (!engineId_.empty()) return true;
  if (session_->securityEngineIDLen == 0) return false;
  engineId_.assign(reinterpret_cast<const char*>(session_->securityEngineID),
                   session_->securityEngineIDLen);
  return true;
}

bool UsmSessionUser::CreateUser() {
  if (user_ != nullptr) return true;
  if (!KnowsEngine() || session_->securityName == nullptr) return false;
  // The library would keep an earlier user of the same engine and name
  // rather than make one from this session's keys.
  Unlink(engineId_, session_->securityName, nullptr);
  if (usm_create_user_from_session(session_) != SNMPERR_SUCCESS) return false;
  user_ = usm_get_user(Bytes(engineId_), engineId_.size(), session_->securityName);
  if (user_ == nullptr) return false;
  OwnedUsers().insert(user_);
  return true;
}

void UsmSessionUser::Install() {
  if (!KnowsEngine()) return;
  if (user_ != nullptr &&
      usm_get_user(Bytes(engineId_), engineId_.size(), user_->name) != user_) {
    Unlink(engineId_, user_->name, user_);
    usm_add_user(user_);
  }
  // A clock that this session has not learnt yet is none, whatever another
  // session of the same engine id (a cloned agent) left in the table: the
  // agent's first answer then says its own, and the request goes again.
  if (!clockKnown_) {
    boots_ = 0;
    time_ = 0;
    received_ = 0;
    authenticated_ = 0;
  }
  if (search_enginetime_list(Bytes(engineId_), engineId_.size()) == nullptr) {
    set_enginetime(Bytes(engineId_), engineId_.size(), boots_, time_, authenticated_);
  }
  Enginetime clock = search_enginetime_list(Bytes(engineId_), engineId_.size());
  if (clock == nullptr) return;
  clockInstalled_ = true;
  clock->engineBoot = boots_;
  clock->engineTime = time_;
  clock->lastReceivedEngineTime = received_;
  clock->authenticatedFlag = authenticated_;
}

void UsmSessionUser::ForgetClock() {
  clockKnown_ = false;
  Install();
}

UsmClock UsmSessionUser::Clock() const {
  if (!clockKnown_ || engineId_.empty()) return {};
  return {engineId_, boots_, time_, received_, authenticated_};
}

void UsmSessionUser::Adopt(const UsmClock& clock) {
  if (!KnowsEngine() || clock.engineId.empty() || clock.engineId != engineId_) return;
  boots_ = clock.boots;
  time_ = clock.time;
  received_ = clock.received;
  authenticated_ = clock.authenticated;
  clockKnown_ = true;
  Install();
}

void UsmSessionUser::Save() {
  // Only what this session put there and the library changed since: before
  // that, the table's clock of the engine id is another session's.
  if (!KnowsEngine() || !clockInstalled_) return;
  const Enginetime clock = search_enginetime_list(Bytes(engineId_), engineId_.size());
  if (clock == nullptr) return;
  boots_ = clock->engineBoot;
  time_ = clock->engineTime;
  received_ = clock->lastReceivedEngineTime;
  authenticated_ = clock->authenticatedFlag;
  clockKnown_ = true;
}

UsmSessionUser* InstalledUser() { return installed; }
void SetInstalledUser(UsmSessionUser* user) { installed = user; }

}  // namespace fc
