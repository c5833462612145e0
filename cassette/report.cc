#include "cassette/report.h"

#include <array>
#include <bit>
#include <cstring>

#include "cassette/json.h"

namespace cassette {

namespace {

// Report lines are put together in a small local array and put in one piece. No line
// but those with a file name (whose names are put separately) is longer than this.
constexpr std::size_t LINE_SIZE = 96;

char* put_text(char* to, const char* text) {
  std::size_t size = std::strlen(text);
  std::memcpy(to, text, size);
  return to + size;
}

// Decimal digits of `value`, no zeros in front: the counts of the "Fixing" and "Passed" lines.
char* put_decimal(char* to, std::uint64_t value) {
  char digits[20];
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

// A byte's value in decimal, no zeros in front, and the count of its digits in the last char:
// the type, length and checksum of a block object.
constexpr ByteTexts decimal_texts() {
  ByteTexts texts{};
  for (std::size_t value = 0; value < texts.size(); ++value) {
    char* text = texts[value].text;
    std::size_t size = 0;
    if (value >= 100) text[size++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[size++] = static_cast<char>('0' + value / 10 % 10);
    text[size++] = static_cast<char>('0' + value % 10);
    text[3] = static_cast<char>(size);
  }
  return texts;
}
constexpr ByteTexts DECIMAL_TEXTS = decimal_texts();

char* put_byte_decimal(char* to, std::uint8_t value) {
  const ByteText& text = DECIMAL_TEXTS[value];
  std::memcpy(to, text.text, 3);
  return to + text.text[3];
}

void put_local_line(Report& report, const char* line, const char* end) {
  put_line_end(report, line, static_cast<std::size_t>(end - line));
}

void put_name_field(Report& report, const char* label, unsigned value, int digits) {
  char line[LINE_SIZE];
  char* end = put_text(line, label);
  end = put_hex(end, value, digits);
  *end++ = '\n';
  put_local_line(report, line, end);
}

void put_text(Report& report, const char* text) { put_bytes(report.out, text, std::strlen(text)); }

// "Block " and the digits of `number`, put at `to`; returns their end. The whole text array is
// copied, a fixed size the compiler does in a few moves; what follows overwrites the bytes past
// the number, and `to` must have room for the array.
char* put_block_number(char* to, const BlockNumber& number) {
  std::memcpy(to, number.text, sizeof number.text);
  return to + number.size;
}

// A byte as a terminal may be given it: printable ASCII as it is, a backslash as two, every other
// byte as "\x" and two lowercase hexadecimal digits. Puts it at `to` and returns its end.
char* show_byte(char* to, std::uint8_t byte) {
  if (byte < 0x20 || byte >= 0x7F) {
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

// " with L byte leader, G byte block gap" and the line end.
void put_counts_of_run(Report& report, std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  char line[LINE_SIZE];
  char* end = put_text(line, " with ");
  end = put_decimal(end, leader_bytes);
  end = put_text(end, " byte leader, ");
  end = put_decimal(end, gap_bytes);
  end = put_text(end, " byte block gap\n");
  put_local_line(report, line, end);
}

}  // namespace

BlockNumber no_block_yet() {
  BlockNumber number{"Block 000", 9};
  return number;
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

void put_name(Report& report, const char* name, std::size_t size) {
  if (!report.names_shown) {
    put_bytes(report.out, name, size);
    return;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
  while (size > 0) {
    std::size_t length = bytes[0] >= 0x80 ? utf8_character(bytes, size) : 0;
    char shown[4];
    char* end = shown;
    if (length > 0) {
      put_bytes(report.out, bytes, length);
    } else if (bytes[0] >= 0x80) {  // a C1 control or a byte of an ill-formed sequence
      *end++ = '\\';
      *end++ = 'x';
      end = put_hex(end, bytes[0], 2);
      length = 1;
    } else {
      end = show_byte(end, bytes[0]);
      length = 1;
    }
    put_bytes(report.out, shown, static_cast<std::size_t>(end - shown));
    bytes += length;
    size -= length;
  }
}

void put_line_end(Report& report, const char* text, std::size_t size) {
  put_bytes(report.out, text, size);
  if (report.line_at_a_time) {
    flush(report.out);
  }
}

namespace {

// The sink that keeps the start of an image's block objects.
bool append_to_string(void* context, const std::uint8_t* data, std::size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return true;
}

// Puts a line of the JSON face, flushed at once when lines go one at a time.
void end_object(Report& report, const char* text, std::size_t size) {
  put_bytes(*report.objects, text, size);
  if (report.line_at_a_time) {
    flush(*report.objects);
  }
}

// Room for the fields of put_block_fields, with the longest number and offset, and the end of the
// object after them.
constexpr std::size_t BLOCK_FIELDS_SIZE = 160;

// "00" to "99", each pair of digits at twice its value.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10 to the power of each index, 10^0 to 10^19: where each count of decimal digits starts.
constexpr std::array<std::uint64_t, 20> powers_of_ten() {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& each : powers) {
    each = power;
    power *= 10;
  }
  return powers;
}
constexpr std::array<std::uint64_t, 20> POWERS_OF_TEN = powers_of_ten();

// The count of decimal digits of `value`, 1 for 0: from its count of bits (1233 / 4096 is just
// above log10(2)), put right by one look at the table, where a loop would take a step a digit.
std::size_t decimal_digits(std::uint64_t value) {
  std::uint64_t odd = value | 1;  // 0 has a digit, as 1 has
  auto guess = static_cast<std::size_t>(std::bit_width(odd)) * 1233 >> 12;
  return guess + (odd >= POWERS_OF_TEN[guess] ? 1 : 0);
}

// The decimal digits of `value` at `to`, no zeros in front; returns their end. The count is found
// first, so that the digits are written where they stay.
char* put_offset(char* to, std::uint64_t value) {
  char* end = to + decimal_digits(value);
  char* at = end;
  // Four digits a step, split in two pairs by a division of a small number: a quarter of the
  // divisions of the whole offset.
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

// The fields of a block object from its number to "checksum_ok", at `to`, which has room for
// BLOCK_FIELDS_SIZE bytes; returns their end.
char* put_block_fields(char* to, const BlockNumber& number, std::uint64_t offset,
                       const std::uint8_t* at, bool checksum_right) {
  // The number's digits whole, a fixed copy, then the zeros in front of a number below 100 (it
  // is never 0) dropped.
  std::memcpy(to, number.text + BLOCK_DIGITS_AT, sizeof number.text - BLOCK_DIGITS_AT);
  std::size_t size = number.size - BLOCK_DIGITS_AT;
  std::size_t zeros = 0;
  while (zeros + 1 < size && to[zeros] == '0') {
    ++zeros;
  }
  if (zeros > 0) {
    std::memmove(to, to + zeros, size - zeros);
  }
  char* end = put_text(to + size - zeros, ",\"offset\":");
  end = put_offset(end, offset);
  end = put_text(end, ",\"type\":");
  end = put_byte_decimal(end, at[TYPE_AT]);
  end = put_text(end, ",\"length\":");
  end = put_byte_decimal(end, at[LENGTH_AT]);
  end = put_text(end, ",\"checksum\":");
  end = put_byte_decimal(end, at[DATA_AT + at[LENGTH_AT]]);
  // Two calls, not one of a chosen text: each copies a size known at compile time.
  return checksum_right ? put_text(end, ",\"checksum_ok\":true")
                        : put_text(end, ",\"checksum_ok\":false");
}

// The fields a name block adds to its object, after a comma.
void put_name_block_fields(OutputBuffer& out, const NameBlock& name) {
  put_json_text(out, "\"filename\":");
  put_json_string(out, name.file_name, FILE_NAME_SIZE);
  put_json_text(out, ",\"filename_hex\":");
  put_json_hex(out, name.file_name, FILE_NAME_SIZE);
  put_json_text(out, ",\"filetype\":");
  put_json_number(out, name.file_type);
  put_json_text(out, ",\"filetype_name\":");
  if (name.file_type <= 2) {
    put_json_text(out, "\"");
    put_json_text(out, file_type_label(name.file_type));
    put_json_text(out, "\"");
  } else {
    put_json_text(out, "null");
  }
  put_json_text(out, ",\"ascii_flag\":");
  put_json_number(out, name.ascii_flag);
  put_json_text(out, ",\"gap_flag\":");
  put_json_number(out, name.gap_flag);
  put_json_text(out, ",\"start_address\":");
  put_json_number(out, name.start_address);
  put_json_text(out, ",\"load_address\":");
  put_json_number(out, name.load_address);
}

}  // namespace

void report_image(Report& report, const char* name, std::size_t size) {
  if (report.objects == nullptr) {
    return;
  }
  report.image_start.clear();
  std::uint8_t room[256];
  OutputBuffer start = make_output({append_to_string, &report.image_start}, room, sizeof room);
  put_json_text(start, "{");
  put_json_name(start, "image", name, size);
  put_json_text(start, ",\"block\":");
  flush(start);
}

void report_block_object(Report& report, const BlockNumber& number, std::uint64_t offset,
                         const std::uint8_t* at, bool checksum_right, const NameBlock* name) {
  OutputBuffer& out = *report.objects;
  const std::string& start = report.image_start;
  // Mostly the whole object fits in the buffer: put together there, which saves a copy per block.
  std::uint8_t* room = report.line_at_a_time || name != nullptr
                           ? nullptr
                           : room_ahead(out, start.size() + BLOCK_FIELDS_SIZE);
  if (room != nullptr) {
    std::memcpy(room, start.data(), start.size());
    char* line = reinterpret_cast<char*>(room) + start.size();
    char* end = put_block_fields(line, number, offset, at, checksum_right);
    end = put_text(end, "}\n");
    put_in_place(out, static_cast<std::size_t>(end - reinterpret_cast<char*>(room)));
    return;
  }
  put_bytes(out, start.data(), start.size());
  char line[BLOCK_FIELDS_SIZE];
  char* end = put_block_fields(line, number, offset, at, checksum_right);
  if (name != nullptr) {
    *end++ = ',';
    put_bytes(out, line, static_cast<std::size_t>(end - line));
    put_name_block_fields(out, *name);
    end = line;
  }
  end = put_text(end, "}\n");
  end_object(report, line, static_cast<std::size_t>(end - line));
}

void report_fixing(Report& report, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  report_image(report, input_name, std::strlen(input_name));
  if (!report.text) {
    return;
  }
  put_text(report, "Fixing ");
  put_name(report, input_name, std::strlen(input_name));
  put_text(report, " to ");
  put_name(report, output_name, std::strlen(output_name));
  put_counts_of_run(report, leader_bytes, gap_bytes);
}

void report_fixing_in_place(Report& report, const char* name, std::uint16_t leader_bytes,
                            std::uint16_t gap_bytes) {
  report_image(report, name, std::strlen(name));
  if (!report.text) {
    return;
  }
  put_text(report, "Fixing ");
  put_name(report, name, std::strlen(name));
  put_text(report, " in place");
  put_counts_of_run(report, leader_bytes, gap_bytes);
}

void report_block(Report& report, const BlockNumber& number, std::uint8_t type,
                  std::uint8_t length) {
  // One line for every block of the image: put together in the report buffer itself when it has
  // room, which saves a copy per block (bench/README.md gives the measurement).
  std::uint8_t* room = report.line_at_a_time ? nullptr : room_ahead(report.out, LINE_SIZE);
  char local[LINE_SIZE];
  char* line = room != nullptr ? reinterpret_cast<char*>(room) : local;
  char* end = put_block_number(line, number);
  end = put_text(end, ": Type ");
  std::memcpy(end, TYPE_TEXTS[type].text, TYPE_TEXT_SIZE);
  end = put_text(end + TYPE_TEXT_SIZE, " Length ");
  std::memcpy(end, LENGTH_TEXTS[length].text, LENGTH_TEXT_SIZE);
  end += LENGTH_TEXT_SIZE;
  if (room != nullptr) {
    put_in_place(report.out, static_cast<std::size_t>(end - line));
  } else {
    put_local_line(report, line, end);
  }
}

void report_checksum_failure(Report& report, const BlockNumber& number) {
  char line[LINE_SIZE];
  char* end = put_block_number(line, number);
  end = put_text(end, ": Fails checksum\n");
  put_local_line(report, line, end);
}

void report_name_block(Report& report, const NameBlock& name) {
  char line[LINE_SIZE];
  char* end = put_text(line, "\tFilename: \"");
  if (report.names_shown) {
    for (std::uint8_t byte : name.file_name) {
      end = show_byte(end, byte);
    }
  } else {
    std::memcpy(end, name.file_name, FILE_NAME_SIZE);
    end += FILE_NAME_SIZE;
  }
  end = put_text(end, "\"\n");
  put_local_line(report, line, end);

  end = put_text(line, "\tFiletype: ");
  end = put_text(end, file_type_label(name.file_type));
  *end++ = '\n';
  put_local_line(report, line, end);

  put_name_field(report, "\tAscii flag: ", name.ascii_flag, 2);
  put_name_field(report, "\tGap flag  : ", name.gap_flag, 2);
  put_name_field(report, "\tStart Addr: ", name.start_address, 4);
  put_name_field(report, "\tLoad Addr : ", name.load_address, 4);
}

void report_testing(Report& report, const char* name) {
  report_image(report, name, std::strlen(name));
  if (!report.text) {
    return;
  }
  put_text(report, "Testing ");
  put_name(report, name, std::strlen(name));
  put_line_end(report, "\n", 1);
}

}  // namespace cassette
