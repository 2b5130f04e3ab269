// The line expander: copies a command-file line into the work area with each
// "%"-reference replaced by its value.
#include "expand/expand.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/text.h"

ExpandState expandState;

void ResetExpandState() { FillBytes(&expandState, 0, sizeof expandState); }

size_t ExpandRoom(const char* output) {
  return kExpandAreaCapacity - (size_t)(output - expandState.workArea);
}

void WriteExpandValue(char* output, const char* value) {
  size_t room = ExpandRoom(output);
  size_t length = 0;
  while (length + 1 < room && value[length] != '\0') {
    output[length] = value[length];
    ++length;
  }
  output[length] = '\0';
  if (value[length] != '\0') expandState.cut = true;
}

void ReportMissingClose(char opening, char closing) {
  StdoutFormat("Error : Left %c missing right %c\n", opening, closing);
  // The message must stand before anything the line's command writes.
  FlushConsole();
}

char* ExpandLine(char* line, int16_t length) {
  char* const area = expandState.workArea;
  // The last byte stays the terminator: a longer expansion is cut there,
  // and the caller told so.
  char* const last = area + kExpandAreaCapacity - 1;
  FillBytes(area, 0, kExpandAreaCapacity);
  expandState.cut = false;
  char* output = area;
  char* scan = line;
  int16_t consumed = 0;
  while (*scan != '\0' || (length != 0 && consumed < length)) {
    if (*scan == '%' && scan[1] == '%') {
      if (output < last)
        *output++ = '%';
      else
        expandState.cut = true;
      scan += 2;
    } else if (*scan == '%') {
      // A reference that writes nothing leaves the output where it was.
      *output = '\0';
      if (scan[1] == '<')
        scan = ExpandEnvironmentRef(scan + 1, output, '>');
      else if (scan[1] == '[')
        scan = ExpandBinderyRef(scan + 1, output, ']');
      else
        scan = ExpandIdentifier(scan, output);
      *last = '\0';
      while (*output != '\0') ++output;
    } else {
      if (output < last)
        *output++ = *scan;
      else
        expandState.cut = true;
      ++scan;
    }
    consumed = (int16_t)(scan - line);
  }
  *output = '\0';

  size_t size = TextLength(area) + 1;
  char* copy = static_cast<char*>(AllocateMemory(size));
  if (copy == nullptr) return nullptr;
  CopyBytes(copy, area, size);
  return copy;
}
