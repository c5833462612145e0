// The pieces both faces of the report are written with: decimal and hexadecimal digits, and the
// reading of UTF-8. Each writer puts its text at a pointer into the caller's buffer and returns the
// end of what it wrote.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cassette {

// `text` without its NUL.
inline char* put_text(char* to, const char* text) {
  std::size_t size = std::strlen(text);
  std::memcpy(to, text, size);
  return to + size;
}

// The lowercase hexadecimal digits, each at its value.
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Exactly `digits` lowercase hexadecimal digits of `value`, zeros in front.
inline char* put_hex(char* to, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *to++ = HEX_DIGITS[(value >> shift) & 0xF];
  }
  return to;
}

// The most decimal digits a 64-bit count has: the room put_decimal needs.
inline constexpr std::size_t MOST_DECIMAL_DIGITS = 20;

// "00" to "99", each pair of digits at twice its value.
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10 to the power of each index, 10^0 to 10^19: where each count of decimal digits starts.
constexpr std::array<std::uint64_t, MOST_DECIMAL_DIGITS> powers_of_ten() {
  std::array<std::uint64_t, MOST_DECIMAL_DIGITS> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& each : powers) {
    each = power;
    power *= 10;
  }
  return powers;
}
inline constexpr std::array<std::uint64_t, MOST_DECIMAL_DIGITS> POWERS_OF_TEN = powers_of_ten();

// The count of decimal digits of `value`, 1 for 0: from its count of bits (1233 / 4096 is just
// above log10(2)), put right by one look at the table, where a loop would take a step a digit.
inline std::size_t decimal_digits(std::uint64_t value) {
  std::uint64_t odd = value | 1;  // 0 has a digit, as 1 has
  auto guess = static_cast<std::size_t>(std::bit_width(odd)) * 1233 >> 12;
  return guess + (odd >= POWERS_OF_TEN[guess] ? 1 : 0);
}

// The decimal digits of `value`, no zeros in front. The count is found first, so that the digits
// are written where they stay. Inline: a block object writes its offset with it.
inline char* put_decimal(char* to, std::uint64_t value) {
  char* end = to + decimal_digits(value);
  char* at = end;
  // Four digits a step, split in two pairs by a division of a small number: a quarter of the
  // divisions of the whole value.
  for (; value >= 10000; value /= 10000) {
    auto four = static_cast<unsigned>(value % 10000);
    at -= 4;
    std::memcpy(at, DIGIT_PAIRS + std::size_t{2} * (four / 100), 2);
    std::memcpy(at + 2, DIGIT_PAIRS + std::size_t{2} * (four % 100), 2);
  }
  if (value >= 100) {
    at -= 2;
    std::memcpy(at, DIGIT_PAIRS + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, DIGIT_PAIRS + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// The bytes of a well-formed UTF-8 sequence at the start of `text` (`size` bytes, at least one)
// that stands for a character other than a control (U+00A0 and above), or 0.
std::size_t utf8_character(const std::uint8_t* text, std::size_t size);

}  // namespace cassette
