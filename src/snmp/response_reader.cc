/*
 * Reads an SNMPv1 or SNMPv2c Response where it lies, as nested tag-length-value fields, copying
 * neither the community nor string values out of the caller's buffer. Read descends from message
 * to PDU to binding list, narrowing the end pointer at each level so that no field can reach past
 * its parent, and checks every binding before it returns a response. ForEach later decodes the
 * same bytes again with the same Binding helper, so the buffer must stay alive and unchanged while
 * the response is in use. ResponseView gives callers one way to visit variables, whether they come
 * from a library PDU or from such a response.
 */
#include "snmp/response_reader.h"

#include <cstdint>

namespace fc {
namespace {

// The longest name accepted, in arcs; every array handed to Name is this long.
constexpr std::size_t kMaxNameLength = 128;

// One TLV of `tag` at `*at`, within `end`: its content, and `*at` past it.
// Only definite lengths in their shortest form.
bool Take(const unsigned char*& at, const unsigned char* end, unsigned char tag,
          const unsigned char** content, std::size_t* length) {
  // Each failure returns before `at` is moved, so a refused field leaves the caller's position as
  // it was.
  if (end - at < 2 || at[0] != tag) return false;
  const unsigned char* p = at + 2;
  std::size_t size = at[1];
  // Up to 127 the length byte is the size itself. 0x81 must carry at least 128 and 0x82 a nonzero
  // high byte: 82 01 2C is 300, while 81 05 is refused as too long a form.
  if (size == 0x81) {
    if (end - p < 1 || p[0] < 0x80) return false;
    size = p[0];
    p += 1;
  } else if (size == 0x82) {
    if (end - p < 2 || p[0] == 0) return false;
    size = (static_cast<std::size_t>(p[0]) << 8) | p[1];
    p += 2;
  } else if (size >= 0x80) {
    return false;
  }
  // Compares sizes rather than forming `p + size`, which could point beyond the buffer.
  if (static_cast<std::size_t>(end - p) < size) return false;
  *content = p;
  *length = size;
  at = p + size;
  return true;
}

// An INTEGER's content of 1 to 4 bytes, sign-extended.
bool Signed(const unsigned char* content, std::size_t length, long* value) {
  if (length < 1 || length > 4) return false;
  // Starting from all ones keeps the upper bits set as bytes shift in: FF 38 becomes -200.
  unsigned long result = (content[0] & 0x80) ? ~0ul : 0;
  for (std::size_t i = 0; i < length; ++i) result = (result << 8) | content[i];
  *value = static_cast<long>(result);
  return true;
}

bool TakeInteger(const unsigned char*& at, const unsigned char* end, long* value) {
  const unsigned char* content = nullptr;
  std::size_t length = 0;
  return Take(at, end, ASN_INTEGER, &content, &length) && Signed(content, length, value);
}

// An unsigned 32-bit value's content: non-negative as written.
bool Unsigned(const unsigned char* content, std::size_t length, long* value) {
  if (length < 1 || length > 5) return false;
  // A fifth byte is allowed just as a leading zero, so 00 FF FF FF FF is 4294967295, while four
  // bytes starting with FF would be negative and are refused.
  if (length == 5 ? content[0] != 0 : (content[0] & 0x80) != 0) return false;
  unsigned long result = 0;
  for (std::size_t i = 0; i < length; ++i) result = (result << 8) | content[i];
  *value = static_cast<long>(result);
  return true;
}

// A name's content into `name` (at least kMaxNameLength); its length, or 0.
std::size_t Name(const unsigned char* content, std::size_t length, oid* name) {
  std::size_t count = 0;
  const unsigned char* p = content;
  const unsigned char* end = content + length;
  if (p == end) return 0;
  while (p != end) {
    if (*p == 0x80) return 0;  // not the shortest form
    std::uint64_t value = 0;
    std::size_t bytes = 0;
    for (;;) {
      // Refuses an arc whose last byte still announces another. Five bytes carry 35 bits, hence
      // the 64-bit `value` and the range check after the loop.
      if (p == end || ++bytes > 5) return 0;
      const unsigned char byte = *p++;
      value = (value << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) break;
    }
    if (value > 0xffffffffu) return 0;
    // The first encoded number holds two arcs: 43 gives 1 and 3, 120 gives 2 and 40.
    if (count == 0) {
      // The first two, as the library splits them.
      name[0] = value < 40 ? 0 : value < 80 ? 1 : 2;
      name[1] = static_cast<oid>(value - 40 * name[0]);
      count = 2;
    } else {
      // Tested before the write, so a name of exactly kMaxNameLength arcs still fits.
      if (count == kMaxNameLength) return 0;
      name[count++] = static_cast<oid>(value);
    }
  }
  return count;
}

// One binding at `at`: its name into `name`, its value into `*variable`
// (an integer into `*integer`), `at` past it.
bool Binding(const unsigned char*& at, const unsigned char* end, oid* name, long* integer,
             ResponseVariable* variable) {
  const unsigned char* content = nullptr;
  std::size_t length = 0;
  if (!Take(at, end, ASN_SEQUENCE | ASN_CONSTRUCTOR, &content, &length)) return false;
  const unsigned char* p = content;
  const unsigned char* stop = content + length;
  const unsigned char* nameBytes = nullptr;
  std::size_t nameSize = 0;
  if (!Take(p, stop, ASN_OBJECT_ID, &nameBytes, &nameSize)) return false;
  const std::size_t nameLength = Name(nameBytes, nameSize, name);
  if (nameLength == 0 || stop - p < 1) return false;
  const u_char type = *p;
  const unsigned char* value = nullptr;
  std::size_t valueSize = 0;
  // The tag was just read from this place, so Take can fail here on the length alone; bytes left
  // after the value also refuse the binding.
  if (!Take(p, stop, type, &value, &valueSize) || p != stop) return false;
  *variable = ResponseVariable{name, nameLength, type, nullptr, 0};
  switch (type) {
    case ASN_INTEGER:
      if (!Signed(value, valueSize, integer)) return false;
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      if (!Unsigned(value, valueSize, integer)) return false;
      break;
    // A string's value points into the message and is not null-terminated.
    case ASN_OCTET_STR:
      variable->value = value;
      variable->valueLength = valueSize;
      return true;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      return valueSize == 0;
    // A value of another type, such as an object identifier, makes Read decline the whole message.
    default:
      return false;
  }
  // Integers are presented as the library stores them, as a `long` with its size, whatever their
  // encoded length. The pointer is to the caller's variable, which the next binding overwrites.
  variable->value = reinterpret_cast<const u_char*>(integer);
  variable->valueLength = sizeof(long);
  return true;
}

}  // namespace

std::optional<InPlaceResponse> InPlaceResponse::Read(const unsigned char* bytes,
                                                     std::size_t length) {
  if (bytes == nullptr) return std::nullopt;
  const unsigned char* at = bytes;
  const unsigned char* end = bytes + length;
  const unsigned char* message = nullptr;
  std::size_t messageLength = 0;
  if (!Take(at, end, ASN_SEQUENCE | ASN_CONSTRUCTOR, &message, &messageLength) || at != end) {
    return std::nullopt;
  }
  InPlaceResponse response;
  at = message;
  end = message + messageLength;
  if (!TakeInteger(at, end, &response.version_)) return std::nullopt;
  if (response.version_ != SNMP_VERSION_1 && response.version_ != SNMP_VERSION_2c) {
    return std::nullopt;
  }
  if (!Take(at, end, ASN_OCTET_STR, &response.community_, &response.communityLength_)) {
    return std::nullopt;
  }
  const unsigned char* pdu = nullptr;
  std::size_t pduLength = 0;
  if (at == end || *at != SNMP_MSG_RESPONSE) return std::nullopt;
  if (!Take(at, end, SNMP_MSG_RESPONSE, &pdu, &pduLength) || at != end) return std::nullopt;
  response.command_ = SNMP_MSG_RESPONSE;
  at = pdu;
  end = pdu + pduLength;
  if (!TakeInteger(at, end, &response.requestId_) || !TakeInteger(at, end, &response.errstat_) ||
      !TakeInteger(at, end, &response.errindex_)) {
    return std::nullopt;
  }
  const unsigned char* list = nullptr;
  std::size_t listLength = 0;
  if (!Take(at, end, ASN_SEQUENCE | ASN_CONSTRUCTOR, &list, &listLength) || at != end) {
    return std::nullopt;
  }
  // Every binding read once now, so that a fault anywhere declines the whole.
  oid name[kMaxNameLength];
  long integer = 0;
  ResponseVariable variable{};
  // An empty list passes: the loop does not run and the response has no variables.
  for (const unsigned char* p = list; p != list + listLength;) {
    if (!Binding(p, list + listLength, name, &integer, &variable)) return std::nullopt;
  }
  response.bindings_ = list;
  response.bindingsEnd_ = list + listLength;
  return response;
}

// The name and any integer value live in this call's locals, so a visitor must copy what it wants
// to keep. Returning false from `visit` ends the walk.
void InPlaceResponse::ForEach(const std::function<bool(const ResponseVariable&)>& visit) const {
  oid name[kMaxNameLength];
  long integer = 0;
  ResponseVariable variable{};
  for (const unsigned char* p = bindings_; p != bindingsEnd_;) {
    if (!Binding(p, bindingsEnd_, name, &integer, &variable) || !visit(variable)) return;
  }
}

// One of the two pointers must be set: with no PDU, `inPlace_` is used without a check.
long ResponseView::errstat() const { return pdu_ != nullptr ? pdu_->errstat : inPlace_->errstat(); }

bool ResponseView::HasVariables() const {
  return pdu_ != nullptr ? pdu_->variables != nullptr : inPlace_->HasVariables();
}

void ResponseView::ForEach(const std::function<bool(const ResponseVariable&)>& visit) const {
  if (inPlace_ != nullptr) {
    inPlace_->ForEach(visit);
    return;
  }
  for (const netsnmp_variable_list* var = pdu_->variables; var != nullptr;
       var = var->next_variable) {
    // `val` is a union of pointers, so `string` gives the address of an integer value too.
    if (!visit(ResponseVariable{var->name, var->name_length, var->type, var->val.string,
                                var->val_len})) {
      return;
    }
  }
}

}  // namespace fc
