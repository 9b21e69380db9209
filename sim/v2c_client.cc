/*
 * Encodes one SNMPv2c get or set by hand, sends it over a loopback UDP socket and picks the
 * matching response out of what comes back. V2cExchange drives the rest: V2cMessage builds the
 * request, with NumericOid checking the identifier, and V2cResponseStatus judges each datagram
 * until one fits or time runs out. The request id ties the two halves together. A malformed
 * identifier throws, while socket failures and silence come back as nullopt.
 */
#include "sim/v2c_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/owned_fd.h"
#include "sim/ber.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::vector<uint32_t> NumericOid(const std::string& text) {
  std::vector<uint32_t> parts;
  std::size_t pos = (!text.empty() && text[0] == '.') ? 1 : 0;
  // `<=` gives the text after a last dot its own turn: "1.3." reaches pos 4, yields an empty part
  // and is refused, as is an empty text.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('.', pos), text.size());
    const std::string part = text.substr(pos, end - pos);
    // The ten-character limit comes before std::stoull, so the conversion cannot overflow;
    // 4294967295 passes and 4294967296 is refused.
    if (part.empty() || part.size() > 10 ||
        part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(part) > 0xffffffffULL) {
      throw std::invalid_argument("not a numeric object identifier: " + text);
    }
    parts.push_back(static_cast<uint32_t>(std::stoull(part)));
    pos = end + 1;
  }
  if (parts.size() < 2 || parts.size() > 128) {
    throw std::invalid_argument("object identifier of bad length: " + text);
  }
  return parts;
}

std::string V2cMessage(const std::string& community, const std::string& oid,
                       const std::optional<std::string>& value, uint32_t requestId) {
  // An empty string is still a set, of a zero-length value; only nullopt makes a get.
  const std::string binding =
      BerTlv(kBerSequence, BerOid(NumericOid(oid)) +
                               (value ? BerOctets(*value) : BerTlv(kBerNull, "")));
  const std::string pdu =
      BerTlv(value ? kBerSetRequest : kBerGetRequest,
             BerInteger(requestId) + BerInteger(0) + BerInteger(0) + BerTlv(kBerSequence, binding));
  return BerTlv(kBerSequence, BerInteger(1) + BerOctets(community) + pdu);
}

std::optional<long> V2cResponseStatus(const std::string& bytes, const std::string& community,
                                      uint32_t requestId) {
  BerReader top(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const auto message = top.Next();
  if (!message || message->tag != kBerSequence) return std::nullopt;
  BerReader fields(*message);
  const auto version = fields.Next();
  const auto name = fields.Next();
  const auto pdu = fields.Next();
  // A version that does not decode as an integer compares unequal to 1, so it is refused too.
  if (!version || BerIntegerValue(*version) != 1 || !name || name->tag != kBerOctetString ||
      std::string(reinterpret_cast<const char*>(name->content), name->length) != community ||
      !pdu || pdu->tag != kBerResponse) {
    return std::nullopt;
  }
  BerReader inner(*pdu);
  const auto id = inner.Next();
  const auto status = inner.Next();
  if (!id || BerIntegerValue(*id) != static_cast<long long>(requestId) || !status) {
    return std::nullopt;
  }
  const auto value = BerIntegerValue(*status);
  if (!value) return std::nullopt;
  return static_cast<long>(*value);
}

std::optional<long> V2cExchange(uint16_t loopbackPort, const std::string& community,
                                const std::string& oid, const std::optional<std::string>& value,
                                long timeoutUs) {
  std::random_device random;
  // Masked to 31 bits so that the id stays non-negative as a signed 32-bit INTEGER.
  const uint32_t requestId = random() & 0x7fffffff;
  const std::string request = V2cMessage(community, oid, value, requestId);
  const fc::OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(loopbackPort);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting the UDP socket limits reads to this peer and lets a refused port show up as a read
  // error.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 ||
      ::write(socket.get(), request.data(), request.size()) !=
          static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return std::nullopt;
    pollfd ready{socket.get(), POLLIN, 0};
    // `left` is cut to whole milliseconds, so 0.4 ms gives 0; adding 1 sleeps instead of spinning.
    // Timeouts and interrupted polls return to the deadline check.
    if (::poll(&ready, 1, static_cast<int>(left) + 1) <= 0) continue;
    std::string answer(65535, '\0');
    const ssize_t got = ::read(socket.get(), answer.data(), answer.size());
    if (got < 0) return std::nullopt;  // refused: nothing listens
    answer.resize(static_cast<std::size_t>(got));
    // Status 0 is also an engaged optional and ends the wait; an unrelated datagram does not.
    if (const auto status = V2cResponseStatus(answer, community, requestId)) return status;
  }
}

}  // namespace sim
