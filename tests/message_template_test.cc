// SNMPv2c requests built from the codec's template and answers read in
// place, against the library: the same bytes on the wire, and the same
// reading of every answer, malformed ones refused as the library refuses
// them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/bulk_template.h"
#include "snmp/message_codec.h"
#include "snmp/response_reader.h"
#include "snmp/snmp_client.h"
#include "support/hostile_ber.h"
#include "support/response_text.h"

namespace fc_test {
namespace {

using Answer = fc::MessageCodec::Answer;

// The position of an entry here is the digit that Name() prints, and the loop in Name() has the
// bound 4 written out, so a new entry needs both changed. A value not listed prints as "?".
const fc::MessageCodec::Answer kAnswers[] = {Answer::kResponse, Answer::kResend, Answer::kFailed,
                                            Answer::kDropped};

// The session keeps a pointer into the caller's string instead of a copy. The string must
// therefore outlive the session and every copy of it, and must not be reassigned or grown
// meanwhile. That is also why the parameter is a non-const reference.
netsnmp_session Session(std::string& community) {
  netsnmp_session session{};
  fc::InitSessionDefaults(&session);
  session.version = SNMP_VERSION_2c;
  session.community = reinterpret_cast<u_char*>(community.data());
  session.community_len = community.size();
  return session;
}

// The reference request: the library's own GETBULK with one name and a NULL value. The check is an
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
fc::PduHandle LibraryBulk(const fc::BulkRequest& request) {
  fc::PduHandle pdu = fc::NewPdu(SNMP_MSG_GETBULK);
  pdu->non_repeaters = request.nonRepeaters;
  pdu->max_repetitions = request.maxRepetitions;
  EXPECT_NE(snmp_add_null_var(pdu.get(), request.name, request.nameLength), nullptr);
  return pdu;
}

std::vector<oid> Root() { return {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10}; }

// Takes the name by value, so the caller's vector stays as it was.
std::vector<oid> Plus(std::vector<oid> name, const std::vector<oid>& more) {
  name.insert(name.end(), more.begin(), more.end());
  return name;
}

TEST(MessageTemplate, BuildsTheLibrarysBytesForEveryRequestIdNameAndCommunity) {
  // Grown from 13 to 128 sub-identifiers, the library's MAX_OID_LEN. The added values run from 13
  // * 997 = 12961 to 127 * 997 = 126619, so they take two bytes in base 128 at first and three
  // from 17 * 997 = 16949 on.
  std::vector<oid> longest = Root();
  while (longest.size() < 128) longest.push_back(longest.size() * 997);
  struct Case {
    std::vector<oid> name;
    long nonRepeaters;
    long maxRepetitions;
    std::string community;
  };
  // The values sit where an encoding changes size. Sub-identifiers carry 7 bits a byte: 127 takes
  // one byte, 128 two, 16384 three. INTEGERs are signed, so a max-repetitions of 128 needs a
  // leading zero byte (00 80) where 127 does not. A community of 127 bytes has a one-byte length,
  // 128 needs 81 80, and 300 needs 82 01 2c. The first two arcs share one number: 2.999 becomes 2
  // * 40 + 999 = 1079, encoded as 88 37.
  const Case cases[] = {
      {Root(), 1, 100, "Vantor57"},
      {Plus(Root(), {1, 1, 2, 4113}), 0, 100, "Vantor57"},
      {Plus(Root(), {5, 1, 13, 4113}), 1, 1, ""},
      {Plus(Root(), {127, 128, 16383, 16384, 2097152, 0xffffffffu}), 0, 127, "public"},
      {{2, 999, 3}, 0, 128, "x"},
      {{0, 39}, 1, 255, std::string(120, 'c')},
      {{1, 3}, 0, 256, std::string(127, 'c')},
      {Root(), 0, 65535, std::string(128, 'c')},
      {Root(), 1, 2147483647, std::string(300, 'k')},
      {longest, 0, 100, "Vantor57"},
  };
  const long ids[] = {1, 127, 128, 255, 256, 32768, 8388608, 0x7fffffff};
  for (const Case& c : cases) {
    // A mutable copy, since the case is const; it is declared before the codec so that it outlives
    // it.
    std::string community = c.community;
    const netsnmp_session session = Session(community);
    fc::MessageCodec codec(session);
    const fc::BulkRequest request{c.nonRepeaters, c.maxRepetitions, c.name.data(),
                                  c.name.size()};
    for (const long id : ids) {
      fc::PduHandle pdu = LibraryBulk(request);
      pdu->reqid = id;
      fc::MessageCodec::Message library;
      // The codec's library path draws its own id: rebuilt with ours.
      ASSERT_TRUE(codec.Encode(std::move(pdu), &library));
      std::vector<unsigned char> templated;
      // The id that Encode reported goes into the template, so the two encodings can be compared
      // byte for byte.
      ASSERT_TRUE(fc::EncodeGetBulk(session.community, session.community_len, library.id,
                                    request, &templated));
      EXPECT_EQ(templated, library.bytes)
          << "name of " << c.name.size() << ", community of " << c.community.size()
          << ", max-repetitions " << c.maxRepetitions << ", id " << library.id;
      (void)id;
    }
    fc::MessageCodec::Message fromTemplate;
    ASSERT_TRUE(codec.EncodeFromTemplate(request, &fromTemplate));
    std::vector<unsigned char> again;
    ASSERT_TRUE(fc::EncodeGetBulk(session.community, session.community_len, fromTemplate.id,
                                  request, &again));
    // EncodeFromTemplate reports the id it used, and building again with that id must give the
    // same bytes. Reencode must then leave them unchanged.
    EXPECT_EQ(fromTemplate.bytes, again);
    EXPECT_TRUE(codec.Reencode(&fromTemplate));
    EXPECT_EQ(fromTemplate.bytes, again);
  }
}

TEST(MessageTemplate, LeavesToTheLibraryWhatItDoesNotCover) {
  std::string community = "Vantor57";
  const netsnmp_session session = Session(community);
  std::vector<oid> tooLong = Root();
  // Adds 116 sevens to the 13 of the root, one sub-identifier more than the longest name accepted
  // in the test above.
  tooLong.resize(129, 7);
  // Each name breaks one rule of the encoding: a single arc, a first arc above 2, a second arc of
  // 40 under 1 (1 * 40 + 40 = 80 would read back as 2.0), too many sub-identifiers, and one that
  // needs 33 bits.
  const std::vector<std::vector<oid>> names = {{1}, {3, 1}, {1, 40}, tooLong,
                                               Plus(Root(), {0x100000000ul})};
  for (const auto& name : names) {
    // Marker content: a refusal must leave the caller's buffer as it was, with no half-written
    // request in it.
    std::vector<unsigned char> bytes = {1, 2, 3};
    EXPECT_FALSE(fc::EncodeGetBulk(session.community, session.community_len, 5,
                                   {0, 100, name.data(), name.size()}, &bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
  }
  // GETBULK does not exist in SNMPv1, so a codec with a v1 session must refuse the template.
  netsnmp_session v1 = session;
  v1.version = SNMP_VERSION_1;
  fc::MessageCodec codec(v1);
  fc::MessageCodec::Message message;
  const std::vector<oid> root = Root();
  EXPECT_FALSE(codec.EncodeFromTemplate({1, 100, root.data(), root.size()}, &message));
}

// The table of answers: well formed, of forms the reader leaves to the
// library, and malformed.
struct AnswerCase {
  // Labels failures, and also serves as the key by which the first InPlaceResponse test picks out
  // malformed cases; the spelling must agree in both places.
  const char* what;
  std::string bytes;
  // False covers both valid answers left to the library and malformed ones; what becomes of those
  // is judged by comparison with the library.
  bool readInPlace;
};

// The version is the number on the wire: 0 is SNMPv1, 1 is SNMPv2c and 3 is SNMPv3. The PDU comes
// already encoded, as the outer length has to count its bytes.
std::string Message(const std::string& pdu, const std::string& community = "Vantor57",
                    long version = 1) {
  return ber::Tlv(0x30, ber::Integer(version) + ber::Tlv(0x04, community) + pdu);
}

// The default type 0xA2 is a GetResponse.
std::string Pdu(const std::string& bindings, long errstat = 0, long errindex = 0,
                uint8_t type = 0xA2) {
  return ber::Tlv(type, ber::Integer(0x1234) + ber::Integer(errstat) + ber::Integer(errindex) +
                            ber::Tlv(0x30, bindings));
}

std::string Binding(const ber::Oid& name, const std::string& value) {
  return ber::Tlv(0x30, ber::ObjectId(name) + value);
}

ber::Oid Column(unsigned long table, unsigned long column) {
  return {1, 3, 6, 1, 4, 1, 2011, 6, 178, 1, 1, 9, 10, table, 1, column, 4113};
}

std::vector<AnswerCase> Answers() {
  std::string hundred;
  for (unsigned long i = 1; i <= 100; ++i) {
    // Odd columns hold INTEGERs, from -49000 at 1 to 49000 at 99; even ones hold texts as long as
    // their column number. The cast comes before the subtraction because i is unsigned and the
    // result may be negative.
    hundred += Binding(Column(1 + i % 5, i), i % 2 ? ber::Integer(static_cast<long>(i * 1000) - 50000)
                                                   : ber::Tlv(0x04, std::string(i, 't')));
  }
  // Shared by many cases, so that each differs from the plain INTEGER answer in one respect only.
  const std::string one = Binding(Column(1, 2), ber::Integer(230));
  std::string twoByteLength = "\x30\x82";
  // The zero is appended as a char because a string literal converted to std::string ends at its
  // first zero byte.
  twoByteLength += static_cast<char>(0);
  twoByteLength += static_cast<char>(5);
  // Tags 0x80, 0x81 and 0x82 are the SNMPv2 exceptions noSuchObject, noSuchInstance and
  // endOfMibView, which have no content. In the sub-identifier past 32 bits, 90 80 80 80 00 gives
  // 16 * 128^4 = 2^32, one more than fits.
  return {
      {"an INTEGER", Message(Pdu(one)), true},
      {"negative and wide INTEGERs",
       Message(Pdu(Binding(Column(1, 2), ber::Integer(-1)) +
                   Binding(Column(1, 3), ber::Integer(-2147483647 - 1)) +
                   Binding(Column(1, 4), ber::Integer(2147483647)))),
       true},
      {"unsigned types at their ends",
       Message(Pdu(Binding(Column(1, 2), ber::Unsigned(0, 0x41)) +
                   Binding(Column(1, 3), ber::Unsigned(0xffffffffu, 0x42)) +
                   Binding(Column(1, 4), ber::Unsigned(0x7fffffff, 0x43)))),
       true},
      {"texts, empty and long",
       Message(Pdu(Binding(Column(6, 2), ber::Tlv(0x04, "")) +
                   Binding(Column(6, 3), ber::Tlv(0x04, std::string(300, 'a'))))),
       true},
      {"a hundred variables", Message(Pdu(hundred)), true},
      {"end of the view and NULL",
       Message(Pdu(Binding(Column(5, 9), ber::Tlv(0x82, "")) + Binding(Column(5, 10), ber::Tlv(0x05, "")) +
                   Binding(Column(5, 11), ber::Tlv(0x80, "")) + Binding(Column(5, 12), ber::Tlv(0x81, "")))),
       true},
      {"an error status", Message(Pdu(one, 18, 1)), true},
      {"no variables", Message(Pdu("")), true},
      {"large sub-identifiers", Message(Pdu(Binding({2, 999, 0xffffffffu, 128, 16384}, ber::Integer(1)))), true},
      {"another community", Message(Pdu(one), "other"), false},
      {"SNMPv1", Message(Pdu(one), "Vantor57", 0), false},
      {"a Counter64", Message(Pdu(Binding(Column(1, 2), ber::Unsigned(5, 0x46)))), false},
      {"an object identifier value", Message(Pdu(Binding(Column(1, 2), ber::ObjectId({1, 3, 6})))), false},
      {"an IpAddress", Message(Pdu(Binding(Column(1, 2), ber::Tlv(0x40, "\x7f\x00\x00\x01")))), false},
      {"an INTEGER of 8 bytes", Message(Pdu(Binding(Column(1, 2), ber::Tlv(0x02, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8))))), false},
      {"a 4-byte unsigned with its top bit", Message(Pdu(Binding(Column(1, 2), ber::Tlv(0x42, "\xff\xff\xff\xfe")))), false},
      {"a long length not in its shortest form", "\x30\x81\x05" + std::string("\x02\x01\x01\x04\x00", 5), false},
      {"a Report", Message(Pdu(one, 0, 0, 0xA8)), false},
      {"a GetResponse to a trap's kind", Message(Pdu(one, 0, 0, 0xA7)), false},
      {"an empty INTEGER", Message(Pdu(Binding(Column(1, 2), ber::Tlv(0x02, "")))), false},
      {"an empty name", Message(Pdu(ber::Tlv(0x30, ber::Tlv(0x06, "") + ber::Integer(1)))), false},
      {"a sub-identifier past 32 bits",
       Message(Pdu(ber::Tlv(0x30, ber::Tlv(0x06, std::string("\x2b\x90\x80\x80\x80\x00", 6)) + ber::Integer(1)))),
       false},
      {"a binding without a value", Message(Pdu(ber::Tlv(0x30, ber::ObjectId(Column(1, 2))))), false},
      {"a value past its binding",
       Message(Pdu(ber::Tlv(0x30, ber::ObjectId(Column(1, 2)) + "\x02\x05\x01"))), false},
      {"trailing bytes", Message(Pdu(one)) + std::string(1, '\0'), false},
      {"an indefinite length", "\x30\x80" + Message(Pdu(one)).substr(2) + std::string(2, '\0'), false},
      {"a two-byte length of 5", twoByteLength + "\x02\x01\x01\x04\x00", false},
      {"a NULL with content", Message(Pdu(Binding(Column(1, 2), ber::Tlv(0x05, "x")))), false},
      {"version 3", Message(Pdu(one), "Vantor57", 3), false},
      {"nothing", "", false},
  };
}

// The library's reading and the in-place reading of `bytes`, as text.
struct Readings {
  Answer library = Answer::kDropped;
  Answer inPlace = Answer::kDropped;
  bool wasInPlace = false;
  std::string libraryText;
  // Filled by whichever path read the answer; wasInPlace tells which.
  std::string inPlaceText;
};

Readings Read(const std::string& bytes) {
  // Static, and in this order, because the session points into the string and both serve every
  // call.
  static std::string community = "Vantor57";
  static const netsnmp_session session = Session(community);
  const std::vector<oid> root = Root();
  const fc::BulkRequest request{1, 100, root.data(), root.size()};
  Readings readings;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  {
    // Each reading has a codec and a request of its own, so neither can affect the other. Without
    // the fourth argument, Decode has nowhere to put an in-place response and this reading is the
    // library's.
    fc::MessageCodec codec(session);
    fc::MessageCodec::Message message;
    EXPECT_TRUE(codec.Encode(LibraryBulk(request), &message));
    fc::PduHandle pdu;
    readings.library = codec.Decode(data, bytes.size(), &pdu);
    if (pdu) readings.libraryText = ResponseText(fc::ResponseView(*pdu));
  }
  fc::MessageCodec codec(session);
  fc::MessageCodec::Message message;
  EXPECT_TRUE(codec.EncodeFromTemplate(request, &message));
  fc::PduHandle pdu;
  std::optional<fc::InPlaceResponse> inPlace;
  readings.inPlace = codec.Decode(data, bytes.size(), &pdu, &inPlace);
  readings.wasInPlace = inPlace.has_value();
  // The text is taken while `bytes` is still alive, since an in-place response reads from that
  // buffer.
  if (inPlace) readings.inPlaceText = ResponseText(fc::ResponseView(*inPlace));
  if (pdu) readings.inPlaceText = ResponseText(fc::ResponseView(*pdu));
  return readings;
}

std::string Name(Answer answer) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (kAnswers[i] == answer) return std::to_string(i);
  }
  return "?";
}

TEST(InPlaceResponse, ReadsEveryAnswerAsTheLibraryDoesAndRefusesWhatItRefuses) {
  for (const AnswerCase& c : Answers()) {
    const Readings readings = Read(c.bytes);
    EXPECT_EQ(Name(readings.inPlace), Name(readings.library)) << c.what;
    EXPECT_EQ(readings.inPlaceText, readings.libraryText) << c.what;
    EXPECT_EQ(readings.wasInPlace, c.readInPlace) << c.what;
  }
  // The malformed ones, refused by both.
  for (const char* what : {"an empty INTEGER", "a binding without a value",
                           "a value past its binding", "nothing", "an indefinite length"}) {
    // Agreement alone would also hold if both readings accepted the answer, so the outcome itself
    // is checked here. Looking at the library's is enough: the loop above has already compared the
    // two.
    for (const AnswerCase& c : Answers()) {
      if (std::string(c.what) == what) {
        EXPECT_EQ(Name(Read(c.bytes).library), Name(Answer::kDropped)) << what;
      }
    }
  }
}

TEST(InPlaceResponse, EveryCutAndChangedByteIsReadAsTheLibraryReadsIt) {
  // Counts the changed answers that were still read in place. Without a floor on it, the
  // comparisons would pass trivially if every answer were handed to the library.
  int readInPlace = 0;
  for (const AnswerCase& c : Answers()) {
    // The long ones' parts are those of the short ones.
    if (!c.readInPlace || c.bytes.size() > 400) continue;
    const std::string& whole = c.bytes;
    // Starts with no bytes at all and stops one short of the whole. The outer length then promises
    // more than is there, so no cut may be read in place.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      const Readings readings = Read(whole.substr(0, cut));
      EXPECT_EQ(Name(readings.inPlace), Name(readings.library)) << c.what << ", cut at " << cut;
      EXPECT_FALSE(readings.wasInPlace) << c.what << ", cut at " << cut;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      // Chosen for their meaning as lengths: 0x7f is the longest short form, 0x80 the indefinite
      // form, and 0x81 and 0x82 announce one and two length bytes. Where the byte already has the
      // value, the answer stays whole.
      for (const unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0x81, 0x82, 0xff}) {
        std::string changed = whole;
        changed[at] = static_cast<char>(value);
        const Readings readings = Read(changed);
        EXPECT_EQ(Name(readings.inPlace), Name(readings.library))
            << c.what << ", byte " << at << " = " << int(value);
        EXPECT_EQ(readings.inPlaceText, readings.libraryText)
            << c.what << ", byte " << at << " = " << int(value);
        readInPlace += readings.wasInPlace;
      }
    }
  }
  // Changes of values and names leave many answers readable in place.
  EXPECT_GT(readInPlace, 1000);
}

}  // namespace
}  // namespace fc_test
