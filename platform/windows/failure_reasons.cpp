// Why the last file-service call failed, in the system's own words.
#include "platform/windows/windows_platform.h"

namespace {

DWORD lastError = 0;
char reasonText[512];

}  // namespace

void NoteSystemError(DWORD error) { lastError = error; }

// The message without its line end and final full stop, to stand in
// parentheses after the program's own text.
const char* WindowsFailureReason() {
  if (lastError == 0) return nullptr;
  const char* text = WindowsErrorText(lastError);
  return text[0] != '\0' ? text : nullptr;
}

const char* WindowsErrorText(DWORD error) {
  reasonText[0] = '\0';
  wchar_t wide[256];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                        wide[length - 1] == L' ' || wide[length - 1] == L'.'))
    --length;
  if (length == 0) return reasonText;
  wide[length] = L'\0';
  if (!Utf8FromWide(wide, reasonText, sizeof reasonText)) reasonText[0] = '\0';
  return reasonText;
}
