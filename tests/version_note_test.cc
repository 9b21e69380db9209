/*
 * Checks how a version text is found in ELF notes, first in hand-built bytes and then in libraries
 * loaded with dlopen. AddNote lays out single notes, NoteCases combines them into buffers with the
 * expected result, and one test runs through that table. The library tests compare the plug-in's
 * note with the project version and with the output of the strings tool, and expect no version
 * from a library without the note or from a null handle.
 */
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fc_version.h"
#include "support/shell_command.h"
#include "version/loaded_version.h"
#include "version/version_note.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Pad(Bytes& bytes, std::size_t align) {
  while (bytes.size() % align != 0) bytes.push_back(0);
}

void PutWord(Bytes& bytes, uint32_t word) {
  const auto* raw = reinterpret_cast<const unsigned char*>(&word);
  bytes.insert(bytes.end(), raw, raw + sizeof(word));
}

// One note as a linker lays it out; `descSize` defaults to the text's size.
void AddNote(Bytes& bytes, const std::string& owner, uint32_t type, const std::string& desc,
             std::size_t align = 4, std::optional<uint32_t> descSize = std::nullopt) {
  // The header holds the sizes before padding. The usual note takes 12 header bytes and 14 of
  // owner, padded to 28, then 6 of text, padded from 34 to 36.
  PutWord(bytes, static_cast<uint32_t>(owner.size()));
  // A given descSize changes the header only, not the bytes that follow.
  PutWord(bytes, descSize.value_or(static_cast<uint32_t>(desc.size())));
  PutWord(bytes, type);
  bytes.insert(bytes.end(), owner.begin(), owner.end());
  Pad(bytes, align);
  bytes.insert(bytes.end(), desc.begin(), desc.end());
  Pad(bytes, align);
}

// The explicit lengths count the closing NUL, which belongs to the note's owner and text.
const std::string kOwner("feedercabinet\0", 14);
const std::string kVersion("2.4.1\0", 6);

struct NoteCase {
  const char* name;
  Bytes notes;
  std::size_t align;
  std::optional<std::string> expected;
};

std::vector<NoteCase> NoteCases() {
  std::vector<NoteCase> cases;
  Bytes one;
  AddNote(one, kOwner, 1, kVersion);
  cases.push_back({"alone", one, 4, "2.4.1"});
  cases.push_back({"p_align 0 reads as 4", one, 0, "2.4.1"});
  cases.push_back({"p_align 16 is no note segment", one, 16, std::nullopt});

  Bytes afterBuildId;
  // This note fills 12 + 4 + 20 = 36 bytes, and the search has to step over it to reach the next
  // one.
  AddNote(afterBuildId, std::string("GNU\0", 4), 3, std::string(20, '\x5a'));
  AddNote(afterBuildId, kOwner, 1, kVersion);
  cases.push_back({"after a build id", afterBuildId, 4, "2.4.1"});

  Bytes wide;
  // The descriptor ends at 28 and the next note starts at 32; rounding to 4 would look for it at
  // 28.
  AddNote(wide, std::string("GNU\0", 4), 5, std::string(12, '\1'), 8);
  AddNote(wide, kOwner, 1, kVersion, 8);
  cases.push_back({"8-byte alignment", wide, 8, "2.4.1"});

  Bytes otherType, otherOwner, prefixOwner, noNul, empty, pastEnd;
  AddNote(otherType, kOwner, 2, kVersion);
  cases.push_back({"another type", otherType, 4, std::nullopt});
  // Has the same length as the right owner and differs in its last letter, so comparing sizes is
  // not enough.
  AddNote(otherOwner, std::string("feedercabinex\0", 14), 1, kVersion);
  cases.push_back({"another owner", otherOwner, 4, std::nullopt});
  AddNote(prefixOwner, std::string("feedercabinet2\0", 15), 1, kVersion);
  cases.push_back({"an owner that only starts alike", prefixOwner, 4, std::nullopt});
  // The padding puts zeros right behind these 5 bytes, so a search that reads past the stated size
  // would wrongly accept the text.
  AddNote(noNul, kOwner, 1, "2.4.1");
  cases.push_back({"text without its NUL", noNul, 4, std::nullopt});
  AddNote(empty, kOwner, 1, std::string("\0", 1));
  cases.push_back({"empty text", empty, 4, std::nullopt});
  // Added to the descriptor's offset 28 in 32 bits, this size would wrap to 12 and seem to fit.
  AddNote(pastEnd, kOwner, 1, kVersion, 4, 0xfffffff0u);
  cases.push_back({"descriptor size past the end", pastEnd, 4, std::nullopt});

  Bytes cut = one;
  // Leaves 28 of 36 bytes: header and padded owner are whole, but none of the 6 announced text
  // bytes remain.
  cut.resize(cut.size() - 8);
  cases.push_back({"cut inside the descriptor", cut, 4, std::nullopt});
  cases.push_back({"nothing", Bytes(), 4, std::nullopt});
  return cases;
}

TEST(VersionNote, FindsTheNoteInASegmentTable) {
  for (const NoteCase& c : NoteCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fc::FindVersionNote(c.notes.data(), c.notes.size(), c.align), c.expected);
  }
}

// unique_ptr skips its deleter for a null handle, so a failed dlopen never reaches dlclose.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

TEST(VersionNote, TheLoadedPluginCarriesTheProjectVersionAndStringsShowsIt) {
  const Library plugin(dlopen(FC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL));
  ASSERT_TRUE(plugin) << dlerror();
  EXPECT_EQ(fc::LoadedLibraryVersion(plugin.get()), std::string(FC_VERSION));

  const auto strings = fc_test::RunShell(std::string("strings -a ") + FC_PLUGIN_PATH);
  ASSERT_EQ(strings.status, 0);
  // The newlines on both sides demand a whole line, so a longer number containing the version does
  // not match; the one put in front covers the first line.
  EXPECT_NE(("\n" + strings.output).find("\n" FC_VERSION "\n"), std::string::npos);
}

TEST(VersionNote, ALibraryWithoutTheNoteHasNoVersion) {
  const Library framework(dlopen(FC_BUILD_DIR "/libhostframework.so", RTLD_NOW | RTLD_LOCAL));
  ASSERT_TRUE(framework) << dlerror();
  EXPECT_EQ(fc::LoadedLibraryVersion(framework.get()), std::nullopt);
  EXPECT_EQ(fc::LoadedLibraryVersion(nullptr), std::nullopt);
}

}  // namespace
