// Small helpers that make cassette images in memory, named after the parts of the format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cassette/format.h"

namespace testing_images {

using Bytes = std::vector<std::uint8_t>;

// The block's checksum computed here, independently of the library: type + length + data.
inline std::uint8_t checksum_of(std::uint8_t type, const Bytes& data) {
  unsigned sum = type + static_cast<unsigned>(data.size());
  for (std::uint8_t byte : data) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

// A whole block: sync, type, length, data and the right checksum. `data` holds at most 255 bytes.
inline Bytes block(std::uint8_t type, const Bytes& data) {
  Bytes out(data.size() + cassette::BLOCK_OVERHEAD);
  out[cassette::SYNC_AT] = cassette::SYNC_BYTE;
  out[cassette::TYPE_AT] = type;
  out[cassette::LENGTH_AT] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), out.begin() + cassette::DATA_AT);
  out.back() = checksum_of(type, data);
  return out;
}

// The same block with a stored checksum of its own choosing.
inline Bytes block_with_checksum(std::uint8_t type, const Bytes& data, std::uint8_t checksum) {
  Bytes out = block(type, data);
  out.back() = checksum;
  return out;
}

// The 15 data bytes of a name block: an 8-byte name (padded with blanks), type, flags, addresses.
inline Bytes name_data(const std::string& name, std::uint8_t file_type, std::uint16_t start,
                       std::uint16_t load, std::uint8_t ascii_flag = 0, std::uint8_t gap_flag = 0) {
  using namespace cassette;
  Bytes out(NAME_BLOCK_SIZE);
  for (std::size_t i = 0; i < FILE_NAME_SIZE; ++i)
    out[FILE_NAME_AT + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
  out[FILE_TYPE_AT] = file_type;
  out[ASCII_FLAG_AT] = ascii_flag;
  out[GAP_FLAG_AT] = gap_flag;
  out[START_ADDRESS_AT] = static_cast<std::uint8_t>(start >> 8);
  out[START_ADDRESS_AT + 1] = static_cast<std::uint8_t>(start);
  out[LOAD_ADDRESS_AT] = static_cast<std::uint8_t>(load >> 8);
  out[LOAD_ADDRESS_AT + 1] = static_cast<std::uint8_t>(load);
  return out;
}

// `count` copies of `byte`.
inline Bytes run(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }
inline Bytes leader(std::size_t count) { return run(cassette::LEADER_BYTE, count); }

// The pieces one after the other.
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `piece` `times` times over.
inline Bytes repeat(const Bytes& piece, std::size_t times) {
  Bytes out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// The first `length` bytes of `image`.
inline Bytes cut(const Bytes& image, std::size_t length) {
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
}

// A small, well-formed file: a name block, three data blocks of different lengths and an end
// block of type 0xFF, each behind a short leader, with some noise between them.
inline Bytes demo_file() {
  Bytes data_block(255);
  for (std::size_t i = 0; i < data_block.size(); ++i)
    data_block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return join({leader(16), block(cassette::NAME_BLOCK_TYPE, name_data("DEMO", 2, 0x0E1F, 0x0E00)),
               leader(4), block(0x01, data_block), leader(2), Bytes{0x00, 0xAA},
               block(0x01, {0x3C, 0x3C, 0x55}), block(0x01, {}), leader(3), block(0xFF, {})});
}

}  // namespace testing_images
