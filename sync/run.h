// The state that one run shares between the driver, the engine and the
// command files: each command's switches, the run's counters, the copy
// buffer, the report lines' layouts and the error reporter with its messages.
#pragma once
#include "platform/capacity.h"
#include "platform/system.h"

// Which files a copy over an existing namesake keeps; the order gives each
// its letter in a pass's header line (" PNO").
enum class Preserve : uint8_t {
  kNone,    // not chosen: a command file leaves it to each line
  kAll,     // /P
  kNewest,  // /N
  kOldest,  // /O
};

// The switches of one command. A command file copies them for each of its
// lines, on the stack, 15 files deep at most: a flag is a byte.
struct SyncOptions {
  bool bidirectional;   // /E
  bool listOnly;        // /L
  bool verbose;         // /V
  bool quiet;           // /Q
  bool deleteExtra;     // /D
  bool recurse;         // /S
  bool createDirs;      // /C
  bool neverOverwrite;  // /X
  bool updateOnly;      // /U
  bool windowMode;      // /W
  Preserve preserve;
  // The value of /Wx: its low 16 bits, sign and all, as DOS kept them.
  int16_t windowLines;
};

// The run's counters, program-wide: the summary, the exit code and every
// part of the engine add to them.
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

// The one buffer every copy moves its data through; taken once per run from
// the heap that the DOS program's one 64 KB segment leaves between its data
// and its stack.
struct CopyBuffer {
  uint8_t* bytes;
  uint16_t size;
};

extern CopyBuffer copyBuffer;

// The walk under way, null between walks. The error reporter ends its copies
// apart before an error (they come before it in a run that copies at once),
// and a stop abandons them: both are reached from everywhere in the engine
// and the driver, with no walk at hand, so this one link is program-wide.
struct Walk;
extern Walk* walkUnderway;

// Ends a run that the user asked to stop, at a safe point (between entries,
// between a copy's blocks with its temporary file gone): the copies apart
// ended or left undone, a line that says so after what was done, then the
// program's end as the platform shows a stop. Does not return.
[[noreturn]] void EndStoppedRun(const SyncOptions* options);
// A safe point: the run ends there when a stop was asked.
inline void StopIfRequested(const SyncOptions* options) {
  if (StopRequested()) EndStoppedRun(options);
}

// Zero counters, no copy buffer and no walk under way, as at the start of a
// run.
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

// Every column layout of the walk's report lines: four blanks or a count of
// three and a blank, the left path in 32 columns, the mark between the two
// trees, the right path in 32. A line ends nothing: it begins with "\n\r",
// line feed then carriage return in the order the DOS program wrote them
// (its console moves down a row, then to the left column), so that an error
// message that follows continues the line it belongs to.
#define SYNMIR_REPORT_LAYOUTS(X)                                         \
  /* A pass's header: the two directories, the preserve letter and the \
     deletion mark ("+" or "%"). */                                     \
  X(kHeaderOneWay, "\n\r    %-32s  = %c%c=> %32s")                      \
  X(kHeaderTwoWay, "\n\r    %-32s <=%c%c%c=> %32s")                     \
  /* A file copied over none, or over its namesake by /P, /N or /O. */  \
  X(kCopy, "\n\r    %-32s   -+->  %32s")                                \
  X(kCopyBack, "\n\r    %-32s  <-+-   %32s")                            \
  X(kCopyAll, "\n\r    %-32s   -P->  %32s")                             \
  X(kCopyNewest, "\n\r    %-32s   -N->  %32s")                          \
  X(kCopyNewestBack, "\n\r    %-32s  <-N-   %32s")                      \
  X(kCopyOldest, "\n\r    %-32s   -O->  %32s")                          \
  X(kCopyOldestBack, "\n\r    %-32s  <-O-   %32s")                      \
  /* A file or tree deleted, a directory made, on the side named. */    \
  X(kDeleteInSource, "\n\r    %-32s  < %%    %32s")                     \
  X(kDeleteInDest, "\n\r    %-32s    %% >  %32s")                       \
  X(kMakeInSource, "\n\r    %-32s  < +    %32s")                        \
  X(kMakeInDest, "\n\r    %-32s    + >  %32s")                          \
  /* A pass's counts, and the files of a removed tree. */               \
  X(kCountCopied, "\n\r%-3d %-32s   --->  %32s")                        \
  X(kCountCopiedBack, "\n\r%-3d %-32s  <---   %32s")                    \
  X(kCountDeletedInDest, "\n\r%-3d %-32s    %% >  %32s")                \
  X(kCountDeletedInSource, "\n\r%-3d %-32s  < %%    %32s")              \
  X(kCountTreeFiles, "\n\r%-3d %-32s  < %%    ")

enum class ReportLayout : uint8_t {
#define SYNMIR_LAYOUT_NAME(name, text) name,
  SYNMIR_REPORT_LAYOUTS(SYNMIR_LAYOUT_NAME)
#undef SYNMIR_LAYOUT_NAME
};

// A report line of two paths (kCopy ... kMakeInDest) on the console.
void ReportAction(ReportLayout layout, const char* left, const char* right);
// The same line on standard output (a DOS quirk that one line keeps).
void ReportActionToStandardOutput(ReportLayout layout, const char* left, const char* right);
// A count line (kCount...): the count, then the paths; kCountTreeFiles
// shows the left one alone.
void ReportCount(ReportLayout layout, Counter count, const char* left, const char* right);
// A pass's header line (kHeader...): between the paths the preserve letter
// and the deletion mark after it (kHeaderOneWay) or on both sides of it.
void ReportHeader(ReportLayout layout, const char* left, char mark, char letter,
                  const char* right);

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
