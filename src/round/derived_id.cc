/*
 * Replaces two characters, each behind its own length check: "0123456789" becomes "0126456719",
 * while "01234" becomes "01264".
 */
#include "round/derived_id.h"

namespace fc {

std::string DerivedId(const std::string& signalId) {
  std::string derived = signalId;
  if (derived.size() > 3) derived[3] = '6';
  if (derived.size() > 8) derived[8] = '1';
  return derived;
}

}  // namespace fc
