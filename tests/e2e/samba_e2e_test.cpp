// Against a real Samba server: smbd, started here on 127.0.0.1 with a port of
// its own, serves a temporary directory that keeps DOS attributes in
// user.DOSATTRIB. Samba sets the bits, Synmir copies on the host, and
// smbclient's allinfo reads back what Samba sees. Skipped where smbd or
// smbclient is missing or the server cannot start.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/samba_server.h"

namespace {

using e2e::SambaServer;

class Samba : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new SambaServer;
    why = new std::string(server->Start());
  }
  static void TearDownTestSuite() {
    delete server;
    delete why;
    server = nullptr;
  }
  void SetUp() override {
    if (!why->empty()) GTEST_SKIP() << "no Samba server: " << *why;
  }
  static SambaServer* server;
  static std::string* why;
};

SambaServer* Samba::server = nullptr;
std::string* Samba::why = nullptr;

std::string Stored(const std::string& path) {
  char value[512];
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
}

struct SambaCase {
  const char* what;
  const char* client;  // through Samba, in the case's directory
  std::vector<std::pair<std::string, mode_t>> hostModes;  // then on the host
  const char* arguments;
  // What allinfo tells afterwards: path, attributes line.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Copies whose record (creation time included) is the source's, byte for byte.
  std::vector<std::pair<std::string, std::string>> sameRecord;
};

void PrintTo(const SambaCase& c, std::ostream* os) { *os << c.what; }

class SambaCopies : public Samba, public testing::WithParamInterface<SambaCase> {};

const SambaCase kSambaCases[] = {
    {"hidden, system and archive set through Samba travel",
     "mkdir src; put local.txt src\\f.txt; setmode src\\f.txt +hs;"
     "utimes src\\f.txt 2001:02:03-04:05:06 -1 -1 -1",
     {}, "src dst",
     {{"dst\\f.txt", "attributes: HSA (26)"}},
     {{"src/f.txt", "dst/f.txt"}}},
    {"read-only set through Samba is read-only to Synmir and stays for Samba",
     "mkdir src; put local.txt src\\r.txt; setmode src\\r.txt +r", {}, "src dst",
     {{"dst\\r.txt", "attributes: RA (21)"}},
     {{"src/r.txt", "dst/r.txt"}}},
    {"read-only set on the host reaches Samba's record",
     "mkdir src; put local.txt src\\w.txt", {{"src/w.txt", 0444}}, "src dst",
     {{"src\\w.txt", "attributes: A (20)"}, {"dst\\w.txt", "attributes: RA (21)"}}, {}},
    {"a hidden directory keeps its bit and record",
     "mkdir src; mkdir src\\hd; setmode src\\hd +h; put local.txt src\\hd\\in.txt", {}, "src dst /S",
     {{"dst\\hd", "attributes: HD (12)"}, {"dst\\hd\\in.txt", "attributes: A (20)"}},
     {{"src/hd", "dst/hd"}, {"src/hd/in.txt", "dst/hd/in.txt"}}},
    {"both ways under /E",
     "mkdir src; mkdir dst; put local.txt src\\a.txt; setmode src\\a.txt +hs;"
     "put local.txt dst\\b.txt; setmode dst\\b.txt +r",
     {}, "src dst /E",
     {{"dst\\a.txt", "attributes: HSA (26)"}, {"src\\b.txt", "attributes: RA (21)"}},
     {{"src/a.txt", "dst/a.txt"}, {"dst/b.txt", "src/b.txt"}}},
};

TEST_P(SambaCopies, KeepWhatSambaStored) {
  const SambaCase& c = GetParam();
  static int serial = 0;
  const std::string directory = "case" + std::to_string(++serial);
  e2e::MakeDir(server->Share() + "/" + directory);
  std::string output;
  ASSERT_TRUE(server->Client("cd " + directory + "; " + c.client, &output)) << output;
  const std::string root = server->Share() + "/" + directory;
  for (const auto& [path, mode] : c.hostModes) ASSERT_EQ(chmod((root + "/" + path).c_str(), mode), 0);

  e2e::RunResult run = e2e::RunSynmir(e2e::Words(c.arguments), root);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const auto& [path, line] : c.attributes)
    EXPECT_EQ(server->Info(directory + "\\" + path, "attributes:"), line) << path;
  for (const auto& [from, to] : c.sameRecord) {
    EXPECT_EQ(testing::PrintToString(Stored(root + "/" + to)),
              testing::PrintToString(Stored(root + "/" + from)))
        << to;
    std::string fromDos = from, toDos = to;
    for (char& ch : fromDos) ch = ch == '/' ? '\\' : ch;
    for (char& ch : toDos) ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(server->Info(directory + "\\" + toDos, "create_time:"),
              server->Info(directory + "\\" + fromDos, "create_time:"))
        << to;
  }
  // The hidden bits are Synmir's to read as well: a second run finds nothing to do.
  e2e::RunResult again = e2e::RunSynmir(e2e::Words(c.arguments), root);
  EXPECT_TRUE(again.err.find("# Files copied  : 0") != std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Server, SambaCopies, testing::ValuesIn(kSambaCases));

}  // namespace
