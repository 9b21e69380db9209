#pragma once

#include <string>

#include "snmp/response_reader.h"

namespace fc_test {

// A response as text: its error status, then each variable's name, type and
// value (an integer type's number, other values' bytes in hex; none for
// NULL and the exceptions), so that two readings of one answer compare.
std::string ResponseText(const fc::ResponseView& response);

}  // namespace fc_test
