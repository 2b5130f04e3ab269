// printf-style formatting without a C library, type-safe: each argument is
// turned into a FormatArg, so a count of any width prints through "%d".
//
// Conversions: %d %s %c %X %%, with an optional "-" (left-align), "0" (pad
// with zeros) and a decimal width, as in "%-3d", "%-32s", "%32s", "%02X",
// "%4d". Anything else is written as it stands.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct FormatArg {
  enum Kind : uint8_t { kNumber, kText, kChar } kind;
  long long number;
  const char* text;
};

inline FormatArg MakeFormatArg(const char* text) { return {FormatArg::kText, 0, text}; }
inline FormatArg MakeFormatArg(char* text) { return {FormatArg::kText, 0, text}; }
inline FormatArg MakeFormatArg(char c) { return {FormatArg::kChar, (unsigned char)c, nullptr}; }
inline FormatArg MakeFormatArg(signed char v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(unsigned char v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(short v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(unsigned short v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(int v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(unsigned v) { return {FormatArg::kNumber, (long long)v, nullptr}; }
inline FormatArg MakeFormatArg(long v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(unsigned long v) { return {FormatArg::kNumber, (long long)v, nullptr}; }
inline FormatArg MakeFormatArg(long long v) { return {FormatArg::kNumber, v, nullptr}; }
inline FormatArg MakeFormatArg(unsigned long long v) { return {FormatArg::kNumber, (long long)v, nullptr}; }

// Receives the formatted characters one run at a time.
typedef void (*FormatSink)(void* context, const char* text, size_t length);

// Formats into `sink`. A null text argument prints as "(null)".
void FormatTo(FormatSink sink, void* context, const char* format, const FormatArg* args, int count);
// As FormatTo; with `byDisplayWidth`, text fields are padded by the columns
// that a UTF-8 display gives them (see DisplayWidth), not by their bytes.
void FormatPadded(FormatSink sink, void* context, const char* format, const FormatArg* args,
                  int count, bool byDisplayWidth);

// Formats into `buffer`, never past `capacity` bytes, always zero-terminated
// (when capacity > 0). Returns the length the whole text would have; a result
// of `capacity` or more means the text was cut.
size_t FormatInto(char* buffer, size_t capacity, const char* format, const FormatArg* args,
                  int count);

template <typename... Args>
size_t FormatText(char* buffer, size_t capacity, const char* format, Args... args) {
  const FormatArg list[] = {MakeFormatArg(args)..., {FormatArg::kNumber, 0, nullptr}};
  return FormatInto(buffer, capacity, format, list, (int)sizeof...(Args));
}
