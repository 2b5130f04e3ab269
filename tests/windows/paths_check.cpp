// Run under Wine by cmake/wine_platform_check.sh: the paths that the Windows
// file calls are given (separators, UNC paths, the "\\?\" lead of a long
// path, never doubled, never cut) and the roots that IsRootDirectory knows.
// It prints each fault and exits with 1 when there was one.
#include <cstdio>
#include <string>

#include "platform/windows/windows_platform.h"

namespace {

std::string Narrow(const wchar_t* wide) {
  char text[kPathCapacity * 3];
  return Utf8FromWide(wide, text, sizeof text) ? std::string(text) : std::string("<not UTF-8>");
}

std::string Converted(const std::string& path) {
  wchar_t wide[kWidePathCapacity];
  return SystemPath(path.c_str(), wide, kWidePathCapacity) ? Narrow(wide) : std::string("<refused>");
}

}  // namespace

int main() {
  fileServices = &windowsFileServices;
  int faults = 0;
  auto expect = [&faults](std::string what, const std::string& got, const std::string& wanted) {
    if (got == wanted) return;
    if (what.size() > 200) what = what.substr(0, 200) + "...";
    std::printf("%s:\n  got      %s\n  expected %s\n", what.c_str(), got.c_str(), wanted.c_str());
    ++faults;
  };

  // Components long enough that three of them need the lead.
  const std::string d(100, 'd');
  const std::string tail = d + "\\" + d + "\\" + d;
  wchar_t current[kWidePathCapacity];
  GetCurrentDirectoryW(kWidePathCapacity, current);
  std::string here = Narrow(current);
  if (!here.empty() && here.back() != '\\') here += '\\';
  struct Conversion {
    std::string path, system;
  } conversions[] = {
      {"C:/a/b", "C:\\a\\b"},
      {"//server/share/x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"C:\\" + tail, "\\\\?\\C:\\" + tail},
      {"C:/" + d + "/" + d + "/" + d, "\\\\?\\C:\\" + tail},
      {"\\\\server\\share\\" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      {"//server/share/" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      // Led already: taken as it is, the lead not doubled.
      {"\\\\?\\C:\\" + tail, "\\\\?\\C:\\" + tail},
      {"\\\\?\\UNC\\server\\share\\" + tail, "\\\\?\\UNC\\server\\share\\" + tail},
      {"\\\\.\\C:\\" + tail, "\\\\?\\C:\\" + tail},
      // Made full before it is led, as the lead turns off the system's parsing.
      {"C:\\x\\..\\" + tail, "\\\\?\\C:\\" + tail},
      {tail, "\\\\?\\" + here + tail},
      // Longer than the platform holds: refused whole.
      {"C:\\" + std::string(kWidePathCapacity, 'x'), "<refused>"},
  };
  for (const Conversion& c : conversions) expect("SystemPath(" + c.path + ")", Converted(c.path), c.system);

  // Only the system drive's root (C:, which holds the Windows directory)
  // and, under Wine, the host's "/" (Z:) are roots to refuse; a share's
  // root is an ordinary target, as another drive's is (see
  // cmake/wine_drive_root.sh for a drive of its own).
  struct Root {
    const char* path;
    int root;
  } roots[] = {
      {"C:\\", 1},
      {"C:/", 1},
      {"c:\\", 1},
      {"\\\\?\\C:\\", 1},
      {"C:\\windows\\..", 1},
      {"C:\\windows", 0},
      {"Z:\\", 1},
      {"Z:\\tmp\\..", 1},
      // A drive alone is its root, as the walk names its entries, not the
      // drive's current directory (this check runs in one on Z:).
      {"Z:", 1},
      {"C:", 1},
      {"\\\\?\\unix\\", 1},
      {"Z:\\tmp", 0},
      {"\\\\?\\Z:\\tmp", 0},
      {"\\\\server\\share", 0},
      {"\\\\server\\share\\", 0},
      {"//server/share/", 0},
      {"\\\\server\\share\\dir", 0},
      {"\\\\server\\", 0},
      {"\\\\?\\UNC\\server\\share\\", 0},
  };
  for (const Root& r : roots)
    expect(std::string("IsRootDirectory(") + r.path + ")", std::to_string(IsRootDirectory(r.path)),
           std::to_string(r.root));
  struct Lead {
    const char* given;
    const char* read;
  } leads[] = {
      {"\\\\?\\C:\\src", "C:\\src"},
      {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share\\dir"},
      {"\\\\?\\C:", "C:"},
      // What does not name a drive or a share is left as it is.
      {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"src\\a?.txt", "src\\a?.txt"},
      {"\\\\?\\", "\\\\?\\"},
  };
  for (const Lead& l : leads) {
    std::string text = l.given;
    DropLongPathLead(text.data());
    expect(std::string("DropLongPathLead(") + l.given + ")", text.c_str(), l.read);
  }
  if (faults == 0) std::printf("paths are given to the system whole\n");
  return faults == 0 ? 0 : 1;
}
