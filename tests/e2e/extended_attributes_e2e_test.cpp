// The user namespace's extended attributes travel with a copy, as with
// `cp -a`: Samba's record whole, other programs' attributes as they are;
// a temporary file's mark never reaches a target. Read-only stored in
// Samba's record counts beside the mode.
#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::TempDir;

// Samba's version 5 record: empty text, the version twice, valid fields
// (attribute and creation time), the attribute word, the creation time.
std::string SambaRecord(uint8_t attribute) {
  return std::string("\x00\x00\x05\x00\x05\x00\x00\x00\x11\x00\x00\x00", 12) +
         std::string(1, (char)attribute) + std::string("\x00\x00\x00", 3) +
         std::string("\x00\x05\xb5\x7d\x96\x8d\xc0\x01", 8);
}

// The value of `name`, or "(none)".
std::string Xattr(const std::string& path, const char* name) {
  char value[256];
  ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
}

struct XattrCase {
  const char* what;
  bool directory;
  std::map<std::string, std::string> source;  // the source's attributes
  mode_t mode;                                 // the source's mode
  std::map<std::string, std::string> target;  // name -> value, or "(none)"
  mode_t targetMode;
};

void PrintTo(const XattrCase& c, std::ostream* os) { *os << c.what; }

class ExtendedAttributes : public testing::TestWithParam<XattrCase> {};

const XattrCase kXattrCases[] = {
    {"another program's attribute travels", false, {{"user.note", "kept"}}, 0644,
     {{"user.note", "kept"}, {"user.DOSATTRIB", "(none)"}}, 0644},
    {"Samba's record travels whole", false, {{"user.DOSATTRIB", SambaRecord(0x26)}}, 0644,
     {{"user.DOSATTRIB", SambaRecord(0x26)}}, 0644},
    {"read-only in Samba's record makes the copy read-only", false,
     {{"user.DOSATTRIB", SambaRecord(0x21)}, {"user.note", "n"}}, 0644,
     {{"user.DOSATTRIB", SambaRecord(0x21)}, {"user.note", "n"}}, 0444},
    {"read-only in the mode reaches the record", false, {{"user.DOSATTRIB", SambaRecord(0x20)}}, 0444,
     {{"user.DOSATTRIB", SambaRecord(0x21)}}, 0444},
    {"a read-only source's attributes reach its copy", false, {{"user.note", "n"}}, 0444,
     {{"user.note", "n"}}, 0444},
    // Read-only: unprivileged, the temporary file then keeps no mark of its
    // own, whose removal would hide a carried one.
    {"a temporary file's mark stays behind", false,
     {{"user.synmir.temp", "boot .~synmir-0000000000000000.tmp"}, {"user.note", "n"}}, 0444,
     {{"user.synmir.temp", "(none)"}, {"user.note", "n"}}, 0444},
    {"a made directory takes them too", true,
     {{"user.note", "d"}, {"user.DOSATTRIB", SambaRecord(0x12)}}, 0755,
     {{"user.note", "d"}, {"user.DOSATTRIB", SambaRecord(0x12)}}, 0755},
};

TEST_P(ExtendedAttributes, TravelWithTheCopy) {
  const XattrCase& c = GetParam();
  TempDir dir;
  const std::string source = dir / "src/item";
  if (c.directory) {
    e2e::MakeDir(source);
    e2e::WriteFile(source + "/inside.txt", "inside");
  } else {
    e2e::WriteFile(source, "data");
  }
  for (const auto& [name, value] : c.source) {
    if (setxattr(source.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      GTEST_SKIP() << "no user extended attributes here (" << strerror(errno) << ")";
  }
  ASSERT_EQ(chmod(source.c_str(), c.mode), 0);

  e2e::RunResult run = e2e::RunSynmir({"src", "dst", "/S"}, dir.path());
  chmod(source.c_str(), 0755);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string target = dir / "dst/item";
  for (const auto& [name, value] : c.target)
    EXPECT_EQ(testing::PrintToString(Xattr(target, name.c_str())), testing::PrintToString(value))
        << name;
  EXPECT_EQ(e2e::Mode(target) & 07777, c.targetMode);
  if (c.directory) {
    EXPECT_EQ(e2e::ReadFile(target + "/inside.txt"), "inside");
    EXPECT_EQ(Xattr(target + "/inside.txt", "user.note"), "(none)");
  }
  chmod(target.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Copies, ExtendedAttributes, testing::ValuesIn(kXattrCases));

}  // namespace
