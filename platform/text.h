// Bounded text helpers for the core, which has no C library of its own on
// DOS. Every append names its capacity and reports when it would not fit.
#pragma once
#include <stddef.h>
#include <stdint.h>

size_t TextLength(const char* text);
// Copies `source` into `target` of `capacity` bytes. Returns false (and
// leaves `target` empty) when it does not fit with its terminating zero.
bool CopyText(char* target, size_t capacity, const char* source);
// Appends `source` to the zero-terminated `target`. Returns false (and leaves
// `target` as it was) when the result would not fit.
bool AppendText(char* target, size_t capacity, const char* source);
bool AppendChar(char* target, size_t capacity, char c);
// Byte comparisons; 0 when equal.
int CompareText(const char* a, const char* b);
bool SameTextIgnoringCase(const char* a, const char* b);
// First occurrence of `c` in `text`, or null.
const char* FindChar(const char* text, char c);
char* FindChar(char* text, char c);
char UpperCase(char c);
// As atol on DOS: white space skipped, one sign, decimal digits up to the
// first other character (none give 0); the value wraps at 32 bits.
int32_t ReadDecimal(const char* text);
// The columns that a UTF-8 display gives `length` bytes of text: one per
// character, two for the wide ones of East Asian scripts, none for combining
// marks; a byte that is not part of a valid UTF-8 sequence takes one.
size_t DisplayWidth(const char* text, size_t length);
void FillBytes(void* target, uint8_t value, size_t count);
void CopyBytes(void* target, const void* source, size_t count);
