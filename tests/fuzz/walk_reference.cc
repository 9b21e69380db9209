/*
 * Replays parsed answers through the walk rules without a device, giving for each cycle the names
 * its requests must ask from and the record it must commit, if one. ReferenceWalks starts a cycle
 * on a copy of the last committed record and hands Take one answer at a time; Take moves the
 * position and fills the copy until it reports how the walk ended. Field lookup and decoding are
 * the record code's own FindField and ApplyField, so what is computed apart is the order check,
 * the ends and the commit.
 */
#include "walk_reference.h"

#include <algorithm>

#include "record/field_map.h"

namespace fc_fuzz {
namespace {

const Name kRoot{1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10};
constexpr std::size_t kMaxNameLength = 128;

enum class End { kClean, kAbandoned };

bool IsException(u_char type) { return type == 0x80 || type == 0x81 || type == 0x82; }

// Lexicographic by sub-identifier; a proper prefix comes first.
bool Follows(const netsnmp_variable_list& var, const Name& last) {
  return std::lexicographical_compare(last.begin(), last.end(), var.name,
                                      var.name + var.name_length);
}

bool InSubtree(const netsnmp_variable_list& var) {
  return var.name_length >= kRoot.size() && std::equal(kRoot.begin(), kRoot.end(), var.name);
}

// How one answer leaves the walk; nothing while the walk goes on.
std::optional<End> Take(const netsnmp_pdu& answer, Name& last, feedercabinet_Data_t& record,
                        bool& stored) {
  if (answer.errstat != 0 || answer.variables == nullptr) return End::kAbandoned;
  for (const netsnmp_variable_list* var = answer.variables; var != nullptr;
       var = var->next_variable) {
    if (var->name == nullptr || var->name_length == 0 || var->name_length > kMaxNameLength) {
      return End::kAbandoned;
    }
    // Tested before the order: an exception may carry the asked name itself, which would otherwise
    // count as not advancing.
    if (IsException(var->type)) return End::kClean;
    if (!Follows(*var, last)) return End::kAbandoned;
    if (!InSubtree(*var)) return End::kClean;
    // The position moves even when no field takes the value, so the next request asks past a
    // skipped name.
    last.assign(var->name, var->name + var->name_length);
    const fc::FieldEntry* entry =
        fc::FindField(var->name + kRoot.size(), var->name_length - kRoot.size());
    if (entry != nullptr && fc::ApplyField(*entry, var->type, var->val.string, var->val_len, record)) {
      stored = true;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ReferenceCycle> ReferenceWalks(const std::vector<const netsnmp_pdu*>& answers,
                                           const feedercabinet_Data_t& start, uint32_t dataId) {
  std::vector<ReferenceCycle> cycles;
  feedercabinet_Data_t current = start;
  std::size_t next = 0;
  while (next < answers.size()) {
    ReferenceCycle cycle;
    feedercabinet_Data_t record = current;
    record.data_id = dataId;
    Name last = kRoot;
    bool stored = false;
    std::optional<End> end;
    while (!end) {
      cycle.requests.push_back(last);
      // With the answers used up, the request is still recorded and then abandons the cycle.
      end = next < answers.size() ? Take(*answers[next++], last, record, stored) : End::kAbandoned;
    }
    // A clean end that stored nothing commits nothing.
    if (*end == End::kClean && stored) {
      cycle.commit = record;
      current = record;
    }
    cycles.push_back(std::move(cycle));
  }
  return cycles;
}

}  // namespace fc_fuzz
