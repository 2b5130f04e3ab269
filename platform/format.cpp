// The printf-style formatter of the core: a handful of conversions, no C
// library, output handed to a sink in runs.
#include "platform/format.h"

#include "platform/text.h"

namespace {

// Widths beyond this are taken as this; no format of the program comes near.
constexpr int kWidthLimit = 1024;

struct Conversion {
  bool leftAlign;
  bool zeroPad;
  int width;
  char kind;
  bool byDisplayWidth;  // a text's width is what a UTF-8 display shows of it
};

void Emit(FormatSink sink, void* context, const char* text, size_t length) {
  if (length > 0) sink(context, text, length);
}

void EmitRepeated(FormatSink sink, void* context, char fill, int count) {
  char run[32];
  for (char& c : run) c = fill;
  while (count > 0) {
    int part = count < (int)sizeof run ? count : (int)sizeof run;
    Emit(sink, context, run, (size_t)part);
    count -= part;
  }
}

// One field: `prefix` (a sign) and `body`, padded to the width. Zeros go
// between the sign and the digits.
void EmitField(FormatSink sink, void* context, const Conversion& conversion, const char* prefix,
               size_t prefixLength, const char* body, size_t bodyLength, bool numeric) {
  size_t length = prefixLength + bodyLength;
  if (conversion.byDisplayWidth && !numeric) length = prefixLength + DisplayWidth(body, bodyLength);
  int padding = (size_t)conversion.width > length ? conversion.width - (int)length : 0;
  if (conversion.leftAlign) {
    Emit(sink, context, prefix, prefixLength);
    Emit(sink, context, body, bodyLength);
    EmitRepeated(sink, context, ' ', padding);
  } else if (conversion.zeroPad && numeric) {
    Emit(sink, context, prefix, prefixLength);
    EmitRepeated(sink, context, '0', padding);
    Emit(sink, context, body, bodyLength);
  } else {
    EmitRepeated(sink, context, ' ', padding);
    Emit(sink, context, prefix, prefixLength);
    Emit(sink, context, body, bodyLength);
  }
}

// Digits of `value` in `base`, written backwards from the end of `digits`;
// returns the first digit.
char* UnsignedDigits(unsigned long long value, unsigned base, char* end) {
  char* p = end;
  do {
    unsigned digit = (unsigned)(value % base);
    *--p = (char)(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value /= base;
  } while (value != 0);
  return p;
}

void EmitDecimal(FormatSink sink, void* context, const Conversion& conversion, long long value) {
  char digits[24];
  char* end = digits + sizeof digits;
  // Negated as unsigned, so the most negative value has its digits too.
  unsigned long long magnitude =
      value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
  char* first = UnsignedDigits(magnitude, 10, end);
  EmitField(sink, context, conversion, "-", value < 0 ? 1 : 0, first, (size_t)(end - first), true);
}

void EmitHex(FormatSink sink, void* context, const Conversion& conversion, long long value) {
  char digits[24];
  char* end = digits + sizeof digits;
  // A negative number prints as the two's complement of its low 32 bits
  // (-1 is FFFFFFFF): status words are never wider.
  unsigned long long bits =
      value < 0 ? (unsigned long long)(uint32_t)value : (unsigned long long)value;
  char* first = UnsignedDigits(bits, 16, end);
  EmitField(sink, context, conversion, "", 0, first, (size_t)(end - first), true);
}

void EmitText(FormatSink sink, void* context, const Conversion& conversion, const char* text) {
  if (text == nullptr) text = "(null)";
  EmitField(sink, context, conversion, "", 0, text, TextLength(text), false);
}

void EmitChar(FormatSink sink, void* context, const Conversion& conversion, char c) {
  EmitField(sink, context, conversion, "", 0, &c, 1, false);
}

// Arguments are read by kind: %s takes a text (a number prints in decimal, a
// character as itself), %d and %X a number or character code (a text gives
// 0), %c a character or number (a text gives nothing). A missing argument is
// empty or 0.
void EmitConversion(FormatSink sink, void* context, const Conversion& conversion,
                    const FormatArg* arg) {
  switch (conversion.kind) {
    case 'd':
      EmitDecimal(sink, context, conversion,
                  arg != nullptr && arg->kind != FormatArg::kText ? arg->number : 0);
      break;
    case 'X':
      EmitHex(sink, context, conversion,
              arg != nullptr && arg->kind != FormatArg::kText ? arg->number : 0);
      break;
    case 's':
      if (arg == nullptr) {
        EmitText(sink, context, conversion, "");
      } else if (arg->kind == FormatArg::kText) {
        EmitText(sink, context, conversion, arg->text);
      } else if (arg->kind == FormatArg::kChar) {
        EmitChar(sink, context, conversion, (char)arg->number);
      } else {
        EmitDecimal(sink, context, conversion, arg->number);
      }
      break;
    case 'c':
      if (arg == nullptr || arg->kind == FormatArg::kText) {
        EmitText(sink, context, conversion, "");
      } else {
        EmitChar(sink, context, conversion, (char)arg->number);
      }
      break;
  }
}

bool IsConversion(char c) { return c == 'd' || c == 's' || c == 'c' || c == 'X'; }

struct BoundedBuffer {
  char* buffer;
  size_t capacity;
  size_t length;  // of the whole text, also past the capacity
};

void BoundedSink(void* context, const char* text, size_t length) {
  BoundedBuffer* target = (BoundedBuffer*)context;
  if (target->capacity > 0 && target->length < target->capacity - 1) {
    size_t room = target->capacity - 1 - target->length;
    size_t part = length < room ? length : room;
    for (size_t i = 0; i < part; ++i) target->buffer[target->length + i] = text[i];
  }
  target->length += length;
}

}  // namespace

void FormatTo(FormatSink sink, void* context, const char* format, const FormatArg* args,
              int count) {
  FormatPadded(sink, context, format, args, count, false);
}

void FormatPadded(FormatSink sink, void* context, const char* format, const FormatArg* args,
                  int count, bool byDisplayWidth) {
  if (sink == nullptr || format == nullptr) return;
  int next = 0;
  const char* literal = format;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      ++p;
      continue;
    }
    Emit(sink, context, literal, (size_t)(p - literal));
    const char* start = p++;
    Conversion conversion = {false, false, 0, '\0', byDisplayWidth};
    for (;; ++p) {
      if (*p == '-') {
        conversion.leftAlign = true;
      } else if (*p == '0') {
        conversion.zeroPad = true;
      } else {
        break;
      }
    }
    while (*p >= '0' && *p <= '9') {
      conversion.width = conversion.width * 10 + (*p - '0');
      if (conversion.width > kWidthLimit) conversion.width = kWidthLimit;
      ++p;
    }
    conversion.kind = *p;
    if (conversion.kind == '%') {
      Emit(sink, context, "%", 1);
      ++p;
    } else if (IsConversion(conversion.kind)) {
      const FormatArg* arg = (args != nullptr && next < count) ? &args[next] : nullptr;
      ++next;
      EmitConversion(sink, context, conversion, arg);
      ++p;
    } else {
      // Not a conversion: the text stands as written, up to the odd character.
      if (*p != '\0') ++p;
      Emit(sink, context, start, (size_t)(p - start));
    }
    literal = p;
  }
  Emit(sink, context, literal, (size_t)(p - literal));
}

size_t FormatInto(char* buffer, size_t capacity, const char* format, const FormatArg* args,
                  int count) {
  BoundedBuffer target = {buffer, buffer != nullptr ? capacity : 0, 0};
  FormatTo(BoundedSink, &target, format, args, count);
  if (target.capacity > 0) {
    buffer[target.length < capacity ? target.length : capacity - 1] = '\0';
  }
  return target.length;
}
