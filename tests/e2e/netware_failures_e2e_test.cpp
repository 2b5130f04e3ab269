// Requesters whose calls fail although the connection exists, and
// descriptions the format does not allow, seen through a command file whose
// destination is named by network references.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_util.h"

namespace {

// Two servers: FS1 behind shell slot 1 (ANN), FS2 behind VLM handle 9 (BOB),
// each the default of its requester. The pieces go into the requester line,
// before the servers, and into the blocks of connection 1 and connection 9.
std::string Network(const std::string& requester, const std::string& global,
                    const std::string& shell, const std::string& vlm) {
  // The shell and vlm pieces close their connection's block, so a "fail" or "name" line there
  // applies to that connection, while one in global stands outside the blocks. An empty piece
  // leaves a blank line.
  return "requester " + requester + "\n" + global +
         "\n"
         "server FS1\n"
         "  version 3.11\n"
         "  object ANN user 00012345\n"
         "server FS2\n"
         "  version 3.11\n"
         "  object BOB user 00067890\n"
         "connection 1 FS1\n"
         "  number 12\n"
         "  login ANN\n"
         "  network 0000AAAA\n"
         "  node 00000000000A\n"
         "  default\n" +
         shell +
         "\n"
         "connection 9 FS2\n"
         "  number 34\n"
         "  login BOB\n"
         "  network 0000BBBB\n"
         "  node 00000000000B\n"
         "  default\n" +
         vlm + "\n";
}

// The login name, the station, the server and the network, as the one
// directory that the copy made under out.
const char kCommand[] = "docs out\\%[!UN]-%STATION-%FILE_SERVER-%NETWORK_ADDRESS\\\n";

// If the directory cannot be opened, the error code overload yields no entries instead of
// throwing, and the caller's comparison fails with a readable list. The order of entries is
// unspecified, so a caller expecting several would have to sort them.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string());
  return names;
}

struct FailureCase {
  const char* what;
  const char* requester;
  const char* global;
  const char* shell;  // in connection 1
  const char* vlm;    // in connection 9
  // The directory name expected under out: login, station, server and network joined by three
  // dashes. A value that cannot be had leaves its place empty, so "--FS1-" holds the server alone
  // and "---" nothing.
  const char* values;
};

TEST(NetWareFailuresEndToEnd, FailingCallsOfKnownConnections) {
  // With both requesters present, the default comes from VLM connection 9. If call 40/1 fails, the
  // shell's connection 1 is used instead, but with no shell the VLM still answers. The later rows
  // fail one call at a time to show which of the four values depend on it.
  const FailureCase cases[] = {
      {"the VLM default", "both", "", "", "", "BOB-34-FS2-0000BBBB"},
      {"the shell alone", "shell", "", "", "", "ANN-12-FS1-0000AAAA"},
      {"probe fails, shell present: the shell's primary", "both", "fail 40/1 8801", "", "",
       "ANN-12-FS1-0000AAAA"},
      {"probe fails, no shell: still the VLM", "vlm", "fail 40/1 8801", "", "",
       "BOB-34-FS2-0000BBBB"},
      {"connection table fails", "shell", "fail EF03 8801", "", "", "--FS1-"},
      {"connection table fails, low byte 0", "shell", "fail EF03 8800", "", "", "--FS1-"},
      {"server name table fails", "shell", "fail EF04 8801", "", "", "ANN-12--0000AAAA"},
      {"slot in use, name entry empty", "shell", "", "  name \"\"", "", "ANN-12--0000AAAA"},
      {"slot in use, name entry of its own", "shell", "", "  name \"old-fs1\"", "",
       "ANN-12-old-fs1-0000AAAA"},
      {"default connection request fails", "both", "fail 43/4 8801", "", "", "---"},
      {"connection information fails", "both", "", "", "  fail 10/7 8801", "--FS2-"},
      {"only the version fails", "both", "", "", "  fail 10/7/8 8801", "-34-FS2-"},
      {"only the connection number fails", "both", "", "", "  fail 10/7/13 8801", "--FS2-"},
      {"server name fails", "both", "", "", "  fail 10/13 8801", "BOB-34--0000BBBB"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, so that out holds nothing from an earlier one.
    e2e::TempDir dir;
    e2e::WriteFile(dir / "nw.txt", Network(c.requester, c.global, c.shell, c.vlm));
    e2e::WriteFile(dir / "docs/a.txt", "a");
    e2e::WriteFile(dir / "refs.cmd", kCommand);
    e2e::MakeDir(dir / "out");
    auto run = e2e::RunSynmir({"@refs.cmd"}, dir.path(), {{"SYNMIR_NETWARE", dir / "nw.txt"}});
    // A failing call empties a value but does not fail the run: the copy is still made and the
    // exit code stays 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The description was read: no message, and the bindery reference was answered.
    EXPECT_EQ(run.err.find("running without a NetWare requester"), std::string::npos) << run.err;
    // Without a requester the bindery message would appear here, as the refusal test below shows.
    EXPECT_EQ(run.out, "");
    // Comparing the whole list also rules out a second directory made beside the expected one.
    EXPECT_EQ(Entries(dir / "out"), std::vector<std::string>{c.values});
    EXPECT_EQ(e2e::ReadFile(dir / ("out/" + std::string(c.values) + "/a.txt")), "a");
  }
}

struct RefusalCase {
  std::string description;
  const char* where;  // ":LINE: message"
};

TEST(NetWareFailuresEndToEnd, WhatTheFormatDoesNotAllowIsRefusedWithItsLine) {
  const std::string connection = "connection 9 FS1\n  number 1\n  default\n";
  const RefusalCase cases[] = {
      {"server FS1\n  clock 202-01-01 00:00:00\n" + connection,
       ":2: the year \"202\" must have two or four digits"},
      {"server FS1\n  clock 2-01-01 00:00:00\n" + connection,
       ":2: the year \"2\" must have two or four digits"},
      {"server FS1\n" + connection + "  mark 7F\n",
       ":5: \"mark\" is for the shell's handles 1 to 8, not VLM handle 9"},
      {"requester shell\nserver FS1\nconnection 1 FS1\n  number 1\n  fail 10/13 8801\n",
       ":5: \"fail 10/13\" is for VLM handles above 8, not shell handle 1"},
  };
  // One bad line discards the whole description, not just that line, and the program goes on as on
  // a machine without NetWare.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.description);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "nw.txt", c.description);
    e2e::WriteFile(dir / "docs/a.txt", "a");
    // With no requester the reference turns into nothing, so "out%[!UN]\" becomes "out\" and the
    // file lands in out itself.
    e2e::WriteFile(dir / "refs.cmd", "docs out%[!UN]\\\n");
    auto run = e2e::RunSynmir({"@refs.cmd"}, dir.path(), {{"SYNMIR_NETWARE", dir / "nw.txt"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("synmir: " + (dir / "nw.txt") + c.where +
                           "; running without a NetWare requester"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "Bindery reference found, but Netware not present.\n");
    EXPECT_EQ(e2e::ReadFile(dir / "out/a.txt"), "a");
  }
}

TEST(NetWareFailuresEndToEnd, TheSampleDescribesItsNetwork) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "docs/a.txt", "a");
  e2e::WriteFile(dir / "refs.cmd", kCommand);
  e2e::MakeDir(dir / "out");
  // Uses the example file from the source tree, so a change there to the default connection's
  // login, number, server or network must be matched in the name expected below.
  auto run = e2e::RunSynmir({"@refs.cmd"}, dir.path(),
                            {{"SYNMIR_NETWARE", SYNMIR_SOURCE_DIR "/examples/netware.txt"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Entries(dir / "out"), std::vector<std::string>{"ANN-12-FS1-0000ABCD"});
}

}  // namespace
