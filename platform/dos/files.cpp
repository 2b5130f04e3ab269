// File services of DOS: the INT 21h calls themselves. DOS does the pattern
// matching, the attribute filtering and the 8.3 names.
#include "platform/dos/dos.h"
#include "platform/dostime.h"
#include "platform/text.h"

namespace {

// The DOS find record (the transfer area of 4Eh and 4Fh).
struct DiskTransferArea {
  uint8_t reserved[21];
  uint8_t attrib;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(DiskTransferArea) == 43);

// What an interrupted run must undo: the temporary file of the copy in
// progress (with its handle while open), and an old target moved aside while
// the copy takes its place.
struct CopyInProgress {
  FileHandle tempHandle;
  char tempPath[kPathCapacity];
  char asidePath[kPathCapacity];
  char asideTarget[kPathCapacity];
};
CopyInProgress copyInProgress = {kNoHandle, {}, {}, {}};

// Each search keeps its own transfer area, set before each call, so that
// searches nest.
int FindCall(uint16_t function, const char* pattern, uint16_t mask, DiskTransferArea* area) {
  DosRegisters registers = DosRegistersFor(0x1A00);
  registers.dx = NearOffset(area);
  CallDos(&registers);
  return CallDosWithPath(function, pattern, mask, &registers);
}

void FillRecord(FindRecord* record, const DiskTransferArea* area) {
  record->attrib = area->attrib;
  record->time = area->time;
  record->date = area->date;
  record->seconds = DosStampSeconds(area->date, area->time);
  record->size = area->size;
  CopyBytes(record->name, area->name, sizeof record->name);
  record->name[sizeof record->name - 1] = '\0';
  record->isLink = 0;
  record->unaddressable = 0;
}

void DosFindClose(FindRecord* record) {
  HeapRelease(record->state);
  record->state = nullptr;
}

int DosFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  auto* area = static_cast<DiskTransferArea*>(HeapAllocate(sizeof(DiskTransferArea)));
  if (area == nullptr) return kErrorNoMoreFiles;
  // DOS reads the attribute byte alone; the flags above it are the host's.
  int result = FindCall(0x4E00, pattern, mask & 0x00FF, area);
  if (result != 0) {
    HeapRelease(area);
    return result;
  }
  FillRecord(record, area);
  record->state = area;
  return 0;
}

int DosFindNext(FindRecord* record) {
  auto* area = static_cast<DiskTransferArea*>(record->state);
  if (area == nullptr) return kErrorNoMoreFiles;
  int result = FindCall(0x4F00, nullptr, 0, area);
  if (result != 0) {
    DosFindClose(record);
    return result;
  }
  FillRecord(record, area);
  return 0;
}

int DosReadStatus(const char* path, FileStatus* status) {
  DiskTransferArea area;
  int result = FindCall(0x4E00, path, kMaskPresence, &area);
  if (result != 0) return result;
  status->size = area.size;
  status->seconds = DosStampSeconds(area.date, area.time);
  status->attrib = area.attrib;
  return 0;
}

int DosGetAttributes(const char* path, FileAttributes* attributes) {
  DosRegisters registers;
  int result = CallDosWithPath(0x4300, path, 0, &registers);
  FillBytes(attributes, 0, sizeof *attributes);
  attributes->bits = registers.cx;
  return result;
}

// The directory and volume bits tell what an entry is; DOS refuses to set them.
int DosSetAttributes(const char* path, const FileAttributes* attributes) {
  DosRegisters registers;
  return CallDosWithPath(0x4301, path, attributes->bits & (uint16_t)~(kAttrDirectory | kAttrVolume),
                         &registers);
}

int CallWithHandle(uint16_t function, FileHandle handle, DosRegisters* registers) {
  registers->ax = function;
  registers->bx = (uint16_t)handle;
  registers->ds = DataSegment();
  registers->es = registers->ds;
  if (CallDos(registers) & kCarryFlag) return registers->ax != 0 ? registers->ax : 1;
  return 0;
}

int DosGetFileStamp(FileHandle handle, FileStamp* stamp) {
  DosRegisters registers = {};
  int result = CallWithHandle(0x5700, handle, &registers);
  FillBytes(stamp, 0, sizeof *stamp);
  stamp->time = registers.cx;
  stamp->date = registers.dx;
  return result;
}

int DosSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  DosRegisters registers = {};
  registers.cx = stamp->time;
  registers.dx = stamp->date;
  return CallWithHandle(0x5701, handle, &registers);
}

int DosMakeDirectory(const char* path) {
  DosRegisters registers;
  return CallDosWithPath(0x3900, path, 0, &registers);
}

int DosRemoveDirectory(const char* path) {
  DosRegisters registers;
  return CallDosWithPath(0x3A00, path, 0, &registers);
}

int DosDeleteFile(const char* path) {
  DosRegisters registers;
  int result = CallDosWithPath(0x4100, path, 0, &registers);
  if (result == 0 && SameTextIgnoringCase(path, copyInProgress.tempPath)) copyInProgress.tempPath[0] = '\0';
  return result;
}

FileHandle HandleCall(uint16_t function, const char* path) {
  DosRegisters registers;
  if (CallDosWithPath(function, path, 0, &registers) != 0) return kNoHandle;
  return registers.ax;
}

// Read access, compatibility sharing.
FileHandle DosOpenFile(const char* path) { return HandleCall(0x3D00, path); }
FileHandle DosCreateFile(const char* path) { return HandleCall(0x3C00, path); }

// DOS makes the name itself (5Ah, create unique file) in the target's
// directory. When the directory leaves no room for the name DOS may choose,
// the target itself is written, and replacing it is then nothing to do.
FileHandle DosCreateTempFile(const char* targetPath, FileHandle, char* tempPath, size_t capacity) {
  size_t nameStart = targetPath[0] != '\0' && targetPath[1] == ':' ? 2 : 0;
  size_t driveEnd = nameStart;
  for (size_t i = nameStart; targetPath[i] != '\0'; ++i)
    if (IsPathSeparator(targetPath[i])) nameStart = i + 1;
  size_t length = nameStart;
  // ".\" for the current directory: 5Ah takes a path that ends in "\".
  bool current = nameStart == driveEnd;
  if (length + (current ? 2 : 0) + 13 > capacity) {
    if (!CopyText(tempPath, capacity, targetPath)) return kNoHandle;
    return DosCreateFile(targetPath);
  }
  FillBytes(tempPath, 0, capacity);
  CopyBytes(tempPath, targetPath, length);
  if (current) AppendText(tempPath, capacity, ".\\");
  DosRegisters registers;
  if (CallDosWithPath(0x5A00, tempPath, 0, &registers) != 0) {
    tempPath[0] = '\0';
    return kNoHandle;
  }
  CopyText(copyInProgress.tempPath, sizeof copyInProgress.tempPath, tempPath);
  copyInProgress.tempHandle = registers.ax;
  return registers.ax;
}

void DosCloseFile(FileHandle handle);

int RenameFile(const char* from, const char* to) {
  DosRegisters registers = DosRegistersFor(0x5600);
  registers.dx = NearOffset(from);
  registers.di = NearOffset(to);
  if (CallDos(&registers) & kCarryFlag) return registers.ax != 0 ? registers.ax : 1;
  return 0;
}

// A name that no file in the directory of `beside` (a path DOS named with
// 5Ah) holds at this moment.
bool MakeFreeName(const char* beside, char* name, size_t capacity) {
  size_t length = 0;
  for (size_t i = 0; beside[i] != '\0'; ++i)
    if (IsPathSeparator(beside[i]) || beside[i] == ':') length = i + 1;
  if (length + 13 >= capacity) return false;
  FillBytes(name, 0, capacity);
  CopyBytes(name, beside, length);
  if (length == 0) AppendText(name, capacity, ".\\");
  DosRegisters registers;
  if (CallDosWithPath(0x5A00, name, 0, &registers) != 0) return false;
  DosCloseFile(registers.ax);
  return DosDeleteFile(name) == 0;
}

// DOS renames only onto a free name. The old target first moves to a free
// name of its own and goes only once the copy holds its place, so a failure
// or a reboot between the steps leaves the old file under that name.
int DosReplaceFile(const char* tempPath, const char* targetPath) {
  if (SameTextIgnoringCase(tempPath, targetPath)) return 0;
  DosRegisters registers;
  // The attributes are set again after the rename, which a read-only file
  // might refuse.
  int result = CallDosWithPath(0x4300, tempPath, 0, &registers);
  if (result != 0) return result;
  uint16_t attributes = registers.cx & (uint16_t)~(kAttrDirectory | kAttrVolume);
  // Only a file is replaced: DOS would move a directory (or a volume label)
  // in the way aside as well, and delete it with the copy's success.
  result = CallDosWithPath(0x4300, targetPath, 0, &registers);
  if (result == 0 && (registers.cx & (kAttrDirectory | kAttrVolume)) != 0) return kErrorAccessDenied;
  CallDosWithPath(0x4301, tempPath, 0, &registers);
  bool targetExists = CallDosWithPath(0x4301, targetPath, 0, &registers) != kErrorFileNotFound;
  char oldTarget[kPathCapacity];
  bool kept = targetExists && MakeFreeName(tempPath, oldTarget, sizeof oldTarget) &&
              RenameFile(targetPath, oldTarget) == 0;
  if (kept) {
    CopyText(copyInProgress.asidePath, sizeof copyInProgress.asidePath, oldTarget);
    CopyText(copyInProgress.asideTarget, sizeof copyInProgress.asideTarget, targetPath);
  }
  if (targetExists && !kept) {
    result = DosDeleteFile(targetPath);
    if (result != 0 && result != kErrorFileNotFound) return result;
  }
  result = RenameFile(tempPath, targetPath);
  if (result != 0) {
    if (kept) RenameFile(oldTarget, targetPath);
    copyInProgress.asidePath[0] = '\0';
    return result;
  }
  copyInProgress.tempPath[0] = '\0';
  if (kept) DosDeleteFile(oldTarget);
  copyInProgress.asidePath[0] = '\0';
  return CallDosWithPath(0x4301, targetPath, attributes, &registers);
}

int TransferCall(uint16_t function, FileHandle handle, const void* buffer, size_t count,
                 size_t* moved) {
  DosRegisters registers = {};
  registers.cx = (uint16_t)count;
  registers.dx = NearOffset(buffer);
  int result = CallWithHandle(function, handle, &registers);
  *moved = result == 0 ? registers.ax : 0;
  return result;
}

int DosReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  return TransferCall(0x3F00, handle, buffer, count, moved);
}

int DosWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  return TransferCall(0x4000, handle, buffer, count, moved);
}

// The position against the size, as a DOS C library's eof() finds them.
uint32_t Seek(FileHandle handle, uint16_t method, uint32_t position, int* result) {
  DosRegisters registers = {};
  registers.cx = (uint16_t)(position >> 16);
  registers.dx = (uint16_t)position;
  *result |= CallWithHandle((uint16_t)(0x4200 | method), handle, &registers);
  return ((uint32_t)registers.dx << 16) | registers.ax;
}

int DosAtEndOfFile(FileHandle handle) {
  DosRegisters registers = {};
  if (CallWithHandle(0x4400, handle, &registers) != 0) return -1;
  if (registers.dx & 0x80) return 0;  // a character device has no end
  int failed = 0;
  uint32_t position = Seek(handle, 1, 0, &failed);
  uint32_t size = Seek(handle, 2, 0, &failed);
  Seek(handle, 0, position, &failed);
  if (failed) return -1;
  return position >= size ? 1 : 0;
}

void DosCloseFile(FileHandle handle) {
  if (handle == kNoHandle) return;
  if (handle == copyInProgress.tempHandle) copyInProgress.tempHandle = kNoHandle;
  DosRegisters registers = {};
  CallWithHandle(0x3E00, handle, &registers);
}

uint16_t DosProbePath(const char*) { return 0; }

// DOS has no links; the same file is the same canonical name (60h).
int CanonicalName(const char* path, char* name) {
  DosRegisters registers = DosRegistersFor(0x6000);
  registers.si = NearOffset(path);
  registers.di = NearOffset(name);
  return CallDos(&registers) & kCarryFlag;
}

int DosSamePath(const char* first, const char* second) {
  char a[128], b[128];
  if (CanonicalName(first, a) != 0 || CanonicalName(second, b) != 0) return 0;
  return SameTextIgnoringCase(a, b) ? 1 : 0;
}

// A drive root is an ordinary target on DOS.
int DosIsRootDirectory(const char*) { return 0; }

// Canonical names hold no links and no other spellings: a directory holds a
// path when its name leads the path's, up to a separator.
int DosHoldsPath(const char* directory, const char* path) {
  char a[128], b[128];
  if (CanonicalName(directory, a) != 0 || CanonicalName(path, b) != 0) return 0;
  size_t length = TextLength(a);
  if (length > 0 && a[length - 1] == '\\') --length;  // a root, "C:\"
  if (TextLength(b) < length) return 0;
  char end = b[length];
  if (end != '\0' && end != '\\') return 0;
  b[length] = '\0';
  a[length] = '\0';
  return SameTextIgnoringCase(a, b) ? 1 : 0;
}

// A DOS name never holds a backslash, so no entry needs this.
int DosRemoveEntry(const char*, const char*, const char*) { return kErrorFileNotFound; }

// DOS lookups fold case already; nothing to tell the engine.
int DosFoldsCase(const char*) { return 0; }

// DOS keeps nothing beside the attribute bits.
int DosCarryMetadata(const char*, const char*) { return 0; }

}  // namespace

void UndoCopyInProgress() {
  CopyInProgress& copy = copyInProgress;
  DosCloseFile(copy.tempHandle);
  DosRegisters registers;
  bool copyInPlace = copy.tempPath[0] == '\0';
  if (!copyInPlace) {
    // The copy may be read-only already, as the source was.
    CallDosWithPath(0x4301, copy.tempPath, 0, &registers);
    DosDeleteFile(copy.tempPath);
  }
  if (copy.asidePath[0] != '\0') {
    if (copyInPlace) DosDeleteFile(copy.asidePath);
    else RenameFile(copy.asidePath, copy.asideTarget);
  }
  copy.asidePath[0] = '\0';
}

const FileServices dosFileServices = {
    .findFirst = DosFindFirst,
    .findNext = DosFindNext,
    .findClose = DosFindClose,
    .readStatus = DosReadStatus,
    .readStatusAsListed = ReadStatusAfresh,
    .getAttributes = DosGetAttributes,
    .setAttributes = DosSetAttributes,
    .carryMetadata = DosCarryMetadata,
    .makeDirectory = DosMakeDirectory,
    .removeDirectory = DosRemoveDirectory,
    .deleteFile = DosDeleteFile,
    .removeFile = RemoveFileByClearing,
    .removeEntry = DosRemoveEntry,
    .replaceFile = DosReplaceFile,
    .placeNewFile = PlaceNewFileByReplacing,
    .probePath = DosProbePath,
    .samePath = DosSamePath,
    .isRootDirectory = DosIsRootDirectory,
    .holdsPath = DosHoldsPath,
    .foldsCase = DosFoldsCase,
    .openFile = DosOpenFile,
    .createFile = DosCreateFile,
    .createTempFile = DosCreateTempFile,
    .readFile = DosReadFile,
    .writeFile = DosWriteFile,
    .atEndOfFile = DosAtEndOfFile,
    .closeFile = DosCloseFile,
    .getFileStamp = DosGetFileStamp,
    .setFileStamp = DosSetFileStamp,
    .copyData = CopyByReadAndWrite,
    .finishCopy = FinishCopyByPaths,
    // DOS keeps nothing for a walk.
    .beginWalk = BeginWalkKeepingNothing,
    .endWalk = EndWalkKeepingNothing,
};
