#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fake/fake_platform.h"
#include "fake/fake_state.h"
#include "platform/dos_rules.h"
#include "platform/dostime.h"
#include "platform/wildcard.h"

namespace fake {
namespace detail {

// ---- Effects.

void Log(const std::string& text) {
  S().effects.push_back(text);
  S().writeEffect = (size_t)-1;
}

void LogWrite(const std::string& path, size_t bytes) {
  State& s = S();
  if (s.writeEffect == s.effects.size() - 1 && s.writePath == path) {
    s.writeBytes += bytes;
  } else {
    s.effects.push_back("");
    s.writeEffect = s.effects.size() - 1;
    s.writePath = path;
    s.writeBytes = bytes;
  }
  s.effects[s.writeEffect] = "written " + path + " " + std::to_string(s.writeBytes);
}

namespace {

// ---- Faults and hooks.

bool Failable(Op op) {
  return op != Op::FindClose && op != Op::CloseFile && op != Op::ProbePath && op != Op::SamePath &&
         op != Op::IsRootDirectory && op != Op::HoldsPath && op != Op::FoldsCase;
}

bool Due(int n, bool persistent, int count) { return count == n || (persistent && count > n); }

}  // namespace

// Counts the call, runs its hooks and tells whether it is to fail. `paths`
// are the canonical paths the call names, for path faults.
bool Enter(Op op, std::initializer_list<std::string> paths) {
  State& s = S();
  bool failable = Failable(op);
  int count = ++s.calls[(int)op];
  int anyCount = failable ? ++s.calls[(int)Op::Any] : 0;
  for (size_t i = 0; i < s.hooks.size(); ++i) {
    Hook& hook = s.hooks[i];
    if (hook.done) continue;
    if ((hook.op == op && hook.n == count) ||
        (failable && hook.op == Op::Any && hook.n == anyCount)) {
      hook.done = true;
      std::function<void()> run = hook.run;  // the hook may add hooks
      run();
    }
  }
  if (!failable) return false;
  bool fail = false;
  for (const Fault& fault : s.faults) {
    if ((fault.op == op && Due(fault.n, fault.persistent, count)) ||
        (fault.op == Op::Any && Due(fault.n, fault.persistent, anyCount)))
      fail = true;
  }
  for (const PathFault& fault : s.pathFaults) {
    if (fault.op != op && fault.op != Op::Any) continue;
    for (const std::string& path : paths)
      if (path == fault.path) fail = true;
  }
  if (fail) ++s.injected;
  return fail;
}

namespace {

std::string HandlePath(FileHandle handle) {
  auto found = S().handles.find(handle);
  return found == S().handles.end() ? std::string() : found->second.path;
}

// ---- Searches.

// DOS's rule, as every platform keeps it.
bool MaskAllows(uint16_t bits, uint16_t mask) { return PassesMask((uint8_t)bits, mask); }

std::unique_ptr<Search> StartSearch(const char* pattern, uint16_t mask) {
  ParsedPath path;
  if (pattern == nullptr || !ParsePath(pattern, &path)) return nullptr;
  const std::string text = pattern;
  if (IsPathSeparator(text.back())) {
    // An empty last component is a blank name, as DOS searches it: the
    // directory before it is searched and no entry matches. Taking the
    // directory itself for the entry would give every search its own name.
    NodePtr directory = Lookup(path);
    if (directory == nullptr || !directory->directory) return nullptr;
    auto search = std::make_unique<Search>();
    search->directory = directory;
    search->mask = mask;
    return search;
  }
  if (path.parts.empty()) return nullptr;
  NodePtr directory = Parent(path);
  if (directory == nullptr) return nullptr;
  auto search = std::make_unique<Search>();
  search->directory = directory;
  search->mask = mask;
  const std::string& last = path.parts.back();
  if (HasWildcard(last.c_str())) {
    // DOS quirk kept: a wildcard search returns "." and ".." below a root,
    // first, as they are the first entries of a DOS directory.
    if (path.parts.size() > 1 && (mask & kAttrDirectory) != 0) {
      search->dotStamp = StampOf(*directory);
      search->dotDotStamp = StampOf(*Walk(path, path.parts.size() - 2));
      for (const char* dots : {".", ".."})
        if (MatchesPattern(last.c_str(), dots)) search->names.push_back(dots);
    }
    for (const auto& [name, node] : directory->children)  // in byte order
      if (MatchesPattern(last.c_str(), name.c_str())) search->names.push_back(name);
  } else if (SearchesAnyCase(mask)) {
    for (const auto& [name, node] : directory->children)
      if (SameIgnoringCase(name, last)) search->names.push_back(name);
  } else if (directory->children.count(last) != 0) {
    search->names.push_back(last);
  }
  return search;
}

void FillRecord(FindRecord* record, const std::string& name, uint16_t bits, DosStamp stamp,
                FileSize size, bool isLink) {
  record->attrib = (uint8_t)bits;
  record->time = stamp.time;
  record->date = stamp.date;
  record->seconds = DosStampSeconds(stamp.date, stamp.time);
  record->size = size;
  std::snprintf(record->name, sizeof record->name, "%s", name.c_str());
  record->isLink = isLink ? 1 : 0;
  record->unaddressable = 0;
}

bool NextEntry(Search* search, FindRecord* record) {
  while (search->next < search->names.size()) {
    const std::string& name = search->names[search->next++];
    if (name == "." || name == "..") {
      FillRecord(record, name, kAttrDirectory, name == "." ? search->dotStamp : search->dotDotStamp,
                 0, false);
      return true;
    }
    auto child = search->directory->children.find(name);
    if (child == search->directory->children.end()) continue;  // vanished since find-first
    const Node& node = *child->second;
    if (!MaskAllows(node.bits, search->mask)) continue;
    FillRecord(record, name, node.bits, StampOf(node), node.directory ? 0 : node.data.size(),
               (node.probe & kPathIsLink) != 0);
    return true;
  }
  return false;
}

void ReleaseSearch(FindRecord* record) {
  Search* search = (Search*)record->state;
  if (S().searches.erase(search) != 0) delete search;
  record->state = nullptr;
}

// ---- File services.

int FakeFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  if (Enter(Op::FindFirst, {CanonicalOrEmpty(pattern)})) return kErrorAccessDenied;
  std::unique_ptr<Search> search = StartSearch(pattern, mask);
  if (search == nullptr) return kErrorPathNotFound;
  if (!NextEntry(search.get(), record)) return kErrorNoMoreFiles;
  record->state = search.get();
  S().searches.insert(search.release());
  return 0;
}

int FakeFindNext(FindRecord* record) {
  if (S().searches.count((Search*)record->state) == 0) {
    Enter(Op::FindNext);
    return kErrorNoMoreFiles;
  }
  Search* search = (Search*)record->state;
  if (Enter(Op::FindNext)) {
    ReleaseSearch(record);  // non-zero ends a search
    return kErrorAccessDenied;
  }
  if (NextEntry(search, record)) return 0;
  ReleaseSearch(record);
  return kErrorNoMoreFiles;
}

void FakeFindClose(FindRecord* record) {
  Enter(Op::FindClose);
  ReleaseSearch(record);
}

int FakeReadStatus(const char* path, FileStatus* status) {
  if (Enter(Op::ReadStatus, {CanonicalOrEmpty(path)})) return kErrorAccessDenied;
  std::unique_ptr<Search> search = StartSearch(path, kMaskPresence);
  FindRecord record = {};
  if (search == nullptr || !NextEntry(search.get(), &record)) return kErrorFileNotFound;
  status->size = record.size;
  status->seconds = DosStampSeconds(record.date, record.time);
  status->attrib = record.attrib;
  return 0;
}

int FakeGetAttributes(const char* path, FileAttributes* attributes) {
  if (Enter(Op::GetAttributes, {CanonicalOrEmpty(path)})) return kErrorAccessDenied;
  NodePtr node = Lookup(path);
  if (node == nullptr) return kErrorFileNotFound;
  *attributes = node->host;
  attributes->bits = node->bits;
  return 0;
}

int FakeSetAttributes(const char* path, const FileAttributes* attributes) {
  std::string canonical = CanonicalOrEmpty(path);
  if (Enter(Op::SetAttributes, {canonical})) return kErrorAccessDenied;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed) || parsed.parts.empty()) return kErrorAccessDenied;
  NodePtr node = Lookup(parsed);
  if (node == nullptr) return kErrorFileNotFound;
  // The directory and volume bits follow the entry's kind.
  uint16_t bits = attributes->bits & ~(kAttrDirectory | kAttrVolume) & 0xFF;
  if (node->directory) bits |= kAttrDirectory;
  node->bits = bits;
  if (attributes->hasHostFields) {
    node->host = *attributes;
    node->host.bits = 0;
  }
  Log("attrib " + canonical + " " + Hex2(bits));
  return 0;
}

int FakeGetFileStamp(FileHandle handle, FileStamp* stamp) {
  if (Enter(Op::GetFileStamp, {HandlePath(handle)})) return kErrorAccessDenied;
  auto found = S().handles.find(handle);
  if (found == S().handles.end()) return kErrorBadHandle;
  *stamp = found->second.node->stamp;
  return 0;
}

int FakeSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  if (Enter(Op::SetFileStamp, {HandlePath(handle)})) return kErrorAccessDenied;
  auto found = S().handles.find(handle);
  if (found == S().handles.end()) return kErrorBadHandle;
  found->second.node->stamp = *stamp;
  Log("stamp " + found->second.path + " " + FormatStamp({stamp->date, stamp->time}));
  return 0;
}

int FakeMakeDirectory(const char* path) {
  std::string canonical = CanonicalOrEmpty(path);
  if (Enter(Op::MakeDirectory, {canonical})) return kErrorAccessDenied;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed)) return kErrorPathNotFound;
  NodePtr parent = Parent(parsed);
  if (parent == nullptr) return parsed.parts.empty() ? kErrorAccessDenied : kErrorPathNotFound;
  const std::string& name = parsed.parts.back();
  if (!ValidNewName(name) || parent->children.count(name) != 0) return kErrorAccessDenied;
  auto node = std::make_shared<Node>();
  node->directory = true;
  node->bits = kAttrDirectory;
  SetDosStamp(node.get(), S().clock);
  parent->children[name] = node;
  Log("made " + canonical);
  return 0;
}

int FakeRemoveDirectory(const char* path) {
  std::string canonical = CanonicalOrEmpty(path);
  if (Enter(Op::RemoveDirectory, {canonical})) return kErrorAccessDenied;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed)) return kErrorPathNotFound;
  NodePtr parent = Parent(parsed);
  if (parent == nullptr) return parsed.parts.empty() ? kErrorAccessDenied : kErrorPathNotFound;
  auto child = parent->children.find(parsed.parts.back());
  if (child == parent->children.end() || !child->second->directory) return kErrorPathNotFound;
  if (!child->second->children.empty()) return kErrorAccessDenied;
  parent->children.erase(child);
  Log("removed " + canonical);
  return 0;
}

int FakeDeleteFile(const char* path) {
  std::string canonical = CanonicalOrEmpty(path);
  if (Enter(Op::DeleteFile, {canonical})) return kErrorAccessDenied;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed)) return kErrorPathNotFound;
  NodePtr parent = Parent(parsed);
  if (parent == nullptr) return kErrorPathNotFound;
  auto child = parent->children.find(parsed.parts.back());
  if (child == parent->children.end()) return kErrorFileNotFound;
  // DOS refuses to delete a read-only file.
  if (child->second->directory || (child->second->bits & kAttrReadOnly) != 0)
    return kErrorAccessDenied;
  parent->children.erase(child);
  Log("deleted " + canonical);
  return 0;
}

FileHandle NewHandle(NodePtr node, const ParsedPath& path, bool writable) {
  FileHandle handle = kFirstHandle;
  while (S().handles.count(handle) != 0) ++handle;  // the lowest free one, as DOS gives
  Handle entry;
  entry.node = node;
  entry.path = Canonical(path);
  entry.drive = path.drive;
  entry.writable = writable;
  if (!writable) entry.snapshot = node->data;
  S().handles[handle] = std::move(entry);
  return handle;
}

FileHandle FakeOpenFile(const char* path) {
  if (Enter(Op::OpenFile, {CanonicalOrEmpty(path)})) return kNoHandle;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed)) return kNoHandle;
  NodePtr node = Lookup(parsed);
  if (node == nullptr || node->directory) return kNoHandle;
  return NewHandle(node, parsed, false);
}

// Makes or truncates the file at `parsed`; null when it cannot.
NodePtr CreateAt(const ParsedPath& parsed) {
  NodePtr parent = Parent(parsed);
  if (parent == nullptr || !ValidNewName(parsed.parts.back())) return nullptr;
  NodePtr& slot = parent->children[parsed.parts.back()];
  if (slot == nullptr) {
    slot = std::make_shared<Node>();
  } else if (slot->directory || (slot->bits & kAttrReadOnly) != 0) {
    return nullptr;  // DOS refuses to create over a read-only file
  }
  slot->data.clear();
  slot->bits = kAttrArchive;
  SetDosStamp(slot.get(), S().clock);
  return slot;
}

FileHandle FakeCreateFile(const char* path) {
  std::string canonical = CanonicalOrEmpty(path);
  if (Enter(Op::CreateFile, {canonical})) return kNoHandle;
  ParsedPath parsed;
  if (!ParsePath(path, &parsed)) return kNoHandle;
  NodePtr node = CreateAt(parsed);
  if (node == nullptr) return kNoHandle;
  Log("created " + canonical);
  return NewHandle(node, parsed, true);
}

FileHandle FakeCreateTempFile(const char* targetPath, FileHandle, char* tempPath, size_t capacity) {
  if (Enter(Op::CreateTempFile, {CanonicalOrEmpty(targetPath)})) return kNoHandle;
  ParsedPath parsed;
  if (!ParsePath(targetPath, &parsed)) return kNoHandle;
  NodePtr parent = Parent(parsed);
  if (parent == nullptr) return kNoHandle;
  // The temporary file sits beside the target, named in the caller's form.
  std::string text = targetPath;
  size_t cut = text.find_last_of("\\/");
  std::string prefix = cut != std::string::npos               ? text.substr(0, cut + 1)
                       : (text.size() >= 2 && text[1] == ':') ? text.substr(0, 2)
                                                              : std::string();
  for (int number = 1; number <= 99999; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "~SM%05d.TMP", number);
    if (parent->children.count(name) != 0) continue;
    std::string temp = prefix + name;
    if (temp.size() + 1 > capacity) return kNoHandle;
    ParsedPath tempParsed = parsed;
    tempParsed.parts.back() = name;
    NodePtr node = CreateAt(tempParsed);
    if (node == nullptr) return kNoHandle;
    std::memcpy(tempPath, temp.c_str(), temp.size() + 1);
    Log("created " + Canonical(tempParsed));
    return NewHandle(node, tempParsed, true);
  }
  return kNoHandle;
}

int FakeReplaceFile(const char* tempPath, const char* targetPath) {
  std::string tempCanonical = CanonicalOrEmpty(tempPath);
  std::string targetCanonical = CanonicalOrEmpty(targetPath);
  if (Enter(Op::ReplaceFile, {tempCanonical, targetCanonical})) return kErrorAccessDenied;
  ParsedPath temp, target;
  if (!ParsePath(tempPath, &temp) || !ParsePath(targetPath, &target)) return kErrorPathNotFound;
  NodePtr tempParent = Parent(temp);
  NodePtr targetParent = Parent(target);
  if (tempParent == nullptr || targetParent == nullptr) return kErrorPathNotFound;
  auto tempEntry = tempParent->children.find(temp.parts.back());
  if (tempEntry == tempParent->children.end() || tempEntry->second->directory)
    return kErrorFileNotFound;
  if (tempCanonical == targetCanonical || !ValidNewName(target.parts.back()))
    return kErrorAccessDenied;
  auto targetEntry = targetParent->children.find(target.parts.back());
  if (targetEntry != targetParent->children.end() && targetEntry->second->directory)
    return kErrorAccessDenied;
  NodePtr node = tempEntry->second;
  tempParent->children.erase(tempEntry);
  targetParent->children[target.parts.back()] = node;
  Log("renamed " + tempCanonical + " " + targetCanonical);
  return 0;
}

// Faults and the call log see it as the replacement it is but for a name
// taken meanwhile.
int FakePlaceNewFile(const char* tempPath, const char* targetPath) {
  ParsedPath target;
  if (ParsePath(targetPath, &target)) {
    NodePtr targetParent = Parent(target);
    if (targetParent != nullptr && targetParent->children.count(target.parts.back()) != 0 &&
        CanonicalOrEmpty(tempPath) != CanonicalOrEmpty(targetPath))
      return kErrorFileExists;
  }
  return FakeReplaceFile(tempPath, targetPath);
}

int StartApart(char kind, const char* fromPath, const char* toPath) {
  if (S().copiesApart == CopiesApart::kNone) return -1;
  S().startedCopies.emplace_back(fromPath, toPath);
  S().startedKinds += kind;
  return (int)S().startedCopies.size() - 1;
}
int FakeStartCopy(const char* fromPath, const char* toPath, FileSize) { return StartApart('n', fromPath, toPath); }
int FakeStartReplacement(const char* fromPath, const char* toPath, FileSize) {
  return StartApart('r', fromPath, toPath);
}
int FakeStartDeletion(const char* path) { return StartApart('d', path, ""); }

// The copy that CopyFile makes, its failures left unreported: 1 when the
// target is in place, else 0 with nothing of it left.
int FakeEndCopy(int ticket) {
  if (ticket != (int)S().copiesEnded || ticket >= (int)S().startedCopies.size()) {
    ADD_FAILURE() << "copy " << ticket << " ended out of turn";
    return 0;
  }
  ++S().copiesEnded;
  if (S().copiesApart != CopiesApart::kDone) return 0;
  const std::string from = S().startedCopies[ticket].first;
  const std::string to = S().startedCopies[ticket].second;
  const char kind = S().startedKinds[ticket];
  if (kind == 'd') return fileServices->removeFile(from.c_str()) == 0 ? 1 : 0;
  FileHandle source = fileServices->openFile(from.c_str());
  if (source == kNoHandle) return 0;
  char temp[kTempPathCapacity];
  FileHandle target = fileServices->createTempFile(to.c_str(), source, temp, sizeof temp);
  if (target == kNoHandle) {
    fileServices->closeFile(source);
    return 0;
  }
  char buffer[512];
  FileStamp stamp;
  bool done = fileServices->copyData(source, target, buffer, sizeof buffer, 0, 0) == 0 &&
              fileServices->getFileStamp(source, &stamp) == 0 && fileServices->setFileStamp(target, &stamp) == 0;
  if (done) {
    done = fileServices->finishCopy(source, from.c_str(), target, temp) == 0;
  } else {
    fileServices->closeFile(target);
    fileServices->closeFile(source);
  }
  if (done) {
    const auto place = kind == 'r' ? fileServices->replaceFile : fileServices->placeNewFile;
    done = place(temp, to.c_str()) == 0;
  }
  if (!done) {
    SetAttributeBits(temp, 0);
    fileServices->deleteFile(temp);
  }
  return done ? 1 : 0;
}

int FakeReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  if (Enter(Op::ReadFile, {HandlePath(handle)})) return kErrorAccessDenied;
  auto found = S().handles.find(handle);
  if (found == S().handles.end()) return kErrorBadHandle;
  Handle& entry = found->second;
  const std::string& data = entry.writable ? entry.node->data : entry.snapshot;
  size_t available = entry.position < data.size() ? data.size() - entry.position : 0;
  size_t length = std::min(count, available);
  if (length > 0) std::memcpy(buffer, data.data() + entry.position, length);
  entry.position += length;
  *moved = length;
  return 0;
}

uint64_t DriveUsage(const Node& node) {
  uint64_t total = node.data.size();
  for (const auto& [name, child] : node.children) total += DriveUsage(*child);
  return total;
}

int FakeWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  if (Enter(Op::WriteFile, {HandlePath(handle)})) return kErrorAccessDenied;
  auto found = S().handles.find(handle);
  if (found == S().handles.end()) return kErrorBadHandle;
  Handle& entry = found->second;
  if (!entry.writable) return kErrorAccessDenied;
  std::string& data = entry.node->data;
  size_t length = count;
  auto capacity = S().capacity.find(entry.drive);
  auto drive = S().drives.find(entry.drive);
  if (capacity != S().capacity.end() && drive != S().drives.end()) {
    uint64_t used = DriveUsage(*drive->second);
    uint64_t room = capacity->second > used ? capacity->second - used : 0;
    uint64_t end = std::max<uint64_t>(data.size(), entry.position + count);
    uint64_t growth = end - data.size();
    if (growth > room) {
      // A full disk: only what fits is written.
      uint64_t fitEnd = data.size() + room;
      length = fitEnd > entry.position ? (size_t)(fitEnd - entry.position) : 0;
    }
  }
  if (length > 0) {
    if (data.size() < entry.position + length) data.resize(entry.position + length);
    std::memcpy(&data[entry.position], buffer, length);
    entry.position += length;
    entry.node->bits |= kAttrArchive;
    SetDosStamp(entry.node.get(), S().clock);
    LogWrite(entry.path, length);
  }
  *moved = length;
  return 0;
}

int FakeAtEndOfFile(FileHandle handle) {
  if (Enter(Op::AtEndOfFile, {HandlePath(handle)})) return -1;
  auto found = S().handles.find(handle);
  if (found == S().handles.end()) return -1;
  const Handle& entry = found->second;
  size_t size = entry.writable ? entry.node->data.size() : entry.snapshot.size();
  return entry.position >= size ? 1 : 0;
}

void FakeCloseFile(FileHandle handle) {
  Enter(Op::CloseFile);
  S().handles.erase(handle);
}

uint16_t FakeProbePath(const char* path) {
  Enter(Op::ProbePath);
  NodePtr node = Lookup(path);
  return node == nullptr ? 0 : node->probe;
}

int FakeFoldsCase(const char* directory) {
  Enter(Op::FoldsCase);
  ParsedPath parsed;
  return ParsePath(directory == nullptr ? "" : directory, &parsed) &&
                 S().folding.count(parsed.drive) != 0
             ? 1
             : 0;
}

int FakeSamePath(const char* first, const char* second) {
  Enter(Op::SamePath);
  std::string a = CanonicalOrEmpty(first);
  return !a.empty() && a == CanonicalOrEmpty(second) ? 1 : 0;
}

int FakeIsRootDirectory(const char* path) {
  Enter(Op::IsRootDirectory);
  std::string canonical = CanonicalOrEmpty(path);
  return !canonical.empty() && S().roots.count(canonical) != 0 ? 1 : 0;
}

// Canonical paths have one spelling each: a prefix up to a separator.
int FakeHoldsPath(const char* directory, const char* path) {
  Enter(Op::HoldsPath);
  std::string outer = CanonicalOrEmpty(directory);
  std::string inner = CanonicalOrEmpty(path);
  if (outer.empty() || inner.empty() || Lookup(outer) == nullptr) return 0;
  if (outer.back() != '\\') outer += '\\';
  return (inner + '\\').compare(0, outer.size(), outer) == 0 ? 1 : 0;
}

// The fake's names never hold a backslash; a plain name goes, with its tree.
int FakeRemoveEntry(const char* directory, const char* name, const char* keep) {
  std::string canonical = CanonicalOrEmpty(directory);
  if (Enter(Op::RemoveEntry, {canonical})) return kErrorAccessDenied;
  NodePtr parent = Lookup(canonical);
  if (parent == nullptr || !parent->directory) return kErrorPathNotFound;
  auto child = parent->children.find(name);
  if (child == parent->children.end()) return kErrorFileNotFound;
  std::string entry = canonical + (canonical.back() == '\\' ? "" : "\\") + name;
  if (FakeHoldsPath(entry.c_str(), keep)) return kErrorAccessDenied;
  parent->children.erase(child);
  Log("deleted " + entry);
  return 0;
}

// The fake keeps no extended attributes: nothing to carry, but the call
// can fail.
int FakeCarryMetadata(const char* fromPath, const char* toPath) {
  if (Enter(Op::CarryMetadata, {CanonicalOrEmpty(fromPath), CanonicalOrEmpty(toPath)}))
    return kErrorAccessDenied;
  if (Lookup(fromPath) == nullptr || Lookup(toPath) == nullptr) return kErrorFileNotFound;
  return 0;
}

// A walk costs no call and changes nothing here; its bracket is counted.
void FakeBeginWalk(const char*, const char*, bool) { ++S().walksBegun; }
void FakeEndWalk() { ++S().walksEnded; }

}  // namespace

const FileServices fakeFileServices = {
    .findFirst = FakeFindFirst,
    .findNext = FakeFindNext,
    .findClose = FakeFindClose,
    .readStatus = FakeReadStatus,
    .readStatusAsListed = ReadStatusAfresh,
    .getAttributes = FakeGetAttributes,
    .setAttributes = FakeSetAttributes,
    .carryMetadata = FakeCarryMetadata,
    .makeDirectory = FakeMakeDirectory,
    .removeDirectory = FakeRemoveDirectory,
    .deleteFile = FakeDeleteFile,
    .removeFile = RemoveFileByClearing,
    .removeEntry = FakeRemoveEntry,
    .replaceFile = FakeReplaceFile,
    .placeNewFile = FakePlaceNewFile,
    .probePath = FakeProbePath,
    .samePath = FakeSamePath,
    .isRootDirectory = FakeIsRootDirectory,
    .holdsPath = FakeHoldsPath,
    .foldsCase = FakeFoldsCase,
    .openFile = FakeOpenFile,
    .createFile = FakeCreateFile,
    .createTempFile = FakeCreateTempFile,
    .readFile = FakeReadFile,
    .writeFile = FakeWriteFile,
    .atEndOfFile = FakeAtEndOfFile,
    .closeFile = FakeCloseFile,
    .getFileStamp = FakeGetFileStamp,
    .setFileStamp = FakeSetFileStamp,
    .copyData = CopyByReadAndWrite,
    .finishCopy = FinishCopyByPaths,
    .startCopy = FakeStartCopy,
    .startReplacement = FakeStartReplacement,
    .startDeletion = FakeStartDeletion,
    .endCopy = FakeEndCopy,
    .beginWalk = FakeBeginWalk,
    .endWalk = FakeEndWalk,
};

}  // namespace detail

using namespace detail;

const std::vector<std::string>& Effects() { return S().effects; }
void ClearEffects() {
  S().effects.clear();
  S().writeEffect = (size_t)-1;
}

int Calls(Op op) { return S().calls[(int)op]; }

void FailCall(Op op, int n, bool persistent) { S().faults.push_back({op, n, persistent}); }

void FailPath(Op op, const std::string& path) {
  S().pathFaults.push_back({op, CanonicalPath(path)});
}

void ClearFaults() {
  S().faults.clear();
  S().pathFaults.clear();
}

int InjectedFailures() { return S().injected; }

void BeforeCall(Op op, int n, std::function<void()> hook) {
  S().hooks.push_back({op, n, std::move(hook), false});
}

void SetDiskCapacity(char drive, uint64_t bytes) {
  S().capacity[(char)std::toupper((unsigned char)drive)] = bytes;
}

int OpenHandles() { return (int)S().handles.size(); }
int OpenSearches() { return (int)S().searches.size(); }
int OpenWalks() { return S().walksBegun - S().walksEnded; }
int WalksBegun() { return S().walksBegun; }
void SetCopiesApart(CopiesApart mode) { S().copiesApart = mode; }
int CopiesStarted() { return (int)S().startedCopies.size(); }
int CopiesEnded() { return (int)S().copiesEnded; }
std::string StartedKinds() { return S().startedKinds; }
}  // namespace fake
