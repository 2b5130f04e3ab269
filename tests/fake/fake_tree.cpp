#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "fake/fake_platform.h"
#include "fake/fake_state.h"
#include "platform/wildcard.h"

namespace fake {
namespace detail {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
  return true;
}

namespace {

// On a drive that folds case, every part that names an entry in another case
// takes the entry's own spelling, so that each lookup, and each creation over
// an existing name, finds the stored entry.
void FoldParts(ParsedPath* path) {
  if (S().folding.count(path->drive) == 0) return;
  auto drive = S().drives.find(path->drive);
  if (drive == S().drives.end()) return;
  NodePtr node = drive->second;
  for (std::string& part : path->parts) {
    if (node == nullptr || !node->directory) return;
    auto child = node->children.find(part);
    if (child == node->children.end()) {
      for (auto other = node->children.begin(); other != node->children.end(); ++other) {
        if (SameIgnoringCase(other->first, part)) {
          child = other;
          part = other->first;
          break;
        }
      }
    }
    node = child == node->children.end() ? nullptr : child->second;
  }
}

}  // namespace

bool ParsePath(const std::string& text, ParsedPath* out) {
  if (text.empty()) return false;
  size_t i = 0;
  out->drive = 'C';
  out->parts.clear();
  if (text.size() >= 2 && text[1] == ':') {
    char letter = (char)std::toupper((unsigned char)text[0]);
    if (letter < 'A' || letter > 'Z') return false;
    out->drive = letter;
    i = 2;
  }
  std::string part;
  for (;; ++i) {
    if (i == text.size() || IsPathSeparator(text[i])) {
      if (part == "..") {
        if (!out->parts.empty()) out->parts.pop_back();  // ".." of a root is the root
      } else if (!part.empty() && part != ".") {
        out->parts.push_back(part);
      }
      part.clear();
      if (i == text.size()) break;
    } else {
      part += text[i];
    }
  }
  FoldParts(out);
  return true;
}

std::string Canonical(const ParsedPath& path) {
  std::string text = std::string(1, path.drive) + ":";
  if (path.parts.empty()) return text + "\\";
  for (const std::string& part : path.parts) text += "\\" + part;
  return text;
}
NodePtr Walk(const ParsedPath& path, size_t count) {
  auto drive = S().drives.find(path.drive);
  if (drive == S().drives.end()) return nullptr;
  NodePtr node = drive->second;
  for (size_t i = 0; i < count; ++i) {
    if (!node->directory) return nullptr;
    auto child = node->children.find(path.parts[i]);
    if (child == node->children.end()) return nullptr;
    node = child->second;
  }
  return node;
}

NodePtr Lookup(const ParsedPath& path) { return Walk(path, path.parts.size()); }

NodePtr Lookup(const std::string& text) {
  ParsedPath path;
  return ParsePath(text, &path) ? Lookup(path) : nullptr;
}
NodePtr Parent(const ParsedPath& path) {
  if (path.parts.empty()) return nullptr;
  NodePtr parent = Walk(path, path.parts.size() - 1);
  return parent != nullptr && parent->directory ? parent : nullptr;
}

bool ValidNewName(const std::string& name) {
  return !name.empty() && name.size() < kNameCapacity && !HasWildcard(name.c_str());
}

DosStamp StampOf(const Node& node) { return {node.stamp.date, node.stamp.time}; }

void SetDosStamp(Node* node, DosStamp stamp) {
  node->stamp = {};
  node->stamp.date = stamp.date;
  node->stamp.time = stamp.time;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string CanonicalOrEmpty(const char* text) {
  ParsedPath path;
  return text != nullptr && ParsePath(text, &path) ? Canonical(path) : std::string();
}

namespace {

// ---- Tree building.

bool ParseForTest(const std::string& text, ParsedPath* parsed) {
  if (!ParsePath(text, parsed) || S().drives.count(parsed->drive) == 0) {
    ADD_FAILURE() << "fake: bad path \"" << text << "\"";
    return false;
  }
  return true;
}

// The parent directory of `parsed`, made on the way as needed; null (and a
// test failure) when a file is in the way.
NodePtr MakeParents(const ParsedPath& parsed, const std::string& text) {
  NodePtr node = S().drives[parsed.drive];
  for (size_t i = 0; i + 1 < parsed.parts.size(); ++i) {
    NodePtr& child = node->children[parsed.parts[i]];
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->directory = true;
      child->bits = kAttrDirectory;
      SetDosStamp(child.get(), {});
    } else if (!child->directory) {
      ADD_FAILURE() << "fake: a file is in the way of \"" << text << "\"";
      return nullptr;
    }
    node = child;
  }
  return node;
}

NodePtr LookupForTest(const std::string& path) {
  NodePtr node = Lookup(path);
  if (node == nullptr) ADD_FAILURE() << "fake: no entry \"" << path << "\"";
  return node;
}

void ListTree(const Node& directory, const std::string& path, std::string* out) {
  for (const auto& [name, child] : directory.children) {
    std::string childPath = path + (path.back() == '\\' ? "" : "\\") + name;
    *out += childPath + (child->directory ? " dir " : " file ") + Hex2(child->bits) + " " +
            FormatStamp(StampOf(*child));
    if (!child->directory) *out += " " + std::to_string(child->data.size());
    *out += "\n";
    if (child->directory) ListTree(*child, childPath, out);
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

void AddDrive(char letter) {
  char drive = (char)std::toupper((unsigned char)letter);
  NodePtr& root = S().drives[drive];
  if (root != nullptr) return;
  root = std::make_shared<Node>();
  root->directory = true;
  root->bits = kAttrDirectory;
}

// The slot a test's new entry goes in, its parents made; null (the failure
// added) where the path cannot name one.
static NodePtr* SlotForTest(const std::string& path, const char* kind) {
  ParsedPath parsed;
  if (!ParseForTest(path, &parsed)) return nullptr;
  if (parsed.parts.empty() || !ValidNewName(parsed.parts.back())) {
    ADD_FAILURE() << "fake: cannot add " << kind << " \"" << path << "\"";
    return nullptr;
  }
  NodePtr parent = MakeParents(parsed, path);
  if (parent == nullptr) return nullptr;
  return &parent->children[parsed.parts.back()];
}

void AddDirectory(const std::string& path, uint16_t attrib, DosStamp stamp) {
  NodePtr* slot = SlotForTest(path, "directory");
  if (slot == nullptr) return;
  NodePtr& node = *slot;
  if (node == nullptr) {
    node = std::make_shared<Node>();
    node->directory = true;
  } else if (!node->directory) {
    ADD_FAILURE() << "fake: a file is in the way of \"" << path << "\"";
    return;
  }
  node->bits = (attrib & 0xFF) | kAttrDirectory;
  SetDosStamp(node.get(), stamp);
}

void AddFile(const std::string& path, const std::string& contents, DosStamp stamp,
             uint16_t attrib) {
  NodePtr* slot = SlotForTest(path, "file");
  if (slot == nullptr) return;
  NodePtr& node = *slot;
  if (node == nullptr) {
    node = std::make_shared<Node>();
  } else if (node->directory) {
    ADD_FAILURE() << "fake: a directory is in the way of \"" << path << "\"";
    return;
  }
  node->data = contents;  // changed in place, so open handles see the same file
  node->bits = attrib & 0xFF & ~kAttrDirectory;
  SetDosStamp(node.get(), stamp);
}

void Remove(const std::string& path) {
  ParsedPath parsed;
  if (!ParseForTest(path, &parsed)) return;
  NodePtr parent = Parent(parsed);
  if (parent == nullptr || parent->children.erase(parsed.parts.back()) == 0)
    ADD_FAILURE() << "fake: nothing to remove at \"" << path << "\"";
}

void MarkProbe(const std::string& path, uint16_t bits) {
  if (NodePtr node = LookupForTest(path)) node->probe = bits;
}

void MarkRoot(const std::string& path) { S().roots.insert(CanonicalOrEmpty(path.c_str())); }

void SetClock(DosStamp stamp) { S().clock = stamp; }

void SetFoldsCase(char drive, bool folds) {
  char letter = (char)std::toupper((unsigned char)drive);
  if (folds)
    S().folding.insert(letter);
  else
    S().folding.erase(letter);
}

bool Exists(const std::string& path) { return Lookup(path) != nullptr; }

bool IsDirectory(const std::string& path) {
  NodePtr node = Lookup(path);
  return node != nullptr && node->directory;
}

std::string Contents(const std::string& path) {
  NodePtr node = LookupForTest(path);
  return node == nullptr ? std::string() : node->data;
}

uint16_t Attributes(const std::string& path) {
  NodePtr node = LookupForTest(path);
  return node == nullptr ? 0 : node->bits;
}

DosStamp Stamp(const std::string& path) {
  NodePtr node = LookupForTest(path);
  return node == nullptr ? DosStamp{} : StampOf(*node);
}

std::string Listing(const std::string& root) {
  std::string out;
  if (root.empty()) {
    for (const auto& [letter, node] : S().drives)
      ListTree(*node, std::string(1, letter) + ":\\", &out);
    return out;
  }
  NodePtr node = LookupForTest(root);
  if (node != nullptr) ListTree(*node, CanonicalPath(root), &out);
  return out;
}

std::string CanonicalPath(const std::string& path) {
  ParsedPath parsed;
  return ParsePath(path, &parsed) ? Canonical(parsed) : std::string();
}

}  // namespace fake
