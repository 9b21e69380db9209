// fchost's inputs: files that are no regular file or too large end the run
// at once with exit 2; secrets come from a file only its owner can read and
// reach no output.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/snmpd_agent.h"
#include "support/fchost_run.h"
#include "support/snmp_cabinet_values.h"

namespace {

namespace fs = std::filesystem;
using fc_test::FchostRun;
using fc_test::ReadFile;
using fc_test::WriteFile;

TEST(FchostInputs, FifoDeviceAndOversizedFilesAreClearErrorsWithinASecond) {
  enum class Kind { kFifo, kZero, kHuge };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> args;  // "F" stands for the file
    std::string error;              // with "F" for the file
  };
  // The model file's errors name ./ini/1.ini, the path as seen from inside the --workdir
  // directory, so these texts have no "F" to fill in. The other errors repeat the path just as it
  // was given on the command line.
  const Case cases[] = {
      {"settings FIFO", Kind::kFifo, {"--settings", "F"},
       "fchost: cannot read settings file F: not a regular file\n"},
      {"settings /dev/zero", Kind::kZero, {"--settings", "F"},
       "fchost: cannot read settings file F: not a regular file\n"},
      {"settings over the cap", Kind::kHuge, {"--settings", "F"},
       "fchost: cannot read settings file F: larger than 4194304 bytes\n"},
      {"cache FIFO", Kind::kFifo, {"--load-cache", "F", "--cycles", "0"},
       "fchost: cannot read cache image F: not a regular file\n"},
      {"cache /dev/zero", Kind::kZero, {"--load-cache", "F", "--cycles", "0"},
       "fchost: cannot read cache image F: not a regular file\n"},
      {"secrets FIFO", Kind::kFifo, {"--secrets", "F"},
       "fchost: cannot read secrets file F: not a regular file\n"},
      {"model file FIFO", Kind::kFifo, {"--workdir", "site", "--cycles", "0"},
       "fchost: InitSetting failed: ./ini/1.ini: not a regular file\n"},
      {"model file /dev/zero", Kind::kZero, {"--workdir", "site", "--cycles", "0"},
       "fchost: InitSetting failed: ./ini/1.ini: not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FchostRun run;
    // The model file is found through the work directory and not named by an argument, so the bad
    // file has to be planted at site/ini/1.ini.
    const bool model = c.args[0] == "--workdir";
    if (model) fs::create_directories(run.Path("site/ini"));
    const std::string name = model ? "site/ini/1.ini" : "input";
    switch (c.kind) {
      case Kind::kFifo:
        // Nothing ever opens the other end, so a plain blocking open for reading would hang here.
        ASSERT_EQ(::mkfifo(run.Path(name).c_str(), 0600), 0);
        break;
      case Kind::kZero:
        // A link to a device that never reaches its end: reading until end of file would not
        // finish. The refusal has to look at the link's target.
        fs::create_symlink("/dev/zero", run.Path(name));
        break;
      case Kind::kHuge:
        // The JSON is 17 bytes and the padding is exactly the cap, so the file is 4194321 bytes,
        // 17 too many. Trailing blanks keep it valid JSON, which leaves the size as the reason to
        // refuse it.
        WriteFile(run.Path(name), "{\"appSetting\":{}}" + std::string(4 * 1024 * 1024, ' '));
        break;
    }
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "F") arg = name;
    }
    std::string error = c.error;
    // Searching for " F:" with its blank and colon finds the placeholder and no other letter; at +
    // 1 skips the blank so that only the "F" is replaced.
    if (const auto at = error.find(" F:"); at != std::string::npos) error.replace(at + 1, 1, name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(args), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(run.Err(), error);
  }
}

// Googletest builds a new fixture for each test, so every test starts with its own agent and its
// own run directory.
class FchostSecrets : public testing::Test {
 protected:
  static constexpr const char* kAuthPass = "fchost-Auth-5521";
  static constexpr const char* kPrivPass = "fchost-Priv-8840";

  // The settings hold no passphrase, so a successful login proves that the secrets file was used.
  // The user and protocols must match those given to `agent_`. Without retries and with a 300 ms
  // timeout, a failing walk ends soon.
  void SetUp() override {
    WriteFile(run_.Path("settings.json"),
              R"({"appSetting":{"snmp_version":"3","snmp_user":"fcpriv",)"
              R"("snmp_security_level":"authPriv","snmp_auth_protocol":"SHA-256",)"
              R"("snmp_priv_protocol":"AES","snmp_timeout_ms":300,"snmp_retries":0}})");
  }

  // The mode is set by chmod after writing, so the umask has no say in it. The passphrases are
  // pasted in unescaped and must hold no quote or backslash. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void WriteSecrets(const std::string& authPass, const std::string& privPass, mode_t mode) {
    const fs::path path = run_.Path("secrets.json");
    WriteFile(path, std::string(R"({"snmp_auth_passphrase":")") + authPass +
                        R"(","snmp_priv_passphrase":")" + privPass + R"("})");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  int Run() {
    return run_.Run({"--address", agent_.Address(), "--settings", "settings.json", "--secrets",
                     "secrets.json", "--events", "events.jsonl", "--records", "records.jsonl"});
  }

  // No passphrase in anything fchost wrote.
  void ExpectNoSecretAnywhere() {
    const std::string written = run_.Out() + run_.Err() + ReadFile(run_.Path("events.jsonl")) +
                                ReadFile(run_.Path("records.jsonl"));
    // Refused passphrases are searched for as well as the right ones. As "short" is an ordinary
    // word, a message that merely used it would fail this check too.
    for (const char* secret : {kAuthPass, kPrivPass, "wrong-Pass-0000", "short"}) {
      EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    }
  }

  sim::SnmpdAgent agent_{fc_test::MappedValues(1).variables, "Vantor57",
                         {{"fcpriv", sim::UsmUser::Level::kPriv, "SHA-256", kAuthPass, "AES",
                           kPrivPass}}};
  FchostRun run_;
};

TEST_F(FchostSecrets, SecretsFileGivesThePassphrasesAndNoOutputShowsThem) {
  WriteSecrets(kAuthPass, kPrivPass, 0600);
  ASSERT_EQ(Run(), 0) << run_.Err();
  EXPECT_EQ(fc_test::Lines(ReadFile(run_.Path("records.jsonl"))).size(), 1u);
  const std::string events = ReadFile(run_.Path("events.jsonl"));
  // Finding the masked key shows that the events do report the setting, so the missing secret is
  // due to masking and not to a missing entry. The x delimiter is needed because the text itself
  // contains )" and would end a plain raw string.
  EXPECT_NE(events.find(R"x("snmp_auth_passphrase":"(hidden)")x"), std::string::npos) << events;
  EXPECT_NE(events.find(R"x("snmp_priv_passphrase":"(hidden)")x"), std::string::npos) << events;
  ExpectNoSecretAnywhere();
}

TEST_F(FchostSecrets, WrongPassphraseFailsTheCycleAndShowsNoSecret) {
  // Only the authentication passphrase is wrong, so the digest check is what fails.
  WriteSecrets("wrong-Pass-0000", kPrivPass, 0600);
  // Exit 1 marks a run that began but published no record; refused inputs give 2.
  EXPECT_EQ(Run(), 1);
  // The plug-in's line, then fchost's words for it.
  EXPECT_EQ(run_.Err(), "feedercabinet: SNMP walk failed for " + agent_.Address() +
                            " (status=1, errstat=-1)\nfchost: " + agent_.Address() +
                            ": auth-failure: Authentication failure (wrong digest): the "
                            "authentication passphrase or protocol does not match the agent's "
                            "for user 'fcpriv'\nfchost: no record was published\n");
  ExpectNoSecretAnywhere();
}

TEST_F(FchostSecrets, RefusedSecretsAndSettingsExitTwoWithoutTheSecret) {
  // Both passphrases are right, so the group's read bit in 0640 is the only ground for refusal.
  WriteSecrets(kAuthPass, kPrivPass, 0640);
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(run_.Err(),
            "fchost: secrets file secrets.json is open to other users (mode 0640); make it "
            "readable by its owner only (chmod 600)\n");
  // Checked after each run, because Err() is expected to hold only the latest run's text.
  ExpectNoSecretAnywhere();

  // The mode is now acceptable, so the file is read and the refusal comes from the plug-in, over
  // the privacy passphrase.
  WriteSecrets(kAuthPass, "short", 0600);
  EXPECT_EQ(Run(), 2);
  // rfind with position 0 can match only at the very start, so this is a prefix test; the
  // plug-in's wording after the setting's name is left open.
  EXPECT_EQ(run_.Err().rfind(
                "feedercabinet: settings refused: appSetting.snmp_priv_passphrase: ", 0),
            0u)
      << run_.Err();
  // The leading newline requires fchost's own message to begin a line after the plug-in's.
  EXPECT_NE(run_.Err().find("\nfchost: the plug-in refused the settings\n"), std::string::npos)
      << run_.Err();
  ExpectNoSecretAnywhere();
}

}  // namespace
