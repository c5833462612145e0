#include "cassette/report.h"

#include <cstring>

namespace cassette {

namespace {

// Report lines are put together in a small local array and handed over in one piece. No line
// but the "Fixing" line (whose names are put separately) is longer than this.
constexpr std::size_t LINE_SIZE = 64;

char* put_text(char* to, const char* text) {
  std::size_t size = std::strlen(text);
  std::memcpy(to, text, size);
  return to + size;
}

// The two decimal digits of 0 to 99, for each number in turn.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of `value`, at least `min_digits` of them, zeros in front. Runs for every
// block, so the digits go two at a time from a table, from the last pair back.
char* put_decimal(char* to, std::uint64_t value, int min_digits) {
  int count = 1;
  for (std::uint64_t limit = 10; count < 20 && value >= limit; limit *= 10) {
    ++count;
  }
  char* end = to + (count > min_digits ? count : min_digits);
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, DIGIT_PAIRS + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, DIGIT_PAIRS + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  while (at > to) {
    *--at = '0';
  }
  return end;
}

// Exactly three decimal digits of `value`, which is below 1000: a block length, on every line.
char* put_three_digits(char* to, std::size_t value) {
  *to = static_cast<char>('0' + value / 100);
  std::memcpy(to + 1, DIGIT_PAIRS + 2 * (value % 100), 2);
  return to + 3;
}

// Exactly `digits` lowercase hexadecimal digits of `value`.
char* put_hex(char* to, unsigned value, int digits) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *to++ = HEX_DIGITS[(value >> shift) & 0xF];
  }
  return to;
}

void put_local_line(OutputBuffer& out, const char* line, const char* end) {
  put_line(out, line, static_cast<std::size_t>(end - line));
}

void put_name_field(OutputBuffer& out, const char* label, unsigned value, int digits) {
  char line[LINE_SIZE];
  char* end = put_text(line, label);
  end = put_hex(end, value, digits);
  *end++ = '\n';
  put_local_line(out, line, end);
}

// The "Block" line, put together at `to`; returns its end.
char* block_line(char* to, std::uint64_t block_number, const CassetteBlock& block) {
  char* end = put_text(to, "Block ");
  end = put_decimal(end, block_number, 3);
  end = put_text(end, ": Type ");
  end = put_hex(end, block.type, 2);
  end = put_text(end, " Length ");
  end = put_three_digits(end, block.length);
  *end++ = '\n';
  return end;
}

}  // namespace

void report_fixing(OutputBuffer& out, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  put_bytes(out, "Fixing ", 7);
  put_bytes(out, input_name, std::strlen(input_name));
  put_bytes(out, " to ", 4);
  put_bytes(out, output_name, std::strlen(output_name));
  char line[LINE_SIZE];
  char* end = put_text(line, " with ");
  end = put_decimal(end, leader_bytes, 1);
  end = put_text(end, " byte leader, ");
  end = put_decimal(end, gap_bytes, 1);
  end = put_text(end, " byte block gap\n");
  put_local_line(out, line, end);
}

void report_block(OutputBuffer& out, std::uint64_t block_number, const CassetteBlock& block) {
  // One line for every block of the image: put together in the report buffer itself when it
  // has room, which saves a copy.
  char* room = line_room(out, LINE_SIZE);
  if (room != nullptr) {
    end_line_in_place(out, block_line(room, block_number, block));
    return;
  }
  char line[LINE_SIZE];
  put_local_line(out, line, block_line(line, block_number, block));
}

void report_checksum_failure(OutputBuffer& out, std::uint64_t block_number) {
  char line[LINE_SIZE];
  char* end = put_text(line, "Block ");
  end = put_decimal(end, block_number, 3);
  end = put_text(end, ": Fails checksum\n");
  put_local_line(out, line, end);
}

void report_name_block(OutputBuffer& out, const NameBlock& name) {
  char line[LINE_SIZE];
  char* end = put_text(line, "\tFilename: \"");
  std::memcpy(end, name.file_name, FILE_NAME_SIZE);
  end += FILE_NAME_SIZE;
  end = put_text(end, "\"\n");
  put_local_line(out, line, end);

  end = put_text(line, "\tFiletype: ");
  end = put_text(end, file_type_label(name.file_type));
  *end++ = '\n';
  put_local_line(out, line, end);

  put_name_field(out, "\tAscii flag: ", name.ascii_flag, 2);
  put_name_field(out, "\tGap flag  : ", name.gap_flag, 2);
  put_name_field(out, "\tStart Addr: ", name.start_address, 4);
  put_name_field(out, "\tLoad Addr : ", name.load_address, 4);
}

}  // namespace cassette
