// The cassette image format: byte values, the layout of one block, the checksum rule and the
// fields of a file's name block. Everything that reads or writes an image takes the layout from
// here: the pass, the report, the test image builders, the benchmark generator and the fuzz
// corpus.
//
// A block on tape, one byte per field, nothing between them:
//   sync (0x3C) | type | length | `length` data bytes | checksum
// Outside blocks stand runs of the leader byte; a reader skips whatever it finds there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cassette {

// Leader, gap and trailer byte; carries no data. Written between blocks.
inline constexpr std::uint8_t LEADER_BYTE = 0x55;
// First byte of every block; between blocks, the only byte a reader looks for.
inline constexpr std::uint8_t SYNC_BYTE = 0x3C;
// Block type of a name block, the block that opens a file and gives its name and addresses.
inline constexpr std::uint8_t NAME_BLOCK_TYPE = 0x00;
// Block type of an end block, the last block of a file.
inline constexpr std::uint8_t END_BLOCK_TYPE = 0xFF;
// Room for the data of one block: a length byte counts at most 255 data bytes.
inline constexpr std::size_t BLOCK_BUFFER_SIZE = 256;

// Where each field of a block stands, counted from its sync byte. The checksum follows the data,
// at DATA_AT + length.
inline constexpr std::size_t SYNC_AT = 0;
inline constexpr std::size_t TYPE_AT = 1;
inline constexpr std::size_t LENGTH_AT = 2;
inline constexpr std::size_t DATA_AT = 3;
// Bytes of a block on file besides its data: sync, type, length and checksum.
inline constexpr std::size_t BLOCK_OVERHEAD = DATA_AT + 1;

// Where each field of a name block stands in the block's data. The addresses are two bytes,
// high byte first.
inline constexpr std::size_t FILE_NAME_AT = 0;
inline constexpr std::size_t FILE_NAME_SIZE = 8;
inline constexpr std::size_t FILE_TYPE_AT = 8;
inline constexpr std::size_t ASCII_FLAG_AT = 9;
inline constexpr std::size_t GAP_FLAG_AT = 10;
inline constexpr std::size_t START_ADDRESS_AT = 11;
inline constexpr std::size_t LOAD_ADDRESS_AT = 13;
// Data bytes a name block needs to hold all its fields.
inline constexpr std::size_t NAME_BLOCK_SIZE = 15;

// One block as read from an image. `data` holds the block's bytes at positions 0 to length - 1;
// the positions past them are not part of the block and may hold anything.
struct CassetteBlock {
  std::uint8_t type;
  std::uint8_t length;
  std::uint8_t data[BLOCK_BUFFER_SIZE];
};

// The fields of a name block (type NAME_BLOCK_TYPE), decoded from fixed positions of its data.
struct NameBlock {
  std::uint8_t file_name[FILE_NAME_SIZE];  // as stored: no terminator, any byte values
  std::uint8_t file_type;                  // see file_type_label
  std::uint8_t ascii_flag;
  std::uint8_t gap_flag;
  std::uint16_t start_address;
  std::uint16_t load_address;
};

// The sum of `count` bytes, modulo 256. Summed in a byte, which wraps just as the checksum does
// and lets the compiler add 16 bytes at a time.
inline std::uint8_t byte_sum(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum = static_cast<std::uint8_t>(sum + bytes[i]);
  }
  return sum;
}

// The checksum of the block whose sync byte is at `block`, as it stands in an image: its type
// byte, its length byte and the `length` data bytes after it, summed modulo 256. The pass checks
// the same rule in a fused form that also copies the bytes (see write_block).
inline std::uint8_t block_checksum(const std::uint8_t* block) {
  return static_cast<std::uint8_t>(block[TYPE_AT] +
                                   byte_sum(block + LENGTH_AT, block[LENGTH_AT] + 1u));
}

// Decodes the name-block fields from `block.data`. A field position at or past `block.length`
// reads as zero, so a short name block never shows bytes that are not its own.
NameBlock decode_name_block(const CassetteBlock& block);

// The label of a file type code: "BASIC", "DATA", "BINARY", or "UNKNOWN" for codes 3 to 255.
const char* file_type_label(std::uint8_t file_type);

}  // namespace cassette
