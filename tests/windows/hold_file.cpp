// Holds a file open without sharing it, as a program that has it in use
// does: opens (or makes) PATH with no sharing at all, prints "held" and keeps
// it until its standard input ends.
//   synmir_hold_file PATH
#include <windows.h>

#include <stdio.h>

int wmain(int count, wchar_t** arguments) {
  if (count != 2) {
    fputs("usage: synmir_hold_file PATH\n", stderr);
    return 2;
  }
  HANDLE file = CreateFileW(arguments[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open: error %lu\n", GetLastError());
    return 1;
  }
  puts("held");
  fflush(stdout);
  char buffer[64];
  DWORD moved = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &moved, nullptr) && moved > 0) {
  }
  CloseHandle(file);
  return 0;
}
