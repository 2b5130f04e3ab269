// The value of the extended attribute user.DOSATTRIB, where the host keeps
// the DOS bits that permissions cannot hold. Two forms are met:
// - the text "0x" and the attribute word in hexadecimal, which Synmir writes;
// - Samba's record: a text (empty in newer versions), its zero, and a binary
//   record of versions 1 to 5 holding the attribute word, and from version
//   3 on flags that tell which fields are valid, a creation time and more.
// A record is changed in place, its other fields kept, so that Samba keeps
// what it stored there.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

enum class DosAttribForm : uint8_t {
  kNone,    // neither form: nothing can be read from it
  kText,    // "0x" and hexadecimal digits
  kRecord,  // a binary record whose attribute word is known
};

// The attribute word the value holds, and its form.
DosAttribForm ParseDosAttrib(const char* value, size_t length, uint32_t* word);

// The value with the bits of `mask` in its attribute word as in `bits`, every
// other bit and field as it was. A text becomes the text of the new word; a
// record keeps its version and fields, its text (where it has one) follows
// the word.
std::string WithDosAttribBits(const char* value, size_t length, uint32_t mask, uint32_t bits);

// The text form of a word.
std::string DosAttribText(uint32_t word);
