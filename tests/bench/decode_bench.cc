// Decoding cost per walk: the mapped variables of one cabinet, as the
// library hands them over, looked up and stored into a record.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "record/decode.h"
#include "record/feedercabinet_data.h"
#include "record/field_map.h"
#include "sim/cabinet_profile.h"

namespace {

// Each pass takes one dot and the number after it, so ".1.3.6" gives 1, 3, 6. A name without the
// leading dot never enters the loop and is rejected by the check for leftover text.
std::vector<oid> ParseOid(const std::string& text) {
  std::vector<oid> name;
  const char* p = text.c_str();
  while (*p == '.') {
    char* end = nullptr;
    name.push_back(std::strtoul(p + 1, &end, 10));
    p = end;
  }
  if (*p != '\0') throw std::invalid_argument("not a numeric identifier: " + text);
  return name;
}

struct VarListFreer {
  void operator()(netsnmp_variable_list* list) const { snmp_free_varbind(list); }
};
using VarList = std::unique_ptr<netsnmp_variable_list, VarListFreer>;

// The variable list a walk's responses carry for the 116 mapped fields,
// typed as the simulated cabinet serves them.
u_char AsnType(sim::VarType type) {
  switch (type) {
    case sim::VarType::kInteger: return ASN_INTEGER;
    case sim::VarType::kGauge: return ASN_GAUGE;
    case sim::VarType::kCounter: return ASN_COUNTER;
    case sim::VarType::kTimeTicks: return ASN_TIMETICKS;
    case sim::VarType::kOctetString: break;
  }
  return ASN_OCTET_STR;
}

// Builds the list once, before timing starts. Strings keep their own length, while numbers are
// passed as a whole long whatever their ASN type.
VarList MappedVariableList() {
  VarList list;
  for (const sim::MappedValue& mapped : sim::CabinetMappedValues()) {
    const sim::AgentVariable& var = mapped.variable;
    const std::vector<oid> name = ParseOid(var.oid);
    const u_char type = AsnType(var.type);
    // Numbers travel as the library's native long.
    const long number = type == ASN_OCTET_STR ? 0
                        : type == ASN_INTEGER ? std::stol(var.value)
                                              : static_cast<long>(std::stoul(var.value));
    const void* value = type == ASN_OCTET_STR ? static_cast<const void*>(var.value.data()) : &number;
    const std::size_t length = type == ASN_OCTET_STR ? var.value.size() : sizeof(number);
    // The library appends through a plain head pointer and sets it for the first variable, so
    // ownership leaves the handle for the call.
    netsnmp_variable_list* head = list.release();
    const netsnmp_variable_list* added =
        snmp_varlist_add_variable(&head, name.data(), name.size(), type, value, length);
    // Taken back before the failure check, so that a throw still frees the variables built so far.
    list.reset(head);
    if (added == nullptr) throw std::runtime_error("cannot build variable " + var.oid);
  }
  return list;
}

// Times lookup and storing only: the list, the root length and the zeroed record are prepared
// outside the loop, and every pass overwrites the same record.
void BM_DecodeMappedWalk(benchmark::State& state) {
  const VarList list = MappedVariableList();
  const std::size_t rootLen = ParseOid(sim::kCabinetRoot).size();
  feedercabinet_Data_t record;
  std::memset(&record, 0, sizeof(record));
  std::size_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (const netsnmp_variable_list* var = list.get(); var != nullptr; var = var->next_variable) {
      // The lookup takes the part of the name below the root. The subtraction is unsigned, so it
      // relies on every name being at least as long as the root, as a mapped variable of the
      // cabinet is.
      const fc::FieldEntry* entry = fc::FindField(var->name + rootLen, var->name_length - rootLen);
      if (entry != nullptr && fc::ApplyField(*entry, var->type, var->val.string, var->val_len, record)) {
        ++stored;
      }
    }
    // Nothing reads the record afterwards; these two calls make the compiler treat it as used, so
    // the stores stay in the measured work.
    benchmark::DoNotOptimize(&record);
    benchmark::ClobberMemory();
  }
  // The count restarts with each pass, so this checks the last one: a field that was not found or
  // not stored would make the timing look better than it is.
  if (stored != fc::kFieldCount) state.SkipWithError("not every mapped variable was stored");
  // One item is one field, so the reported rate is fields per second, not walks.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fc::kFieldCount));
}
BENCHMARK(BM_DecodeMappedWalk);

// Numbers as cabinets send them in text.
void BM_DecodeFloatText(benchmark::State& state) {
  // The mix covers plain decimals, leading and trailing blanks, an integer, an exponent and a text
  // that must be refused, so the failing path is timed too.
  static const std::vector<std::string> kTexts = {"230.4", "49.98", " 0.97", "1843275",
                                                  "-12.5e-1 ", "V2.3.07"};
  std::size_t decoded = 0;
  for (auto _ : state) {
    decoded = 0;
    for (const std::string& text : kTexts) {
      const auto value = fc::DecodeFloat(fc::asn::kOctetString, text.data(), text.size());
      benchmark::DoNotOptimize(value);
      // Adds 1 for a number and 0 for a refusal, which makes 5 of the 6 texts per pass.
      decoded += value.has_value();
    }
  }
  // The last text is no number.
  if (decoded != kTexts.size() - 1) state.SkipWithError("unexpected decoding results");
  // Refused texts count as items as well, since decoding them costs time.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTexts.size()));
}
BENCHMARK(BM_DecodeFloatText);

}  // namespace

BENCHMARK_MAIN();
