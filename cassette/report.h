// The lines of what a pass meets: the "Fixing" and "Testing" lines that open a run, the block
// lines, checksum failures and name-block lines. Each line is put whole into a Report. The same
// events make the report's JSON face: an object a line for each block (block_objects.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cassette/byte_stream.h"
#include "cassette/format.h"

namespace cassette {

// The report's buffer and how its reader takes it: on a terminal, a person watches, and both
// flags are set. A report has a text face, a JSON face, or both: `objects` may be another buffer,
// or `out` itself when the text face is off.
struct Report {
  OutputBuffer out;
  bool line_at_a_time;              // each line is flushed as it ends
  bool names_shown;                 // names are shown as put_name shows them on a terminal
  bool text = true;                 // the text lines go into `out`
  OutputBuffer* objects = nullptr;  // the JSON face: an object for each block, or nullptr
  // The block objects still to be written, counted down by each: once it is 0 the JSON face
  // leaves out the objects of the blocks after, for a reader that shows only the first.
  std::uint64_t block_objects = UINT64_MAX;
  // Past those first objects, the objects of the blocks whose checksum fails are still written:
  // for a reader that lists every failing block beside the first few.
  bool failing_objects = false;
  // The pass counts the bytes it skips that are not leader (PassTally::skipped_bytes), for a
  // closing object that says them: the JSON face, with block objects or without.
  bool counts_skipped = false;
  // While an image is reported: the start of each of its block objects, the name escaped once
  // (see report_image).
  std::string image_start = {};
};

// The number of the current block as the report prints it, "Block " and at least three decimal
// digits. It is counted up in its text, so that no line has to convert a binary count
// (bench/README.md gives what that saves).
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

// Puts a file name into the report: where names are shown, read as UTF-8, each well-formed
// character that is no control whole (the controls of the text's direction are controls too), a
// backslash as two, every other byte as "\x" and two lowercase hexadecimal digits; elsewhere
// every byte as it is.
void put_name(Report& report, const char* name, std::size_t size);

// Puts `size` bytes of text that end a line (the last is '\n'), and flushes the line at once
// when lines go one at a time.
void put_line_end(Report& report, const char* text, std::size_t size);

// Starts the report of the image `name`: its block objects name it.
void report_image(Report& report, const char* name, std::size_t size);

// "Fixing IN to OUT with L byte leader, G byte block gap": the names as put_name shows them, the
// counts as the number of bytes each run really writes.
void report_fixing(Report& report, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes);

// "Block NNN: Type TT Length LLL", the number with at least three digits.
void report_block(Report& report, const BlockNumber& number, std::uint8_t type,
                  std::uint8_t length);

// "Block NNN: Fails checksum".
void report_checksum_failure(Report& report, const BlockNumber& number);

// The six detail lines of a name block: file name, file type, flags and addresses. Where names are
// shown, every byte of the file name that is not printable ASCII is shown as "\x" and two digits:
// the tape's bytes are in its machine's own character set, not in UTF-8.
void report_name_block(Report& report, const NameBlock& name);

// "Fixing NAME in place with L byte leader, G byte block gap", the line that opens the fix of one
// image where it stands.
void report_fixing_in_place(Report& report, const char* name, std::uint16_t leader_bytes,
                            std::uint16_t gap_bytes);

// "Testing NAME", the line that opens the test of one image.
void report_testing(Report& report, const char* name);

// The most bytes of text lines the report of an image whose name has `name_size` bytes can take
// when it has `blocks` blocks: its opening line and, for every block, its line, a checksum failure
// and the lines of a name block, each with the widest block number.
std::uint64_t most_text_report_bytes(std::size_t name_size, std::uint64_t blocks);

}  // namespace cassette
