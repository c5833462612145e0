// How the fuzz target reads one input, shared with the program that writes the seed corpus.
//
// An input is a 14-byte header and then the image. Missing header bytes read as zero, so every
// input, the empty one too, is a valid case.
//   0-1   leader size code (little endian), see decode_count
//   2-3   block gap code
//   4     input buffer size:  1 + byte % 64
//   5     image buffer size:  1 + byte % 64
//   6     report buffer size: 1 + byte % 64
//   7     source chunk: 1 + (byte & 0x3F), or the whole buffer when bit 6 is set;
//         bit 7 sets line mode on the report
//   8-9   image sink limit code: the sink fails after code % (length of the full image + 2) bytes
//   10-11 report sink limit code, the same for the report
//   12-13 read failure code: the read that would hand out offset code % (image length + 2)
//         fails (past the end of the image: no read fails)
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_input {

inline constexpr std::size_t HEADER_SIZE = 14;
inline constexpr std::size_t BUFFER_SIZES = 64;
inline constexpr std::uint8_t WHOLE_BUFFER_READS = 0x40;
inline constexpr std::uint8_t LINE_MODE = 0x80;

// A count from a 16-bit code. Half the codes give small counts, where runs stay short and most
// of the time goes into the blocks; the rest reach every sign and both ends of the int16 range:
//   0x0000-0x7FFF: -16 to 47             (code % 64 - 16)
//   0x8000-0xBFFF: -8192 to 8191
//   0xC000-0xDFFF: 32767 down to 24576
//   0xE000-0xFFFF: -32768 up to -24577
inline std::int16_t decode_count(std::uint16_t code) {
  int low = code & 0x3FFF;
  switch (code >> 14) {
    case 0:
    case 1: return static_cast<std::int16_t>(code % 64 - 16);
    case 2: return static_cast<std::int16_t>(low - 8192);
    default: return static_cast<std::int16_t>(low < 8192 ? 32767 - low : -32768 + (low - 8192));
  }
}

// The code of a count, for the seeds. A count between 8192 and 24575 (either sign) has no code
// and gets the nearest one that decode_count reaches.
inline std::uint16_t encode_count(std::int16_t count) {
  int value = count;
  if (value >= -16 && value <= 47) {
    return static_cast<std::uint16_t>(value + 16);
  }
  if (value >= 24576) {
    return static_cast<std::uint16_t>(0xC000 + (32767 - value));
  }
  if (value <= -24577) {
    return static_cast<std::uint16_t>(0xE000 + (value + 32768));
  }
  if (value > 8191) {
    value = 8191;
  }
  if (value < -8192) {
    value = -8192;
  }
  return static_cast<std::uint16_t>(0x8000 + (value + 8192));
}

}  // namespace fuzz_input
