/*
 * Decodes a name block field by field through one bounds-checked byte reader, and maps file type
 * codes to labels.
 */
#include "cassette/format.h"

namespace cassette {

namespace {

std::uint8_t byte_at(const CassetteBlock& block, std::size_t position) {
  return position < block.length ? block.data[position] : 0;
}

// The high byte comes first: 0x12 then 0x34 gives 0x1234. When the block ends between the two, the
// high byte is kept and the low byte reads as 0.
std::uint16_t address_at(const CassetteBlock& block, std::size_t position) {
  return static_cast<std::uint16_t>(byte_at(block, position) << 8 | byte_at(block, position + 1));
}

}  // namespace

NameBlock decode_name_block(const CassetteBlock& block) {
  NameBlock name{};
  for (std::size_t i = 0; i < FILE_NAME_SIZE; ++i) {
    name.file_name[i] = byte_at(block, FILE_NAME_AT + i);
  }
  name.file_type = byte_at(block, FILE_TYPE_AT);
  name.ascii_flag = byte_at(block, ASCII_FLAG_AT);
  name.gap_flag = byte_at(block, GAP_FLAG_AT);
  name.start_address = address_at(block, START_ADDRESS_AT);
  name.load_address = address_at(block, LOAD_ADDRESS_AT);
  return name;
}

const char* file_type_label(std::uint8_t file_type) {
  switch (file_type) {
    case 0: return "BASIC";
    case 1: return "DATA";
    case 2: return "BINARY";
    default: return "UNKNOWN";
  }
}

}  // namespace cassette
