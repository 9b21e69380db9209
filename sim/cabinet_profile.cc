#include "sim/cabinet_profile.h"

#include <stdexcept>

namespace sim {
namespace {

constexpr VarType I = VarType::kInteger;
constexpr VarType G = VarType::kGauge;
constexpr VarType C = VarType::kCounter;
constexpr VarType T = VarType::kTimeTicks;
constexpr VarType S = VarType::kOctetString;

struct Cell {
  unsigned table;
  unsigned column;
  VarType type;
  const char* value;
};

// Row 4113; the comments give what the cabinet means by each column.
constexpr Cell kMapped[] = {
    // Table 1: the incoming supply and the cabinet itself.
    {1, 2, I, "1"},                      // operating state (1 normal)
    {1, 3, I, "3"},                      // number of phases
    {1, 5, S, "FDC-630/3P-R2"},          // model
    {1, 6, S, "FC63021120457"},          // serial number
    {1, 7, S, "230.4"},                  // phase voltage L1, V
    {1, 8, S, "229.8"},                  // L2
    {1, 9, S, "231.1"},                  // L3
    {1, 10, I, "399"},                   // line voltage L1-L2, V
    {1, 11, I, "398"},                   // L2-L3
    {1, 12, I, "400"},                   // L3-L1
    {1, 13, S, "112.6"},                 // phase current L1, A
    {1, 14, S, "108.3"},                 // L2
    {1, 15, S, "115.0"},                 // L3
    {1, 16, S, "6.2"},                   // neutral current, A
    {1, 17, S, "49.98"},                 // frequency, Hz
    {1, 18, S, "25.1"},                  // active power L1, kW
    {1, 19, S, "24.2"},                  // L2
    {1, 20, S, "25.9"},                  // L3
    {1, 21, S, "75.2"},                  // total active power, kW
    {1, 22, S, "5.8"},                   // reactive power L1, kvar
    {1, 23, S, "6.1"},                   // L2
    {1, 24, S, "6.4"},                   // L3
    {1, 25, S, "18.3"},                  // total reactive power, kvar
    {1, 26, S, "25.9"},                  // apparent power L1, kVA
    {1, 27, S, "24.9"},                  // L2
    {1, 28, S, "26.6"},                  // L3
    {1, 29, S, "77.4"},                  // total apparent power, kVA
    {1, 30, S, "0.97"},                  // power factor L1
    {1, 31, S, "0.97"},                  // L2
    {1, 32, S, "0.98"},                  // L3
    {1, 33, S, "0.97"},                  // total power factor
    {1, 34, C, "1843275"},               // active energy imported, kWh
    {1, 35, C, "0"},                     // active energy exported, kWh
    {1, 36, C, "402118"},                // reactive energy, kvarh
    {1, 37, S, "2.1"},                   // voltage THD L1, %
    {1, 38, S, "2.3"},                   // L2
    {1, 39, S, "1.9"},                   // L3
    {1, 40, S, "4.8"},                   // current THD L1, %
    {1, 41, S, "5.2"},                   // L2
    {1, 42, S, "4.5"},                   // L3
    {1, 43, S, "0.6"},                   // voltage unbalance, %
    {1, 44, S, "3.1"},                   // current unbalance, %
    {1, 45, S, "98.2"},                  // maximum demand this month, kW
    {1, 46, I, "31"},                    // cabinet temperature, degrees C
    {1, 47, G, "46"},                    // cabinet humidity, %
    {1, 48, S, "42.5"},                  // busbar temperature, degrees C
    {1, 49, G, "12"},                    // earth leakage current, mA
    {1, 50, I, "0"},                     // surge protector (0 healthy)
    {1, 51, S, "V2.3.07 build 20240611"},  // firmware version
    {1, 53, S, "HW rev C"},              // hardware revision
    {1, 54, T, "864000000"},             // agent up time, 1/100 s (100 days)
    {1, 55, G, "630"},                   // rated current of the incomer, A
    // installation place, longer than a record text holds
    {1, 56, S, "Substation 3, switch room B, row 2, panel 14 (incomer)"},
    {1, 57, C, "3"},                     // alarms since reset
    // Table 2: outgoing feeder 1.
    {2, 2, S, "\xe5\x87\xba\xe7\xba\xbf" "1 \xe7\x85\xa7\xe6\x98\x8e"},  // feeder name (UTF-8)
    {2, 3, I, "1"},                      // breaker closed
    {2, 7, S, "38.2"},                   // current L1, A
    {2, 8, S, "36.9"},                   // L2
    {2, 9, S, "40.1"},                   // L3
    {2, 10, S, "25.8"},                  // active power, kW
    {2, 11, S, "0.95"},                  // power factor
    {2, 12, C, "612034"},                // active energy, kWh
    {2, 13, G, "160"},                   // rated current, A
    {2, 14, C, "2"},                     // trips
    {2, 15, I, "36"},                    // terminal temperature, degrees C
    {2, 16, G, "4"},                     // earth leakage, mA
    {2, 17, S, "24.6"},                  // load, % of rated
    {2, 19, C, "1187"},                  // breaker operations
    {2, 20, T, "1800000"},               // time since last trip, 1/100 s
    // Table 3: fifteen branch circuits.
    {3, 5, S, "12.4"}, {3, 6, S, "8.7"}, {3, 7, S, "15.1"}, {3, 8, S, "3.2"},   // currents, A
    {3, 9, S, "0.0"}, {3, 10, S, "22.8"}, {3, 11, S, "9.9"}, {3, 12, S, "11.3"},
    {3, 13, S, "6.6"}, {3, 14, S, "18.0"}, {3, 15, S, "2.4"}, {3, 16, S, "7.5"},
    {3, 17, S, "13.9"}, {3, 18, S, "4.1"}, {3, 19, S, "10.2"},
    {3, 20, G, "2750"}, {3, 21, G, "1930"}, {3, 22, G, "3340"}, {3, 23, G, "705"},  // power, W
    {3, 24, G, "0"}, {3, 25, G, "5040"}, {3, 26, G, "2190"}, {3, 27, G, "2500"},
    {3, 28, G, "1460"}, {3, 29, G, "3980"}, {3, 30, G, "530"}, {3, 31, G, "1660"},
    {3, 32, G, "3070"}, {3, 33, G, "905"}, {3, 34, G, "2255"},
    {3, 35, I, "29"}, {3, 36, I, "27"}, {3, 37, I, "33"}, {3, 38, I, "25"},  // temperatures
    {3, 39, I, "22"}, {3, 40, I, "38"}, {3, 41, I, "28"}, {3, 42, I, "30"},
    {3, 43, I, "26"}, {3, 44, I, "35"}, {3, 45, I, "24"}, {3, 46, I, "27"},
    {3, 47, I, "31"}, {3, 48, I, "25"}, {3, 49, I, "-4"},  // the last one outdoors
    // Table 4: control supply, V, as the agent pads it.
    {4, 2, S, "24.1 "},
    // Table 5: active alarms.
    {5, 2, G, "0"},
};

// Columns without a field, another row, and what follows the subtree.
constexpr Cell kUnmapped[] = {
    {1, 1, I, "4113"},    // row index column
    {1, 4, S, "A"},       // cabinet section letter
    {1, 52, S, "0x5A3F"}, // hardware id, looks like a number but has no field
    {1, 58, I, "7"},      // beyond the mapped columns
    {2, 1, I, "4113"},
    {2, 4, S, "Q1"},      // breaker tag
    {2, 18, I, "2"},      // breaker type code
    {2, 21, G, "100"},
    {3, 1, I, "4113"},
    {3, 4, S, "MCB"},
    {3, 50, I, "15"},     // number of branches
    {4, 1, I, "4113"},
    {4, 3, I, "1"},
    {6, 2, I, "99"},      // a table the plug-in does not read
};

// Row 4114: the cabinet's second section, which the plug-in does not read.
constexpr Cell kSecondRow[] = {
    {1, 2, I, "2"},
    {1, 5, S, "FDC-630/3P-R2 section B"},
    {1, 7, S, "228.0"},
    {2, 2, S, "feeder 2"},
    {2, 3, I, "0"},
    {3, 5, S, "99.9"},
};

AgentVariable Variable(const Cell& cell, unsigned long row = fc::kRowIndex) {
  return AgentVariable{CabinetOid(cell.table, cell.column, row), cell.type, cell.value};
}

std::vector<MappedValue> BuildMapped() {
  std::vector<MappedValue> values;
  for (const fc::FieldEntry& field : fc::kFieldMap) {
    const Cell* found = nullptr;
    for (const Cell& cell : kMapped) {
      if (cell.table == field.table && cell.column == field.column) found = &cell;
    }
    if (found == nullptr) throw std::logic_error(std::string("no profile value for ") + field.name);
    values.push_back(MappedValue{&field, Variable(*found)});
  }
  if (values.size() != sizeof(kMapped) / sizeof(kMapped[0])) {
    throw std::logic_error("profile holds cells the map does not know");
  }
  return values;
}

}  // namespace

const char* const kCabinetRoot = ".1.3.6.1.4.1.2011.6.178.1.1.9.10";

std::string CabinetOid(unsigned table, unsigned column, unsigned long row) {
  return std::string(kCabinetRoot) + "." + std::to_string(table) + ".1." +
         std::to_string(column) + "." + std::to_string(row);
}

const std::vector<MappedValue>& CabinetMappedValues() {
  static const std::vector<MappedValue> values = BuildMapped();
  return values;
}

std::vector<AgentVariable> CabinetVariables() {
  std::vector<AgentVariable> variables;
  for (const MappedValue& value : CabinetMappedValues()) variables.push_back(value.variable);
  for (const Cell& cell : kUnmapped) variables.push_back(Variable(cell));
  for (const Cell& cell : kSecondRow) variables.push_back(Variable(cell, fc::kRowIndex + 1));
  // The next subtree of the same agent: the walk leaves the cabinet here.
  variables.push_back(AgentVariable{".1.3.6.1.4.1.2011.6.178.1.1.9.11.1.1.2.4113",
                                    VarType::kInteger, "5"});
  return variables;
}

}  // namespace sim
