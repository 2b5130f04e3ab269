// user.DOSATTRIB values in every form: the text, and Samba's binary records
// of versions 1 to 5 behind an empty or a filled text. Needs no Samba.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/dos_attrib.h"

namespace {

void Put16(std::string* out, uint32_t value) {
  out->push_back((char)(value & 0xFF));
  out->push_back((char)((value >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
// Fields of eight bytes (sizes, times) filled with a pattern that tells them apart.
void Put64(std::string* out, uint8_t seed) {
  for (int i = 0; i < 8; ++i) out->push_back((char)(seed + i));
}

// A record as Samba lays it out: the text and its zero, the version twice
// from the next even offset, the fields from the next multiple of four.
std::string Record(const std::string& text, unsigned version, uint32_t attribute,
                   uint32_t validFlags = 0x11) {
  std::string out = text;
  out.push_back('\0');
  if (out.size() % 2 != 0) out.push_back('\0');
  Put16(&out, version);
  Put16(&out, version);
  while (out.size() % 4 != 0) out.push_back('\0');
  switch (version) {
    case 1:
      Put32(&out, attribute);
      Put32(&out, 0);  // EA size
      for (uint8_t seed : {0x10, 0x20, 0x30, 0x40}) Put64(&out, seed);
      break;
    case 2:
      Put32(&out, 0);  // flags
      Put32(&out, attribute);
      Put32(&out, 0);
      for (uint8_t seed : {0x10, 0x20, 0x30, 0x40, 0x50}) Put64(&out, seed);
      out += "name";
      out.push_back('\0');
      break;
    case 3:
      Put32(&out, validFlags);
      Put32(&out, attribute);
      Put32(&out, 0);
      for (uint8_t seed : {0x10, 0x20, 0x30, 0x40}) Put64(&out, seed);
      break;
    case 4:
      Put32(&out, validFlags);
      Put32(&out, attribute);
      Put64(&out, 0x60);  // inode time
      Put64(&out, 0x70);  // creation time
      break;
    default:
      Put32(&out, validFlags);
      Put32(&out, attribute);
      Put64(&out, 0x70);  // creation time
      break;
  }
  return out;
}

struct ParseCase {
  const char* what;
  std::string value;
  DosAttribForm form;
  uint32_t word;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class DosAttribParse : public testing::TestWithParam<ParseCase> {};

TEST_P(DosAttribParse, ReadsTheAttributeWord) {
  const ParseCase& c = GetParam();
  uint32_t word = 0xDEAD;
  EXPECT_EQ(ParseDosAttrib(c.value.data(), c.value.size(), &word), c.form);
  EXPECT_EQ(word, c.word);
}

// Samba 4.17 as it wrote a hidden, system, archive file (read back with getfattr).
const std::string kSamba417 = std::string(
    "\x00\x00\x05\x00\x05\x00\x00\x00\x11\x00\x00\x00\x26\x00\x00\x00"
    "\x00\x05\xb5\x7d\x96\x8d\xc0\x01", 24);

const ParseCase kParseCases[] = {
    {"Synmir's text", "0x22", DosAttribForm::kText, 0x22},
    {"text in capitals", "0X2F", DosAttribForm::kText, 0x2F},
    {"text with read-only", "0x21", DosAttribForm::kText, 0x21},
    {"text followed by something unknown", std::string("0x4\0" "xxxxxxxx", 12), DosAttribForm::kText, 0x4},
    {"text with a record too short for its version", std::string("0x21\0\x03\x00\x01\x02", 9),
     DosAttribForm::kText, 0x21},
    {"neither form", "hidden", DosAttribForm::kNone, 0},
    {"no digits", "0x", DosAttribForm::kNone, 0},
    {"empty", "", DosAttribForm::kNone, 0},
    {"version 5 as Samba 4.17 writes it", kSamba417, DosAttribForm::kRecord, 0x26},
    {"version 1, empty text", Record("", 1, 0x27), DosAttribForm::kRecord, 0x27},
    {"version 1, filled text", Record("0x27", 1, 0x27), DosAttribForm::kRecord, 0x27},
    {"version 2", Record("0x22", 2, 0x22), DosAttribForm::kRecord, 0x22},
    {"version 3, filled text", Record("0x20", 3, 0x21), DosAttribForm::kRecord, 0x21},
    {"version 3, empty text", Record("", 3, 0x06), DosAttribForm::kRecord, 0x06},
    {"version 4", Record("", 4, 0x12), DosAttribForm::kRecord, 0x12},
    {"version 5", Record("", 5, 0x01), DosAttribForm::kRecord, 0x01},
    {"version 5, attribute not valid: the text holds", Record("0x2", 5, 0x27, 0x10),
     DosAttribForm::kRecord, 0x2},
    {"version 5, attribute not valid, no text", Record("", 5, 0x27, 0x10), DosAttribForm::kRecord, 0},
    {"version 5 cut short", Record("", 5, 0x27).substr(0, 20), DosAttribForm::kNone, 0},
    {"an unknown version", Record("", 6, 0x27), DosAttribForm::kNone, 0},
    {"versions that disagree", [] {
       std::string r = Record("", 5, 0x27);
       r[4] = 4;
       return r;
     }(), DosAttribForm::kNone, 0},
};

INSTANTIATE_TEST_SUITE_P(Values, DosAttribParse, testing::ValuesIn(kParseCases));

struct ChangeCase {
  const char* what;
  std::string value;
  uint32_t mask;
  uint32_t bits;
  std::string changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class DosAttribChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(DosAttribChange, ChangesOnlyTheMaskedBits) {
  const ChangeCase& c = GetParam();
  const std::string changed = WithDosAttribBits(c.value.data(), c.value.size(), c.mask, c.bits);
  EXPECT_EQ(testing::PrintToString(changed), testing::PrintToString(c.changed));
}

constexpr uint32_t kBits = 0x27;  // read-only, hidden, system, archive

const std::string kSamba417Archive = [] {
  std::string r = kSamba417;
  r[12] = 0x20;
  return r;
}();

const ChangeCase kChangeCases[] = {
    {"a text", "0x22", kBits, 0x21, "0x21"},
    {"a text keeps the bits outside the mask", "0x12", kBits, 0x04, "0x14"},
    {"neither form becomes a text", "junk", kBits, 0x02, "0x2"},
    {"the record keeps its creation time", kSamba417, kBits, 0x20, kSamba417Archive},
    {"the record keeps a bit outside the mask", kSamba417, kBits & ~0x02u, 0x01,
     [] {
       std::string r = kSamba417;
       r[12] = 0x03;
       return r;
     }()},
    {"a record's directory bit stays", Record("", 5, 0x12), kBits, 0x01, Record("", 5, 0x11)},
    {"an attribute not marked valid becomes valid", Record("", 5, 0x00, 0x10), kBits, 0x22,
     Record("", 5, 0x22, 0x11)},
    {"version 1", Record("", 1, 0x20), kBits, 0x06, Record("", 1, 0x06)},
    {"version 2", Record("", 2, 0x20), kBits, 0x06, Record("", 2, 0x06)},
    {"version 3", Record("", 3, 0x20), kBits, 0x06, Record("", 3, 0x06)},
    {"version 4", Record("", 4, 0x20), kBits, 0x06, Record("", 4, 0x06)},
    // A text of another length moves the record to its new alignment.
    {"a filled text follows the word", Record("0x20", 3, 0x20), kBits, 0x26, Record("0x26", 3, 0x26)},
    {"a shorter text", Record("0x20", 3, 0x20), kBits, 0x02, Record("0x2", 3, 0x02)},
    {"a longer text", Record("0x2", 1, 0x02), kBits, 0x21, Record("0x21", 1, 0x21)},
};

INSTANTIATE_TEST_SUITE_P(Values, DosAttribChange, testing::ValuesIn(kChangeCases));

}  // namespace
