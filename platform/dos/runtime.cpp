// The little runtime the compiler expects: memory functions (it emits calls
// to them for record copies) and the 64-bit division helpers. No DOS C
// library is used.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* target, const void* source, size_t count) {
  void* result = target;
  asm volatile("rep movsb" : "+D"(target), "+S"(source), "+c"(count) : : "memory");
  return result;
}

void* memmove(void* target, const void* source, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(target);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  if (to <= from || to >= from + count) return memcpy(target, source, count);
  while (count-- > 0) to[count] = from[count];
  return target;
}

void* memset(void* target, int value, size_t count) {
  void* result = target;
  asm volatile("rep stosb" : "+D"(target), "+c"(count) : "a"(value) : "memory");
  return result;
}

int memcmp(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Unsigned 64-bit division by shifting and subtracting; 32-bit operands take
// the processor's own division.
static uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
    uint32_t n = (uint32_t)dividend, d = (uint32_t)divisor;
    *remainder = n % d;
    return n / d;
  }
  uint64_t quotient = 0, rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((dividend >> bit) & 1);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= (uint64_t)1 << bit;
    }
  }
  *remainder = rest;
  return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) {
  uint64_t rest;
  return DivideUnsigned(a, b, &rest);
}

uint64_t __umoddi3(uint64_t a, uint64_t b) {
  uint64_t rest;
  DivideUnsigned(a, b, &rest);
  return rest;
}

int64_t __divdi3(int64_t a, int64_t b) {
  uint64_t rest;
  uint64_t q = DivideUnsigned(a < 0 ? 0 - (uint64_t)a : (uint64_t)a,
                              b < 0 ? 0 - (uint64_t)b : (uint64_t)b, &rest);
  return (a < 0) != (b < 0) ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __moddi3(int64_t a, int64_t b) {
  uint64_t rest;
  DivideUnsigned(a < 0 ? 0 - (uint64_t)a : (uint64_t)a, b < 0 ? 0 - (uint64_t)b : (uint64_t)b,
                 &rest);
  return a < 0 ? (int64_t)(0 - rest) : (int64_t)rest;
}

}  // extern "C"
