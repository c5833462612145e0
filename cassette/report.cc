#include "cassette/report.h"

#include <array>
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

// Decimal digits of `value`, no zeros in front: the two counts of the "Fixing" line.
char* put_decimal(char* to, unsigned value) {
  char digits[10];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  auto size = static_cast<std::size_t>(digits + sizeof digits - at);
  std::memcpy(to, at, size);
  return to + size;
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Exactly `digits` lowercase hexadecimal digits of `value`.
char* put_hex(char* to, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *to++ = HEX_DIGITS[(value >> shift) & 0xF];
  }
  return to;
}

// The text of each byte value for one field of the "Block" line, made at compile time: taken
// whole from a table for every block, which costs less than working it out digit by digit.
struct ByteText {
  char text[4];
};
using ByteTexts = std::array<ByteText, 256>;

// A type as two lowercase hexadecimal digits.
constexpr ByteTexts type_texts() {
  ByteTexts texts{};
  for (std::size_t value = 0; value < texts.size(); ++value) {
    texts[value] = {{HEX_DIGITS[value >> 4], HEX_DIGITS[value & 0xF]}};
  }
  return texts;
}
constexpr ByteTexts TYPE_TEXTS = type_texts();
constexpr std::size_t TYPE_TEXT_SIZE = 2;

// A length as three decimal digits, with the '\n' that ends the line.
constexpr ByteTexts length_texts() {
  ByteTexts texts{};
  for (std::size_t value = 0; value < texts.size(); ++value) {
    texts[value] = {{static_cast<char>('0' + value / 100), static_cast<char>('0' + value / 10 % 10),
                     static_cast<char>('0' + value % 10), '\n'}};
  }
  return texts;
}
constexpr ByteTexts LENGTH_TEXTS = length_texts();
constexpr std::size_t LENGTH_TEXT_SIZE = 4;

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

// "Block " and the digits of `number`, put at `to`; returns their end. The whole text array is
// copied, a fixed size the compiler does in a few moves; what follows overwrites the bytes past
// the number, and `to` must have room for the array.
char* put_block_number(char* to, const BlockNumber& number) {
  std::memcpy(to, number.text, sizeof number.text);
  return to + number.size;
}

// The "Block" line, put together at `to` (room for LINE_SIZE bytes); returns its end.
char* block_line(char* to, const BlockNumber& number, const CassetteBlock& block) {
  char* end = put_block_number(to, number);
  end = put_text(end, ": Type ");
  std::memcpy(end, TYPE_TEXTS[block.type].text, TYPE_TEXT_SIZE);
  end = put_text(end + TYPE_TEXT_SIZE, " Length ");
  std::memcpy(end, LENGTH_TEXTS[block.length].text, LENGTH_TEXT_SIZE);
  return end + LENGTH_TEXT_SIZE;
}

}  // namespace

BlockNumber no_block_yet() {
  BlockNumber number{"Block 000", 9};
  return number;
}

char* show_byte(char* to, std::uint8_t byte) {
  if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
    *to++ = '\\';
    *to++ = 'x';
    return put_hex(to, byte, 2);
  }
  if (byte == '\\') {
    *to++ = '\\';
  }
  *to++ = static_cast<char>(byte);
  return to;
}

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

std::size_t show_piece(char* to, const char* name, std::size_t size, bool whole_characters,
                       char*& end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
  std::size_t length = whole_characters ? utf8_character(bytes, size) : 0;
  if (length > 0) {
    std::memcpy(to, name, length);
    end = to + length;
    return length;
  }
  end = show_byte(to, bytes[0]);
  return 1;
}

void put_shown(OutputBuffer& out, const char* name, std::size_t size) {
  if (!out.escape_controls) {
    put_bytes(out, name, size);
    return;
  }
  while (size > 0) {
    char shown[SHOWN_PIECE_SIZE];
    char* end = shown;
    std::size_t taken = show_piece(shown, name, size, out.whole_characters, end);
    put_bytes(out, shown, static_cast<std::size_t>(end - shown));
    name += taken;
    size -= taken;
  }
}

std::uint64_t block_count(const BlockNumber& number) {
  std::uint64_t count = 0;
  for (std::size_t at = BLOCK_DIGITS_AT; at < number.size; ++at) {
    count = count * 10 + static_cast<std::uint64_t>(number.text[at] - '0');
  }
  return count;
}

void report_fixing(OutputBuffer& out, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  put_bytes(out, "Fixing ", 7);
  put_shown(out, input_name, std::strlen(input_name));
  put_bytes(out, " to ", 4);
  put_shown(out, output_name, std::strlen(output_name));
  char line[LINE_SIZE];
  char* end = put_text(line, " with ");
  end = put_decimal(end, leader_bytes);
  end = put_text(end, " byte leader, ");
  end = put_decimal(end, gap_bytes);
  end = put_text(end, " byte block gap\n");
  put_local_line(out, line, end);
}

void report_block(OutputBuffer& out, const BlockNumber& number, const CassetteBlock& block) {
  // One line for every block of the image: put together in the report buffer itself when it
  // has room, which saves a copy: 3 to 5% of the tool's time on the benchmark image with the
  // report to /dev/null (10 ms of a 88 ms pass), under 2% with it to a file.
  char* room = line_room(out, LINE_SIZE);
  if (room != nullptr) {
    end_line_in_place(out, block_line(room, number, block));
    return;
  }
  char line[LINE_SIZE];
  put_local_line(out, line, block_line(line, number, block));
}

void report_checksum_failure(OutputBuffer& out, const BlockNumber& number) {
  char line[LINE_SIZE];
  char* end = put_block_number(line, number);
  end = put_text(end, ": Fails checksum\n");
  put_local_line(out, line, end);
}

void report_name_block(OutputBuffer& out, const NameBlock& name) {
  char line[LINE_SIZE];
  char* end = put_text(line, "\tFilename: \"");
  if (out.escape_controls) {
    for (std::uint8_t byte : name.file_name) {
      end = show_byte(end, byte);
    }
  } else {
    std::memcpy(end, name.file_name, FILE_NAME_SIZE);
    end += FILE_NAME_SIZE;
  }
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
