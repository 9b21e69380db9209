// What fchost reads from an agent's datagram, and the SNMPv2c messages of
// the simulated cabinet's own client and of the port probe, as a table of
// bytes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/answer_summary.h"
#include "wire/port_probe.h"
#include "sim/ber.h"
#include "sim/v2c_client.h"

namespace {

using namespace sim;

// Takes ints so that bytes above 0x7f need no cast at the call, and keeps zero bytes, which a
// plain string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// `value` must already be a whole encoded element, tag and length included; only the OID is
// encoded here.
std::string Binding(const std::string& oid, const std::string& value) {
  return BerTlv(kBerSequence, BerOid(NumericOid(oid)) + value);
}

// The request id is fixed at 7 and the error index at 0. The messageId check further down relies
// on that 7, so the two change together.
std::string V2c(uint8_t pduTag, long status, const std::vector<std::string>& bindings) {
  std::string list;
  for (const std::string& binding : bindings) list += binding;
  const std::string pdu = BerTlv(pduTag, BerInteger(7) + BerInteger(status) + BerInteger(0) +
                                             BerTlv(kBerSequence, list));
  return BerTlv(kBerSequence, BerInteger(1) + BerOctets("Vantor57") + pdu);
}

// An SNMPv3 message with msgFlags `flags` carrying `pdu` (encrypted bytes
// when the privacy flag is set).
std::string V3(int flags, const std::string& pdu) {
  // The header holds message id 1, the largest message size, the flags as a single octet, and
  // security model 3 (USM). The id 1 is what MessageId is expected to find below.
  const std::string global =
      BerTlv(kBerSequence, BerInteger(1) + BerInteger(65507) +
                               BerOctets(std::string(1, static_cast<char>(flags))) + BerInteger(3));
  // Bit 2 of the flags is privacy. With it set, `pdu` is ignored and three opaque bytes stand
  // where the scoped PDU would be, which is why V3(3, "") can pass an empty one.
  const std::string scoped = (flags & 2)
                                 ? BerOctets("\x01\x02\x03")
                                 : BerTlv(kBerSequence, BerOctets("e") + BerOctets("") + pdu);
  return BerTlv(kBerSequence, BerInteger(3) + global + BerOctets("usm") + scoped);
}

// `oid` names the counter that tells why the message was turned down; its value, a Counter32 of 5,
// plays no part in the checks.
std::string Report(const std::string& oid) {
  return BerTlv(kBerReport, BerInteger(1) + BerInteger(0) + BerInteger(0) +
                                BerTlv(kBerSequence, Binding(oid, BerTlv(0x41, "\x05"))));
}

// The last arc, 4113, is the row and the one before it the column. The cases below change only the
// row to 4114 to get a variable that is no field.
const std::string kVoltage = ".1.3.6.1.4.1.2011.6.178.1.1.9.10.1.1.7.4113";  // t1_c07
const std::string kModel = ".1.3.6.1.4.1.2011.6.178.1.1.9.10.1.1.5.4113";    // t1_c05

TEST(FchostAnswerSummary, ReadsKindStatusReportAndStoredFields) {
  using K = fchost::AnswerSummary::Kind;
  struct Case {
    const char* label;
    std::string bytes;
    K kind;
    long errorStatus;
    std::string report;
    bool discovery;
    bool encrypted;
    // Counts stored fields only, so a mapped variable with an unusable value leaves it at 0.
    std::size_t fields;
  };
  // The voltage 0x01 0x02 is the integer 258. Of the malformed inputs, one declares three content
  // bytes but has two, and another declares 0x7fffffff bytes and has none. Report OIDs are
  // expected without the leading dot they were built from.
  const Case cases[] = {
      {"a response with a number and a text",
       V2c(kBerResponse, 0,
           {Binding(kVoltage, BerTlv(kBerInteger, "\x01\x02")), Binding(kModel, BerOctets("FDC"))}),
       K::kResponse, 0, "", false, false, 2},
      {"a number text that is no number is not stored",
       V2c(kBerResponse, 0, {Binding(kVoltage, BerOctets("hot"))}), K::kResponse, 0, "", false,
       false, 0},
      {"outside the subtree",
       V2c(kBerResponse, 0, {Binding(".1.3.6.1.2.1.1.3.0", BerTlv(0x43, "\x10"))}),
       K::kResponse, 0, "", false, false, 0},
      {"another row",
       V2c(kBerResponse, 0,
           {Binding(".1.3.6.1.4.1.2011.6.178.1.1.9.10.1.1.7.4114", BerTlv(kBerInteger, "\x01"))}),
       K::kResponse, 0, "", false, false, 0},
      {"an error status", V2c(kBerResponse, 16, {}), K::kResponse, 16, "", false, false, 0},
      {"a report: unknown user", V3(0, Report(".1.3.6.1.6.3.15.1.1.3.0")), K::kReport, 0,
       "1.3.6.1.6.3.15.1.1.3.0", false, false, 0},
      {"engine discovery", V3(0, Report(".1.3.6.1.6.3.15.1.1.4.0")), K::kReport, 0,
       "1.3.6.1.6.3.15.1.1.4.0", true, false, 0},
      {"encrypted", V3(3, ""), K::kOther, 0, "", false, true, 0},
      {"no SNMP", Bytes({0x30, 0x03, 0x02, 0x01}), K::kNotSnmp, 0, "", false, false, 0},
      {"empty", "", K::kNotSnmp, 0, "", false, false, 0},
      {"a length past the end", Bytes({0x30, 0x84, 0x7f, 0xff, 0xff, 0xff}), K::kNotSnmp, 0, "",
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The size goes along with the pointer because the messages contain zero bytes and one case is
    // empty.
    const fchost::AnswerSummary got = fchost::SummarizeAnswer(
        reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.errorStatus, c.errorStatus);
    EXPECT_EQ(got.reportOid, c.report);
    EXPECT_EQ(got.discovery, c.discovery);
    EXPECT_EQ(got.encrypted, c.encrypted);
    EXPECT_EQ(got.fields.size(), c.fields);
  }
  // A mapped field's value the device would not store is kept apart, with
  // its type (another row is no field); the answer carries its request id
  // back.
  const std::string wrong = V2c(kBerResponse, 0,
                                {Binding(kVoltage, BerTlv(0x40, "\x0a\x00\x00\x07")),
                                 Binding(kModel, BerTlv(kBerInteger, "\x07")),
                                 Binding(".1.3.6.1.4.1.2011.6.178.1.1.9.10.1.1.7.4114",
                                         BerTlv(0x40, "\x0a\x00\x00\x07"))});
  const fchost::AnswerSummary refused = fchost::SummarizeAnswer(
      reinterpret_cast<const unsigned char*>(wrong.data()), wrong.size());
  EXPECT_TRUE(refused.fields.empty());
  // The types come in the order of the bindings: 0x40 (IpAddress) for the voltage, then 0x02
  // (INTEGER) for the text. The third binding, in row 4114, adds nothing.
  EXPECT_EQ(refused.refusedTypes, (std::vector<uint8_t>{0x40, 0x02}));
  EXPECT_EQ(refused.refused.size(), 2u);
  EXPECT_EQ(refused.messageId, 7);
  // What a request carries for its answer to bring back.
  const struct {
    std::string bytes;
    // Empty means there is no exact id to compare; the loop then checks only whether one was
    // found.
    std::optional<long long> id;
  } sent[] = {
      {V2cMessage("public", ".1.3.6.1.2.1.1.3.0", std::nullopt, 4242), 4242},
      {fchost::ProbeHello(true, ""), std::nullopt},  // its id is random: only that there is one
      {V3(3, ""), 1},
      {Bytes({0x30, 0x03, 0x02, 0x01}), std::nullopt},
  };
  for (const auto& message : sent) {
    const auto id = fchost::MessageId(reinterpret_cast<const unsigned char*>(message.bytes.data()),
                                      message.bytes.size());
    if (message.id) {
      EXPECT_EQ(id, message.id);
    } else {
      // Tells the two entries without a fixed id apart: the hello is a sequence longer than 4
      // bytes and must yield an id, while the truncated message is exactly 4 bytes and must yield
      // none.
      EXPECT_EQ(id.has_value(), message.bytes[0] == 0x30 && message.bytes.size() > 4);
    }
  }
  EXPECT_EQ(fchost::ReportWords("1.3.6.1.6.3.15.1.1.5.0"), "Authentication failure (wrong digest)");
  // An OID without a known meaning gives an empty text, whereas an unknown error status still
  // gives its number.
  EXPECT_EQ(fchost::ReportWords("1.2.3"), "");
  EXPECT_EQ(fchost::ErrorStatusName(16), "authorizationError");
  EXPECT_EQ(fchost::ErrorStatusName(99), "error 99");
}

TEST(FchostAnswerSummary, MessagesAreTheBytesAnAgentExpects) {
  // An SNMPv2c get of sysUpTime.0 for "public", request id 1, as any SNMP
  // stack encodes it.
  EXPECT_EQ(V2cMessage("public", ".1.3.6.1.2.1.1.3.0", std::nullopt, 1),
            Bytes({0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xa0,
                   0x19, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0e, 0x30,
                   0x0c, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x05, 0x00}));
  // The leading zero keeps the number positive: 0x80 alone would read as -128.
  EXPECT_EQ(BerInteger(128), Bytes({0x02, 0x02, 0x00, 0x80}));
  // One byte reaches down to -128 only, so -129 takes two.
  EXPECT_EQ(BerInteger(-129), Bytes({0x02, 0x02, 0xff, 0x7f}));
  // The first two arcs share a byte, 1 * 40 + 3 = 0x2b. 2011 is 15 * 128 + 91, hence 0x8f with the
  // continuation bit, then 0x5b.
  EXPECT_EQ(BerOid({1, 3, 6, 1, 4, 1, 2011}), Bytes({0x06, 0x07, 0x2b, 6, 1, 4, 1, 0x8f, 0x5b}));
  // A length above 127 takes the long form: 0x81 announces one length byte, and 200 follows.
  EXPECT_EQ(BerTlv(kBerOctetString, std::string(200, 'x')).substr(0, 3), Bytes({0x04, 0x81, 200}));
  EXPECT_THROW(NumericOid("1.3.x"), std::invalid_argument);

  // A response, read back by request id and community.
  const std::string answer =
      BerTlv(kBerSequence, BerInteger(1) + BerOctets("w1") +
                               BerTlv(kBerResponse, BerInteger(42) + BerInteger(17) +
                                                        BerInteger(1) + BerTlv(kBerSequence, "")));
  EXPECT_EQ(V2cResponseStatus(answer, "w1", 42), 17);
  // A response with another id or community yields no status at all, so it can't be mistaken for
  // the answer awaited.
  EXPECT_EQ(V2cResponseStatus(answer, "w1", 43), std::nullopt);
  EXPECT_EQ(V2cResponseStatus(answer, "w2", 42), std::nullopt);

  // The probe's SNMPv3 hello is the discovery message: no user, no
  // authentication, reportable.
  const std::string hello = fchost::ProbeHello(true, "");
  BerReader top(reinterpret_cast<const unsigned char*>(hello.data()), hello.size());
  const auto message = top.Next();
  // Stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(message);
  BerReader fields(*message);
  EXPECT_EQ(BerIntegerValue(*fields.Next()), 3);
  BerReader global(*fields.Next());
  // Each Next() moves on one element; the message id and the largest size are passed over to reach
  // the flags.
  global.Next();
  global.Next();
  const auto flags = global.Next();
  ASSERT_TRUE(flags);
  // 0x04 is the reportable bit alone, with authentication and privacy both clear.
  EXPECT_EQ(flags->content[0], 0x04);
  // The community follows two bytes of sequence header and three of version, hence offset 5. The
  // literal is split because "\x01c" would be read as the single byte 0x1c.
  EXPECT_EQ(fchost::ProbeHello(false, "c").find(std::string("\x04\x01") + "c"), 5u);
}

}  // namespace
