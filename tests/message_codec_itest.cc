// The codec against net-snmp's snmpd over a plain socket: it builds every
// request and reads every answer as a session would, in SNMPv2c and SNMPv3,
// and two codecs of one user name never use each other's keys.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp/message_codec.h"
#include "snmp/library_lock.h"
#include "snmp/snmp_id_space.h"
#include "snmp/snmp_v3_discovery.h"
#include "support/snmp_cabinet_values.h"
#include "support/snmp_device.h"

namespace fc_test {
namespace {

using Level = sim::UsmUser::Level;
using Answer = fc::MessageCodec::Answer;

// The agent's user is set up with these two passwords and each session derives its keys from them,
// so changing one here changes both sides together.
const char kAuthPass[] = "codec-auth-Pass-31";
const char kPrivPass[] = "codec-priv-Pass-47";

// What a device's cycle hands the library: settings and their storage.
struct Settings {
  // The session points into this string's own buffer. A copied Settings would still point at the
  // first one's text, and a new value needs the session's pointer and length set again.
  std::string community = "Vantor57";
  fc::V3Settings v3;
  fc::V3Keys keys;
  netsnmp_session session{};

  // An empty password leaves the session at SNMPv2c with the community; any other makes it an
  // SNMPv3 one with authentication and privacy. The user name is fixed, so two Settings with
  // different passwords differ in their authentication keys alone.
  explicit Settings(const std::string& authPass = "") {
    fc::InitSessionDefaults(&session);
    session.version = SNMP_VERSION_2c;
    session.community = reinterpret_cast<u_char*>(community.data());
    session.community_len = community.size();
    if (authPass.empty()) return;
    v3.version = fc::V3Settings::Version::k3;
    v3.user = "fcpriv";
    v3.level = fc::V3Settings::Level::kAuthPriv;
    // Both keys are derived with the authentication hash, the privacy key included, because USM
    // turns either password into a key that way. A different hash from the one the agent's user
    // has would give keys the agent can't match.
    const fc::UsmProtocol* hash = fc::FindProtocol(fc::AuthProtocols(), v3.authProtocol);
    keys.hash = v3.authProtocol;
    EXPECT_TRUE(fc::DeriveKey(*hash, authPass, keys.auth, sizeof(keys.auth), &keys.authLength));
    EXPECT_TRUE(fc::DeriveKey(*hash, kPrivPass, keys.priv, sizeof(keys.priv), &keys.privLength));
    // This comes last because it reads the settings and the keys filled in above.
    fc::ApplyV3(v3, keys, &session);
  }
};

// A connected UDP socket to the agent: answers come from it alone.
class Link {
 public:
  explicit Link(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(port);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)), 0);
  }
  ~Link() { close(fd_); }
  // The agent's answer to `message`, or nothing within 2 s.
  std::vector<unsigned char> Ask(const fc::MessageCodec::Message& message) {
    EXPECT_EQ(send(fd_, message.bytes.data(), message.bytes.size(), 0),
              static_cast<ssize_t>(message.bytes.size()));
    pollfd ready{fd_, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both come back as an empty answer, which the callers
    // hand to Decode as zero bytes.
    if (poll(&ready, 1, 2000) != 1) return {};
    // No UDP datagram is larger than this, so recv can't cut an answer short.
    std::vector<unsigned char> answer(65536);
    const ssize_t got = recv(fd_, answer.data(), answer.size(), 0);
    // A failed recv gives -1, for instance when the port is closed and the kernel reports it on
    // the connected socket. It becomes an empty answer, just like a timeout.
    answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return answer;
  }

 private:
  int fd_;
};

// With no non-repeaters the single name repeats, so one answer carries up to 50 variables that
// follow `from`; `from` itself is not among them.
fc::PduHandle Bulk(const ber::Oid& from) {
  fc::PduHandle request = fc::NewPdu(SNMP_MSG_GETBULK);
  request->non_repeaters = 0;
  request->max_repetitions = 50;
  // The copy turns the elements into the library's own oid type. snmp_add_null_var copies the name
  // into the PDU, so this vector may end with the function.
  std::vector<oid> name(from.begin(), from.end());
  snmp_add_null_var(request.get(), name.data(), name.size());
  return request;
}

// Walks the cabinet's subtree; the number of variables under the root.
std::size_t Walk(fc::MessageCodec& codec, Link& link) {
  fc::MessageCodec::Message message;
  fc::PduHandle response;
  // SNMPv3 needs the agent's engine before it can address a real request, so a probe goes out
  // first and the report to it is read as an ordinary response. A codec that still knows its
  // engine from an earlier walk skips this.
  if (codec.NeedsEngine()) {
    EXPECT_TRUE(codec.Encode(fc::EngineProbePdu(), &message));
    const std::vector<unsigned char> report = link.Ask(message);
    EXPECT_EQ(codec.Decode(report.data(), report.size(), &response), Answer::kResponse);
    EXPECT_FALSE(codec.NeedsEngine());
  }
  const ber::Oid root = Root();
  ber::Oid last = root;
  std::size_t seen = 0;
  for (;;) {
    // Each request starts at the last name seen. With 120 variables and full answers, the requests
    // would start at the root, at the 50th and at the 100th.
    EXPECT_TRUE(codec.Encode(Bulk(last), &message));
    std::vector<unsigned char> answer = link.Ask(message);
    Answer read = codec.Decode(answer.data(), answer.size(), &response);
    // One retry per request: a second kResend fails the check below and ends the walk.
    if (read == Answer::kResend) {
      EXPECT_TRUE(codec.Reencode(&message));
      answer = link.Ask(message);
      read = codec.Decode(answer.data(), answer.size(), &response);
    }
    // A timeout, a drop or an error ends the walk with the count so far, so the caller sees it as
    // too few variables; with keys the agent refuses that is 0.
    if (read != Answer::kResponse) return seen;
    for (auto* var = response->variables; var != nullptr; var = var->next_variable) {
      const ber::Oid name(var->name, var->name + var->name_length);
      // The type is checked because an end-of-view entry repeats a name that may still lie under
      // the root. The length is checked before std::equal, which would otherwise read past the end
      // of a shorter name.
      if (var->type == SNMP_ENDOFMIBVIEW || name.size() < root.size() ||
          !std::equal(root.begin(), root.end(), name.begin())) {
        return seen;
      }
      ++seen;
      last = name;
    }
  }
}

class Codec : public testing::Test {
 protected:
  // Declared before the agent, which is built from these variables. The test framework makes a new
  // fixture, and so a new agent, for each test.
  const CabinetValues values_ = MappedValues(1);
  sim::SnmpdAgent agent_{values_.variables,
                         "Vantor57",
                         {{"fcpriv", Level::kPriv, "SHA-256", kAuthPass, "AES", kPrivPass}}};
};

TEST_F(Codec, WalksTheSubtreeInEitherVersion) {
  for (const std::string pass : {"", kAuthPass}) {
    SCOPED_TRACE(pass.empty() ? "SNMPv2c" : "SNMPv3");
    Settings settings(pass);
    fc::MessageCodec codec(settings.session);
    Link link(agent_.Port());
    EXPECT_EQ(Walk(codec, link), values_.variables.size());
  }
}

TEST_F(Codec, KeysOfOneUserNameStayWithTheirCodec) {
  Settings right(kAuthPass);
  Settings wrong("wrong-pass-0000");
  fc::MessageCodec good(right.session);
  fc::MessageCodec bad(wrong.session);
  Link goodLink(agent_.Port());
  Link badLink(agent_.Port());
  // The wrong codec goes first in every round, so the right one walks after the other's keys were
  // last in use. Later rounds show the reverse too: the wrong codec gains nothing from a
  // successful walk under the same user name.
  for (int round = 0; round < 3; ++round) {
    // The checks inside Walk hold for this codec as well, since the engine probe needs no keys; it
    // is the first bulk request that gets no usable answer.
    EXPECT_EQ(Walk(bad, badLink), 0u);
    EXPECT_EQ(Walk(good, goodLink), values_.variables.size());
  }
}

TEST_F(Codec, DropsAnAnswerInAnotherCommunity) {
  Settings asked;
  fc::MessageCodec codec(asked.session);
  Settings other;
  other.community = "another";
  // The new text needs its pointer and its length set again: "another" has 7 characters where
  // "Vantor57" had 8.
  other.session.community = reinterpret_cast<u_char*>(other.community.data());
  other.session.community_len = other.community.size();
  fc::MessageCodec stranger(other.session);
  fc::MessageCodec::Message message;
  ASSERT_TRUE(codec.Encode(Bulk(Root()), &message));
  Link link(agent_.Port());
  const std::vector<unsigned char> answer = link.Ask(message);
  fc::PduHandle response;
  // This request is encoded but not sent. `answer` still belongs to the first codec's request and
  // carries that one's community and id.
  ASSERT_TRUE(stranger.Encode(Bulk(Root()), &message));
  EXPECT_EQ(stranger.Decode(answer.data(), answer.size(), &response), Answer::kDropped);
  // The same bytes read well with the codec that asked, so the drop above was not due to a damaged
  // answer.
  EXPECT_EQ(codec.Decode(answer.data(), answer.size(), &response), Answer::kResponse);
}

// Request and message ids come from the process's id space: at random, not
// one after another, held while their request may be answered, and the
// agent's answers to them (a retry's too) still read.
TEST_F(Codec, IdsAreDrawnAtRandomAndAnswersStillMatch) {
  for (const std::string pass : {"", kAuthPass}) {
    SCOPED_TRACE(pass.empty() ? "SNMPv2c" : "SNMPv3");
    // The id space is shared by the whole process, so the test compares with this count and not
    // with zero.
    const std::size_t heldBefore = fc::IdSpace::Process().Reserved();
    Settings settings(pass);
    std::vector<long> ids;
    {
      // The inner block ends the codec's life before the last count is taken, which is what gives
      // its reserved ids back.
      fc::MessageCodec codec(settings.session);
      Link link(agent_.Port());
      EXPECT_EQ(Walk(codec, link), values_.variables.size());
      fc::MessageCodec::Message message;
      fc::PduHandle response;
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(codec.Encode(Bulk(Root()), &message));
        ids.push_back(message.id);
        // The first encoding is never sent; the agent answers the retry alone. Four rounds leave
        // eight ids, the first tries at even indexes and their retries at odd ones.
        ASSERT_TRUE(codec.Reencode(&message));
        ids.push_back(message.id);
        const std::vector<unsigned char> answer = link.Ask(message);
        EXPECT_EQ(codec.Decode(answer.data(), answer.size(), &response), Answer::kResponse);
      }
      EXPECT_GT(fc::IdSpace::Process().Reserved(), heldBefore) << "the kept request's";
    }
    EXPECT_EQ(fc::IdSpace::Process().Reserved(), heldBefore);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_GT(ids[i], 0);
      // Ids stay within 1 to 2147483647, the positive range of a signed 32-bit integer.
      EXPECT_LT(ids[i], 1L << 31);
      if (i % 2 == 1) {
        // A retry keeps a request's id; an SNMPv3 message gets a new one.
        EXPECT_EQ(ids[i] == ids[i - 1], pass.empty()) << i;
      }
      // Equal neighbours, the SNMPv2c retries, are passed over, so there the steps that count are
      // from ids[1] to ids[2], ids[3] to ids[4] and so on. In SNMPv3 the step to a retry counts
      // too.
      if (i > 0 && ids[i] != ids[i - 1]) {
        EXPECT_NE(ids[i], ids[i - 1] + 1) << "one after another at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace fc_test
