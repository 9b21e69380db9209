#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/snmpd_agent.h"

namespace fc_test {

// Numeric text of an identifier: ".1.3.6...".
std::string OidText(const std::vector<unsigned long>& name);

// A value for every mapped field, in the mix of types a cabinet uses, and
// the record they must give: `generation` changes every value. `keep`
// selects the fields that are served (all by default).
struct CabinetValues {
  std::vector<sim::AgentVariable> variables;
  std::vector<unsigned char> record;  // 739 bytes; data id and time stamp zero
};
CabinetValues MappedValues(int generation,
                           const std::function<bool(std::size_t)>& keep = nullptr);

// Lays `values` over `record` where they were served.
void Overlay(std::vector<unsigned char>& record, int generation,
             const std::function<bool(std::size_t)>& keep);

// Variables of the walked subtree and next to it that have no field: other
// columns, another row, another table, a neighbouring subtree.
std::vector<sim::AgentVariable> UnmappedVariables();

// `record` with `dataId` in its first 4 bytes and without the time stamp.
std::vector<unsigned char> Expect(std::vector<unsigned char> record, uint32_t dataId);
std::vector<unsigned char> Untimed(std::vector<unsigned char> record);

}  // namespace fc_test
