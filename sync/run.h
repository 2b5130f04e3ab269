// The state that one run shares between the driver, the engine and the
// command files: each command's switches, the run's counters, the copy
// buffer, and the error reporter with its messages.
#pragma once
#include "platform/capacity.h"
#include "platform/system.h"

// The switches of one command.
struct SyncOptions {
  int16_t bidirectional;   // /E
  int16_t listOnly;        // /L
  int16_t verbose;         // /V
  int16_t quiet;           // /Q
  int16_t deleteExtra;     // /D
  int16_t recurse;         // /S
  int16_t createDirs;      // /C
  int16_t neverOverwrite;  // /X
  int16_t updateOnly;      // /U
  int16_t windowMode;      // /W
  int16_t preserve;        // 0 not chosen, 1 /P, 2 /N, 3 /O
  int16_t windowLines;     // /Wx
};

enum : int16_t { kPreserveNone = 0, kPreserveAll = 1, kPreserveNewest = 2, kPreserveOldest = 3 };

struct RunCounters {
  Counter filesCopied;
  Counter filesDeleted;
  Counter dirsCreated;
  Counter dirsRemoved;
  Counter errorCount;
  Counter passFilesCopied;
  Counter passFilesDeleted;
};

extern RunCounters runCounters;

// The one buffer every copy moves its data through; taken once per run.
struct CopyBuffer {
  uint8_t* bytes;
  uint16_t size;
};

extern CopyBuffer copyBuffer;

// Ends every copy that runs apart from the walk, oldest first, each copy's
// errors and count taken as a run that copied at once would take them.
// Called before anything that must come after those copies: an error, a
// pass that reads the directories they write, the end of the command.
void EndStartedCopies(const SyncOptions* options);

// For a run that ends at a stop request: every copy that runs apart ends or
// is left undone, nothing of it on the disk, and none is copied again.
void AbandonStartedCopies();

// Ends a run that the user asked to stop, at a safe point (between entries,
// between a copy's blocks with its temporary file gone): the copies apart
// ended or left undone, a line that says so after what was done, then the
// program's end as the platform shows a stop. Does not return.
[[noreturn]] void EndStoppedRun(const SyncOptions* options);
// A safe point: the run ends there when a stop was asked.
inline void StopIfRequested(const SyncOptions* options) {
  if (StopRequested()) EndStoppedRun(options);
}

// Zero counters and no copy buffer, as at the start of a run.
void ResetRunState();

// Every message the error reporter shows, as a format of at most two "%s".
// One list, so that the names and the texts cannot drift apart.
#define SYNMIR_ERROR_MESSAGES(X)                                                        \
  X(kAllocatingBuffer, "Allocating buffer")                                             \
  X(kUnreadableCommandFile, "Unable to read command file %s")                           \
  X(kEmptyPath, "Empty path not allowed")                                               \
  X(kCommandFileLine, "Error in command file %s, line %s")                              \
  X(kSourceNotFound, "Source %s not found")                                             \
  X(kSourceDirectoryNotFound, "Source directory %s not found")                          \
  X(kRootDirectory, "Refusing to work on the root directory %s")                        \
  X(kInvalidDestination, "Invalid destination specification %s")                        \
  X(kDestinationNotDirectory, "Destination %s is not a directory")                      \
  X(kPathTooLong, "Path %s is too long")                                                \
  X(kJoinedPathTooLong, "Path %s\\%s is too long")                                      \
  X(kReadingDirectory, "Reading directory %s")                                          \
  X(kReading, "Reading %s")                                                             \
  X(kBackslashInName, "Name %s in directory %s holds a backslash: skipped")             \
  X(kNamesDifferInCase, "Names %s and %s differ only in case")                          \
  X(kDirectoryIsLink, "Directory %s is a link: not entered")                            \
  X(kLinkLeadsNowhere, "Name %s is a link that leads nowhere: not replaced")            \
  X(kLinkOfAnotherUser, "Link %s belongs to another user: not followed")                 \
  X(kOpeningSource, "Opening source file %s")                                           \
  X(kOpeningDestination, "Opening destination file %s")                                 \
  X(kCopying, "Copying %s to %s")                                                       \
  X(kSettingFileTime, "Setting file time for file %s")                                  \
  X(kSettingFileAttributes, "Setting attributes for file %s")                           \
  X(kDeletingFile, "Deleting file %s")                                                  \
  X(kCreatingDirectory, "Creating directory %s")                                        \
  X(kSettingDirectoryAttributes, "Setting attributes for directory %s")                 \
  X(kDirectoryNameInUse, "Directory name %s is in use by a file")                       \
  X(kHoldsOtherTree, "Directory %s holds the other tree: not removed")                  \
  X(kRemovingDirectory, "Removing directory %s")

enum class ErrorMessage : uint8_t {
#define SYNMIR_MESSAGE_NAME(name, text) name,
  SYNMIR_ERROR_MESSAGES(SYNMIR_MESSAGE_NAME)
#undef SYNMIR_MESSAGE_NAME
};

// Counts the error and, unless quiet, shows "Error %d : " and the message
// with `text1` and `text2` in its places.
void ReportError(const SyncOptions* options, ErrorMessage message, const char* text1 = nullptr,
                 const char* text2 = nullptr);
// As ReportError, for an error that a failed file-service call caused, made
// right after that call: where the platform names the call's reason, it
// follows the message in parentheses.
void ReportFailure(const SyncOptions* options, ErrorMessage message, const char* text1 = nullptr,
                   const char* text2 = nullptr);
// How much of a failure's reason an error line keeps.
constexpr size_t kReasonCapacity = 128;
// As ReportFailure, for a failure whose reason the caller took right after
// the call (FailureReason, or empty) and reports once it has cleaned up.
void ReportFailureBecause(const SyncOptions* options, ErrorMessage message, const char* reason,
                          const char* text1 = nullptr, const char* text2 = nullptr);
// As ReportError and ReportFailure, then the program ends with 1.
[[noreturn]] void ReportFatal(const SyncOptions* options, ErrorMessage message,
                              const char* text1 = nullptr, const char* text2 = nullptr);
[[noreturn]] void ReportFatalFailure(const SyncOptions* options, ErrorMessage message,
                                     const char* text1 = nullptr, const char* text2 = nullptr);
