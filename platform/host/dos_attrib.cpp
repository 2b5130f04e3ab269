// user.DOSATTRIB values: Synmir's text and Samba's binary records.
#include "platform/host/dos_attrib.h"

#include <stdio.h>
#include <string.h>

namespace {

// The record's fields are little-endian and aligned, as Samba lays them out:
// the version (twice: the record's and its union's) on an even offset, the
// fields from the next multiple of four.
constexpr uint32_t kValidAttribute = 0x01;  // the valid-fields flag of the attribute word

struct RecordLayout {
  size_t textLength;  // bytes before the text's zero
  size_t body;        // offset of the version's fields
  size_t attribute;   // offset of the attribute word
  bool hasValidFlags;
  size_t validFlags;  // offset of the valid-fields word (versions 3 to 5)
};

uint32_t Word32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void PutWord32(unsigned char* p, uint32_t word) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(word >> (8 * i));
}

// Whether the value holds a record of a known version, long enough for the
// version's fixed fields.
bool FindRecord(const char* value, size_t length, RecordLayout* layout) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value);
  const void* zero = memchr(value, '\0', length);
  if (zero == nullptr) return false;
  layout->textLength = (size_t)(static_cast<const char*>(zero) - value);
  size_t at = (layout->textLength + 2) & ~(size_t)1;
  if (at + 4 > length) return false;
  const unsigned version = (unsigned)bytes[at] | (unsigned)bytes[at + 1] << 8;
  const unsigned level = (unsigned)bytes[at + 2] | (unsigned)bytes[at + 3] << 8;
  if (version != level) return false;
  layout->body = (at + 4 + 3) & ~(size_t)3;
  size_t fixed;  // the version's fields up to its first of variable length
  switch (version) {
    case 1:  // attribute, EA size, size, allocation size, creation and change times
      layout->attribute = 0;
      layout->hasValidFlags = false;
      fixed = 40;
      break;
    case 2:  // flags, attribute, EA size, sizes, three times, a name
      layout->attribute = 4;
      layout->hasValidFlags = false;
      fixed = 52;
      break;
    case 3:  // valid fields, attribute, EA size, sizes, creation and change times
      layout->attribute = 4;
      layout->hasValidFlags = true;
      fixed = 44;
      break;
    case 4:  // valid fields, attribute, inode time, creation time
      layout->attribute = 4;
      layout->hasValidFlags = true;
      fixed = 24;
      break;
    case 5:  // valid fields, attribute, creation time
      layout->attribute = 4;
      layout->hasValidFlags = true;
      fixed = 16;
      break;
    default:
      return false;
  }
  if (layout->body + fixed > length) return false;
  layout->attribute += layout->body;
  layout->validFlags = layout->body;
  return true;
}

bool ParseText(const char* text, size_t length, uint32_t* word) {
  if (length < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint32_t bits = 0;
  size_t digits = 0;
  for (size_t i = 2; i < length && digits < 8; ++i, ++digits) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    bits = bits * 16 + (uint32_t)digit;
  }
  if (digits == 0) return false;
  *word = bits;
  return true;
}

size_t TextLength(const char* value, size_t length) {
  const void* zero = memchr(value, '\0', length);
  return zero == nullptr ? length : (size_t)(static_cast<const char*>(zero) - value);
}

}  // namespace

DosAttribForm ParseDosAttrib(const char* value, size_t length, uint32_t* word) {
  *word = 0;
  uint32_t textWord = 0;
  const bool text = ParseText(value, TextLength(value, length), &textWord);
  RecordLayout layout;
  if (FindRecord(value, length, &layout)) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value);
    // A record whose attribute word is not marked valid has only its text.
    if (!layout.hasValidFlags || (Word32(bytes + layout.validFlags) & kValidAttribute) != 0)
      *word = Word32(bytes + layout.attribute);
    else if (text)
      *word = textWord;
    return DosAttribForm::kRecord;
  }
  if (!text) return DosAttribForm::kNone;
  *word = textWord;
  return DosAttribForm::kText;
}

std::string DosAttribText(uint32_t word) {
  char text[16];
  int length = snprintf(text, sizeof text, "0x%x", (unsigned)word);
  return std::string(text, (size_t)length);
}

std::string WithDosAttribBits(const char* value, size_t length, uint32_t mask, uint32_t bits) {
  uint32_t word = 0;
  const DosAttribForm form = ParseDosAttrib(value, length, &word);
  const uint32_t changed = (word & ~mask) | (bits & mask);
  if (form != DosAttribForm::kRecord) return DosAttribText(changed);

  RecordLayout layout;
  FindRecord(value, length, &layout);
  std::string record(value, length);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&record[0]);
  PutWord32(bytes + layout.attribute, changed);
  if (layout.hasValidFlags)
    PutWord32(bytes + layout.validFlags, Word32(bytes + layout.validFlags) | kValidAttribute);
  uint32_t textWord;
  if (layout.textLength == 0 || !ParseText(value, layout.textLength, &textWord)) return record;
  // Older versions repeat the word as text before the record: it follows, and
  // the record moves to the alignment after a text of another length.
  const std::string text = DosAttribText(changed);
  std::string rebuilt = text;
  rebuilt.push_back('\0');
  if (rebuilt.size() % 2 != 0) rebuilt.push_back('\0');
  const size_t versionAt = (layout.textLength + 2) & ~(size_t)1;
  rebuilt.append(record, versionAt, 4);
  while (rebuilt.size() % 4 != 0) rebuilt.push_back('\0');
  rebuilt.append(record, layout.body, std::string::npos);
  return rebuilt;
}
