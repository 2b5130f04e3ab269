// The fake platform the tests swap in: an in-memory file system behind
// `fileServices`, fake system services and a console device that captures
// what the program writes. A test calls Install(), builds a tree, runs the
// code under test and asserts on the resulting tree, the log of effects, the
// captured console text and the leak counters.
//
// Paths are DOS-style ("C:\DATA\A.TXT", "\" and "/" alike, "." and ".."
// resolved); a path without a drive, or with a drive and no root ("C:X"), is
// relative to the root of its drive (the current directory is C:\). Drive
// letters ignore case; names are compared byte for byte (in any case on a
// drive that SetFoldsCase makes fold). Only the last component of a search
// pattern may hold wildcards, matched with MatchesPattern; a search with
// kSearchAnyCase and no wildcards returns every name that equals that
// component in any case. Drives C: and D: exist; AddDrive makes others.
//
// Behaviour kept from DOS on purpose: deleting or creating over a read-only
// file fails (callers must clear the attribute first); a search returns "."
// and ".." with the directory bit except at a drive root; a drive root has
// no directory entry of its own, so a search naming it finds nothing.
//
// Searches return "." and ".." first, then the entries sorted by name (bytes,
// unsigned). The names are taken at find-first;
// each entry's data is read when it is returned, and an entry that vanished
// or no longer fits the mask in between is skipped. A file opened for reading
// reads its contents as they were at the open. New and written files get the
// archive bit and the clock's stamp (SetClock).
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fake {

// DOS date and time words.
struct DosStamp {
  uint16_t date = 0x21;  // 1980-01-01
  uint16_t time = 0;     // 00:00:00
  bool operator==(const DosStamp&) const = default;
};
DosStamp MakeStamp(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// "1994-05-01 12:00:00", the fields as the words hold them.
std::string FormatStamp(DosStamp stamp);
std::ostream& operator<<(std::ostream& out, const DosStamp& stamp);

// Empties everything: the tree (C:\ and D:\ empty roots), handles, searches,
// allocations, faults, hooks, counters, effects, capacities, clock, heap
// figure, environment and console capture. Installs the fake tables into
// fileServices, systemServices and consoleDevice and resets the screen.
void Install();

// ---- Building a tree. Missing parent directories are made on the way
// (attribute 0x10, default stamp). An existing entry of the same kind is
// replaced. A bad path (unknown drive, a file as parent) fails the test.
void AddDrive(char letter);
void AddDirectory(const std::string& path, uint16_t attrib = kAttrDirectory, DosStamp stamp = {});
void AddFile(const std::string& path, const std::string& contents, DosStamp stamp = {},
             uint16_t attrib = kAttrArchive);
// Removes a file or a whole directory tree, without logging an effect.
void Remove(const std::string& path);
// What ProbePath reports for this path (kPathIsLink, kPathIsLoop); a link
// also shows as `isLink` in its search entries.
void MarkProbe(const std::string& path, uint16_t bits);
// Makes IsRootDirectory answer 1 for this directory, as the host does for
// its root (the fake's drive roots are ordinary, as on DOS).
void MarkRoot(const std::string& path);
// Makes the names of `drive` resolve in any case, as on FAT or SMB: a path
// in another case finds the stored entry, and making, replacing or deleting
// by such a path acts on it and keeps its spelling. FoldsCase then answers 1
// for the drive's paths. Two names that differ only in case must not be added
// to such a drive.
void SetFoldsCase(char drive, bool folds = true);
// The stamp new and written files get. Default 2024-06-01 12:00:00.
void SetClock(DosStamp stamp);

// ---- Inspecting. Contents, Attributes and Stamp of a missing entry fail
// the test.
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);  // false when missing
std::string Contents(const std::string& path);
uint16_t Attributes(const std::string& path);  // DOS bits, 0x10 for directories
DosStamp Stamp(const std::string& path);
// One line per entry below `root` (default: every drive), depth first in name
// order, paths in canonical form:
//   "C:\DATA dir 10 1980-01-01 00:00:00\n"
//   "C:\DATA\A.TXT file 20 1994-05-01 12:00:00 5\n"  (attrib hex, stamp, size)
std::string Listing(const std::string& root = "");
// The canonical form of a path ("c:/data/./a.txt" -> "C:\data\a.txt"); empty
// when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// What the file services changed, in order, one text each:
//   "made C:\NEW"              "removed C:\OLD"       "deleted C:\A.TXT"
//   "created C:\A.TXT"         "written C:\A.TXT 5"   (consecutive writes to
//   "renamed C:\~SM00001.TMP C:\A.TXT"                 one file add up)
//   "attrib C:\A.TXT 21"       "stamp C:\A.TXT 1994-05-01 12:00:00"
const std::vector<std::string>& Effects();
void ClearEffects();

// ---- Faults and hooks.
enum class Op {
  FindFirst,
  FindNext,
  FindClose,
  ReadStatus,
  GetAttributes,
  SetAttributes,
  GetFileStamp,
  SetFileStamp,
  MakeDirectory,
  RemoveDirectory,
  DeleteFile,
  OpenFile,
  CreateFile,
  CreateTempFile,
  ReplaceFile,
  ReadFile,
  WriteFile,
  AtEndOfFile,
  CloseFile,
  ProbePath,
  SamePath,
  IsRootDirectory,
  HoldsPath,
  RemoveEntry,
  FoldsCase,
  CarryMetadata,
  // Every call of the operations that can fail: all but FindClose, CloseFile,
  // ProbePath, SamePath, IsRootDirectory, HoldsPath and FoldsCase, which have
  // no failure to give.
  Any,
};
// Calls made so far of `op`; Op::Any counts the calls it can fail.
int Calls(Op op);
// Fails the n-th call (1-based) of `op`, or with `persistent` that call and
// every later one. A failing call returns its failure value (non-zero, or
// kNoHandle, or -1 for AtEndOfFile, moving 0 bytes) and changes nothing,
// except that a failing FindNext ends its search, as any non-zero FindNext does.
void FailCall(Op op, int n, bool persistent = false);
// Fails every call of `op` that names this path (for handle operations: the
// path the handle was opened with), from now on.
void FailPath(Op op, const std::string& path);
void ClearFaults();
// Calls failed by injection so far (0 after a run means no fault was reached).
int InjectedFailures();
// Runs `hook` just before the n-th call of `op` (Op::Any: counted as by
// Calls) does anything, before any fault is applied. A hook changes the tree
// with the helpers above (not through the file services).
void BeforeCall(Op op, int n, std::function<void()> hook);
// Copies and deletions that the engine may start apart from the walk: by
// default none (StartCopy, StartReplacement and StartDeletion answer -1, as
// on DOS); kDone runs each at its EndCopy through the services, as CopyFile
// (or RemoveFile) would; kUndone leaves each undone.
enum class CopiesApart { kNone, kDone, kUndone };
void SetCopiesApart(CopiesApart mode);
// Copies started and ended so far.
int CopiesStarted();
int CopiesEnded();
// Their kinds, one letter a ticket: 'n' a new copy, 'r' a replacement, 'd' a deletion.
std::string StartedKinds();
// Bytes the files of `drive` may hold in all; a write past it moves fewer
// bytes (0 and a short count, as DOS does on a full disk).
void SetDiskCapacity(char drive, uint64_t bytes);

// ---- Resources not yet released.
int OpenHandles();
int OpenSearches();  // find records whose state is still held
int OpenWalks();     // BeginWalk calls not yet ended by EndWalk
int WalksBegun();
int OpenAllocations();

// ---- System services.
// ExitProgram flushes the console and throws this.
struct ProgramExit {
  int code;
};
void SetFreeHeap(uint16_t bytes);  // default 0xFFFF
// The workstation's clock (year within century, month, day, hour, minute,
// second, weekday) and login name; default Tuesday 2024-03-05 14:07:09, "ann".
void SetLocalClock(const std::array<uint8_t, 7>& clock);
void SetLocalUserName(const std::string& name);
// The program's own environment, as "NAME=value" entries.
void SetEnvironment(const std::vector<std::string>& entries);

// ---- Console capture (the console is flushed first).
std::string ConsoleText();  // as written, "\r" included
std::string StdoutText();
void ClearConsole();
// One screen row (1-based) of screenModel, trailing blanks removed.
std::string ScreenLine(int row);

}  // namespace fake
