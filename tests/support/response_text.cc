#include "support/response_text.h"

#include <cstdio>
#include <cstring>

namespace fc_test {

std::string ResponseText(const fc::ResponseView& response) {
  std::string text = "errstat " + std::to_string(response.errstat()) + ":";
  response.ForEach([&text](const fc::ResponseVariable& var) {
    text += " ";
    for (std::size_t i = 0; i < var.nameLength; ++i) text += "." + std::to_string(var.name[i]);
    char type[8];
    std::snprintf(type, sizeof(type), " %02x=", var.type);
    text += type;
    switch (var.type) {
      case ASN_INTEGER:
      case ASN_COUNTER:
      case ASN_GAUGE:
      case ASN_TIMETICKS: {
        long value = 0;
        if (var.value != nullptr && var.valueLength == sizeof(long)) {
          std::memcpy(&value, var.value, sizeof(value));
        }
        text += std::to_string(value) + "/" + std::to_string(var.valueLength);
        break;
      }
      case ASN_NULL:
      case SNMP_NOSUCHOBJECT:
      case SNMP_NOSUCHINSTANCE:
      case SNMP_ENDOFMIBVIEW:
        break;
      default:
        for (std::size_t i = 0; i < var.valueLength; ++i) {
          char hex[4];
          std::snprintf(hex, sizeof(hex), "%02x", var.value[i]);
          text += hex;
        }
    }
    return true;
  });
  return text;
}

}  // namespace fc_test
