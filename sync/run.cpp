// The run's shared state and the error reporter.
#include "sync/run.h"

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sync/walk.h"

RunCounters runCounters;
CopyBuffer copyBuffer;

namespace {

const char* const kErrorMessageTexts[] = {
#define SYNMIR_MESSAGE_TEXT(name, text) text,
    SYNMIR_ERROR_MESSAGES(SYNMIR_MESSAGE_TEXT)
#undef SYNMIR_MESSAGE_TEXT
};

const char* ErrorMessageText(ErrorMessage message) { return kErrorMessageTexts[(int)message]; }

const char* const kReportLayoutTexts[] = {
#define SYNMIR_LAYOUT_TEXT(name, text) text,
    SYNMIR_REPORT_LAYOUTS(SYNMIR_LAYOUT_TEXT)
#undef SYNMIR_LAYOUT_TEXT
};

const char* LayoutText(ReportLayout layout) { return kReportLayoutTexts[(int)layout]; }

void Report(const SyncOptions* options, ErrorMessage message, const char* text1,
            const char* text2, const char* reason) {
  // The copies started before this error end first: their errors, numbers
  // and counts come before it, as in a run that copies each file at once.
  // Their calls may change the platform's last reason, so it is kept here.
  char kept[kReasonCapacity];
  if (reason != nullptr) {
    CopyText(kept, sizeof kept, reason);
    reason = kept;
  }
  if (walkUnderway != nullptr) EndStartedCopies(walkUnderway);
  ++runCounters.errorCount;
  if (!options->quiet) {
    ConsoleStartMessage();
    ConsoleFormat("Error %d : ", runCounters.errorCount);
    ConsoleFormat(ErrorMessageText(message), text1, text2);
    if (reason != nullptr && reason[0] != '\0') ConsoleFormat(" (%s)", reason);
  }
}

}  // namespace

void ReportAction(ReportLayout layout, const char* left, const char* right) {
  ConsoleFormat(LayoutText(layout), left, right);
}

void ReportActionToStandardOutput(ReportLayout layout, const char* left, const char* right) {
  StdoutFormat(LayoutText(layout), left, right);
}

void ReportCount(ReportLayout layout, Counter count, const char* left, const char* right) {
  ConsoleFormat(LayoutText(layout), count, left, right);
}

void ReportHeader(ReportLayout layout, const char* left, char mark, char letter,
                  const char* right) {
  if (layout == ReportLayout::kHeaderTwoWay)
    ConsoleFormat(LayoutText(layout), left, mark, letter, mark, right);
  else
    ConsoleFormat(LayoutText(layout), left, letter, mark, right);
}

void ResetRunState() {
  FillBytes(&runCounters, 0, sizeof runCounters);
  FillBytes(&copyBuffer, 0, sizeof copyBuffer);
  walkUnderway = nullptr;
}

void ReportError(const SyncOptions* options, ErrorMessage message, const char* text1,
                 const char* text2) {
  Report(options, message, text1, text2, nullptr);
}

void ReportFailure(const SyncOptions* options, ErrorMessage message, const char* text1,
                   const char* text2) {
  // Taken before anything else reaches the platform.
  Report(options, message, text1, text2, FailureReason());
}

void ReportFailureBecause(const SyncOptions* options, ErrorMessage message, const char* reason,
                          const char* text1, const char* text2) {
  Report(options, message, text1, text2, reason);
}

void ReportFatal(const SyncOptions* options, ErrorMessage message, const char* text1,
                 const char* text2) {
  Report(options, message, text1, text2, nullptr);
  ExitProgram(1);
}

void EndStoppedRun(const SyncOptions* options) {
  if (walkUnderway != nullptr) AbandonStartedCopies(walkUnderway);
  if (!options->quiet) {
    // A line of its own in both renderings, whose lines may end apart (a
    // wrapped row, an error message that the plain text starts anew).
    EndConsoleLine();
    ConsoleStartMessage();
    ConsoleWrite("Interrupted: the run stopped before its end");
  }
  ExitStopped();
}

void ReportFatalFailure(const SyncOptions* options, ErrorMessage message, const char* text1,
                        const char* text2) {
  Report(options, message, text1, text2, FailureReason());
  ExitProgram(1);
}
