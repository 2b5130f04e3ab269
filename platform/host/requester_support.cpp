// What the emulated requester needs of Linux: the description file read
// safely, the local clock, and the variable that names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/host.h"
#include "platform/netware_emulator/requester_emulator.h"

bool ReadDescriptionFile(const char* path, size_t limit, std::string* text, std::string* reason) {
  text->clear();
  // Without blocking, and only a regular file: a fifo would wait for a
  // writer for ever, a device never end.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int openError = errno;
  if (fd >= 0) {
    struct stat info;
    if (fstat(fd, &info) != 0) openError = errno;
    else if (S_ISDIR(info.st_mode)) openError = 0;  // the read tells it
    else if (!S_ISREG(info.st_mode)) openError = -1;
    else if (fcntl(fd, F_SETFL, O_RDONLY) != 0) openError = errno;
    else openError = 0;
    if (openError != 0) {
      close(fd);
      fd = -1;
    }
  }
  FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr && fd >= 0) {
    openError = errno;
    close(fd);
  }
  if (file == nullptr) {
    *reason = openError == -1 ? std::string("not a regular file") : std::strerror(openError);
    return false;
  }
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, count);
    if (text->size() > limit) break;
  }
  int failed = std::ferror(file);
  int error = errno;
  std::fclose(file);
  if (failed) {
    *reason = std::strerror(error);
    return false;
  }
  return true;
}

void ReadEmulatorClock(uint8_t clock[7]) { HostClockAt(time(nullptr), clock); }

void InstallHostRequester() {
  std::string message = InstallRequesterNamed(std::getenv("SYNMIR_NETWARE"));
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
}
