// What the contract tests of the file services share: each implementation
// behind `fileServices` (the fake, the host's bare services, the host through
// its failure-reason wrapper, the Windows services) with a way to lay out and
// inspect its tree apart from the services, and the helpers of the cases.
// Nothing here is one system's own: the implementations' Platforms are in
// file_services_host_platforms.h and tests/windows/.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace contract {

using Names = std::vector<std::string>;

inline constexpr char kTop[] = "M:\\T";

inline std::string P(const std::string& name) { return name.empty() ? kTop : std::string(kTop) + "\\" + name; }

// Lays out a tree for one implementation and inspects it without going
// through the services under test.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void SetUp() = 0;
  virtual void TearDown() = 0;
  // `name` below T, "\" separated.
  virtual void AddFile(const std::string& name, const std::string& contents) = 0;
  virtual void AddDirectory(const std::string& name) = 0;
  virtual bool Exists(const std::string& name) = 0;
  virtual std::string Contents(const std::string& name) = 0;
  // Hidden, system and archive can be set on any name (the host needs user
  // extended attributes for them).
  virtual bool KeepsStoredBits() = 0;
  virtual bool IsHost() const = 0;
  // Until Uncap, a file written from empty takes `bytes` bytes and then
  // writes come short: the fake's disk fills (the tree holding only the
  // files named in `files`), the host reaches its file size limit.
  virtual bool CanCapWrites() const { return true; }
  virtual void CapWrites(const std::vector<std::string>& files, uint64_t bytes) = 0;
  virtual void Uncap() = 0;

  // Where an implementation is allowed an answer of its own: what it does.
  // A name with a leading dot is hidden (the host's convention).
  virtual bool HidesDotNames() const { return false; }
  // "." and ".." as a pattern's last component are searched for as entries
  // of the directory, not resolved by their spelling first.
  virtual bool FindsDotsAsEntries() const { return false; }
  // A read-only file can be deleted (its directory decides, not the file).
  virtual bool DeletesReadOnlyFiles() const { return false; }
  // A file that changed since it was opened fails its end test.
  virtual bool TellsAChangeWhileRead() const { return false; }
  // A search leaves out a temporary file that belongs to a run.
  virtual bool HidesTemporaryFiles() const { return false; }
  // HoldsPath counts every directory a spelling passes through.
  virtual bool HoldsWhatASpellingPasses() const { return false; }
  // SamePath judges by identity, so a name of nothing is the same as none.
  virtual bool JudgesPathsByIdentity() const { return false; }
  // Names that differ only in case are one name (and FoldsCase says so).
  virtual bool FoldsNames() const { return false; }
  // A file keeps a cleared archive bit (Wine gives every file the bit), a
  // directory a read-only one (Wine drops it).
  virtual bool KeepsArchiveBit() { return true; }
  virtual bool KeepsReadOnlyDirectories() { return true; }
  // RemoveEntry takes a tree by its name (where no name is unaddressable,
  // as on DOS and Windows, it has nothing to take and finds nothing).
  virtual bool RemovesEntriesByName() const { return true; }

  // Permission bits, where the implementation keeps them: set and read apart
  // from the services, and the mask that new files take (the old one back).
  virtual bool KeepsModes() const { return false; }
  virtual void SetMode(const std::string&, unsigned) {}
  virtual unsigned ModeOf(const std::string&) { return 0; }
  virtual unsigned MaskModes(unsigned) { return 0; }
};

struct Implementation {
  const char* name;
  std::unique_ptr<Platform> (*make)();
};

inline void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

// The implementations this build runs the cases on.
extern const std::vector<Implementation> kImplementations;

class FileServicesContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    platform = GetParam().make();
    platform->SetUp();
  }
  void TearDown() override { platform->TearDown(); }

  bool IsHost() const { return platform->IsHost(); }
  void RequireStoredBits() {
    if (!platform->KeepsStoredBits()) GTEST_SKIP() << "no user extended attributes here";
  }
  // A file with exactly these DOS bits, whatever the implementation gives a
  // new file.
  void AddFileWithBits(const std::string& name, uint16_t bits, const std::string& contents = "") {
    platform->AddFile(name, contents);
    ASSERT_EQ(SetAttributeBits(P(name).c_str(), bits), 0) << name;
  }

  // The attribute bits an entry with `bits` shows: a file with the archive
  // bit where the implementation does not keep it cleared, a directory
  // without read-only where it does not keep that.
  uint16_t SeenBits(uint16_t bits) {
    if (bits & kAttrDirectory)
      return platform->KeepsReadOnlyDirectories() ? bits : (uint16_t)(bits & ~kAttrReadOnly);
    return platform->KeepsArchiveBit() ? bits : (uint16_t)(bits | kAttrArchive);
  }
  // Search's "name XX" entries as this implementation shows them.
  Names Seen(Names entries) {
    for (std::string& entry : entries) {
      size_t space = entry.rfind(' ');
      if (space == std::string::npos) continue;
      char bits[8];
      snprintf(bits, sizeof bits, " %02X", SeenBits((uint16_t)strtoul(entry.c_str() + space + 1, nullptr, 16)));
      entry = entry.substr(0, space) + bits;
    }
    return entries;
  }

  // Every entry a search returns as "name XX" (attribute byte in hex), and
  // the result that ended it.
  static Names Search(const std::string& pattern, uint16_t mask, int* last = nullptr,
                      bool withBits = true) {
    Names found;
    FindRecord record;
    memset(&record, 0xA5, sizeof record);  // the services must not trust it
    int result = FindFirst(pattern.c_str(), mask, &record);
    for (; result == 0; result = FindNext(&record)) {
      char bits[8];
      snprintf(bits, sizeof bits, " %02X", record.attrib);
      found.push_back(record.name + (withBits ? std::string(bits) : std::string()));
      // The tree holds no links and no name that a path cannot carry.
      EXPECT_EQ(record.isLink, 0) << record.name;
      EXPECT_EQ(record.unaddressable, 0) << record.name;
    }
    EXPECT_EQ(record.state, nullptr) << pattern;
    if (last != nullptr) *last = result;
    return found;
  }
  static Names SearchNames(const std::string& pattern, uint16_t mask) {
    return Search(pattern, mask, nullptr, false);
  }
  static bool StatusAbsent(const std::string& path) {
    FileStatus status;
    int result = ReadStatus(path.c_str(), &status);
    EXPECT_TRUE(result == 0 || IsAbsence(result)) << path << " gave " << result;
    return IsAbsence(result);
  }

  std::unique_ptr<Platform> platform;
};

}  // namespace contract
