#include "cassette/text.h"

namespace cassette {

std::size_t utf8_character(const std::uint8_t* text, std::size_t size) {
  // The lead byte gives the length and the range of the byte after it (which rules out overlong
  // forms, surrogates and code points past U+10FFFF); every later byte is 0x80 to 0xBF. A lead of
  // 0xC2 needs 0xA0 or more after it: 0xC2 0x80 to 0xC2 0x9F are the C1 controls.
  std::uint8_t lead = text[0];
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || size < length) {
    return 0;
  }
  std::uint8_t low = lead == 0xC2 ? 0xA0 : lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (text[1] < low || text[1] > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace cassette
