// The lines of the report the pass prints while it works, each one put whole into `out`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/format.h"

namespace cassette {

// The number of the current block as the report prints it, "Block " and at least three decimal
// digits. It is counted up in its text, so that no line has to convert a binary count: measured
// on the benchmark image, that saves 6 to 7% of the tool's time (16 ms of a 88 ms pass).
struct BlockNumber {
  // Room for "Block " and 26 digits, far more than any image can count; lines copy it whole.
  char text[32];
  std::size_t size;  // of "Block " and the digits; the bytes past them are not part of it
};

// Where the digits start in BlockNumber::text, after "Block ".
inline constexpr std::size_t BLOCK_DIGITS_AT = 6;

// "Block 000", the number before the first block.
BlockNumber no_block_yet();

// Counts `number` up by one, in its text.
inline void count_block(BlockNumber& number) {
  std::size_t at = number.size;
  while (at > BLOCK_DIGITS_AT && number.text[at - 1] == '9') {
    number.text[--at] = '0';
  }
  if (at > BLOCK_DIGITS_AT) {
    ++number.text[at - 1];
    return;
  }
  // All nines, now all zeros: one digit more, a 1 in front. The guard is never hit in practice
  // (it would take 10^26 blocks) but keeps the text inside its array whatever happens.
  if (number.size < sizeof number.text) {
    number.text[BLOCK_DIGITS_AT] = '1';
    number.text[number.size++] = '0';
  }
}

// The longest text show_byte makes of one byte.
inline constexpr std::size_t SHOWN_BYTE_SIZE = 4;

// A byte of a name as a terminal may be given it: a byte that could drive the terminal (0x00 to
// 0x1F and 0x7F to 0x9F) as "\x" and two lowercase hexadecimal digits, a backslash as two, every
// other byte as it is. Puts it at `to` and returns its end.
char* show_byte(char* to, std::uint8_t byte);

// The bytes of a well-formed UTF-8 sequence at the start of `text` (`size` bytes) that stands for
// a character other than a control (U+00A0 and above), or 0.
std::size_t utf8_character(const std::uint8_t* text, std::size_t size);

// Shows the start of a file name (`size` bytes, at least one) at `to` as a terminal may be given
// it: with `whole_characters`, a character that utf8_character finds is put whole; else one byte,
// as show_byte shows it. Returns how many bytes of `name` it took; `end` is set past what it put,
// at most SHOWN_PIECE_SIZE bytes from `to`.
inline constexpr std::size_t SHOWN_PIECE_SIZE = 4;
std::size_t show_piece(char* to, const char* name, std::size_t size, bool whole_characters,
                       char*& end);

// Puts a file name into `out`: shown as show_piece says when `out.escape_controls` is set, else
// as it is.
void put_shown(OutputBuffer& out, const char* name, std::size_t size);

// The number `number` stands for.
std::uint64_t block_count(const BlockNumber& number);

// "Fixing IN to OUT with L byte leader, G byte block gap": the names as given, the counts as
// the number of bytes each run really writes.
void report_fixing(OutputBuffer& out, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes);

// "Block NNN: Type TT Length LLL", the number with at least three digits.
void report_block(OutputBuffer& out, const BlockNumber& number, const CassetteBlock& block);

// "Block NNN: Fails checksum".
void report_checksum_failure(OutputBuffer& out, const BlockNumber& number);

// The six detail lines of a name block: file name, file type, flags and addresses.
void report_name_block(OutputBuffer& out, const NameBlock& name);

}  // namespace cassette
