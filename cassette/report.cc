#include "cassette/report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "cassette/direction_controls.h"
#include "cassette/json.h"
#include "cassette/text.h"

namespace cassette {

namespace {

// Report lines are put together in a small local array and put in one piece. No line
// but those with a file name (whose names are put separately) is longer than this.
constexpr std::size_t LINE_SIZE = 96;
// The lines a name block adds, each at most LINE_SIZE bytes.
constexpr std::size_t NAME_BLOCK_LINES = 6;

// The words of the lines of every block, after the block's number.
constexpr char TYPE_WORD[] = ": Type ";
constexpr char LENGTH_WORD[] = " Length ";
constexpr char FAILS_CHECKSUM[] = ": Fails checksum\n";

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

// Puts fixed text into the report.
void put_words(Report& report, const char* text) { put_bytes(report.out, text, std::strlen(text)); }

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

// The code point of the well-formed UTF-8 character of `length` bytes, 2 to 4, at `text`: the
// lead byte keeps the bits below its count of ones, each byte after it six.
char32_t code_point(const std::uint8_t* text, std::size_t length) {
  char32_t point = text[0] & (0x7Fu >> length);
  for (std::size_t at = 1; at < length; ++at) {
    point = (point << 6) | (text[at] & 0x3Fu);
  }
  return point;
}

// Whether the well-formed character of `length` bytes, 2 to 4, at `text` sets the direction of
// the text after it (DIRECTION_CONTROLS). Shown as a C1 control is, so that a name cannot make
// the rest of its line read backwards.
bool sets_direction(const std::uint8_t* text, std::size_t length) {
  char32_t point = code_point(text, length);
  // std::any_of over iterators: the page's compiler has no std::ranges::any_of.
  return std::any_of(
      std::begin(DIRECTION_CONTROLS), std::end(DIRECTION_CONTROLS),
      [point](CodePointRange range) { return point >= range.first && point <= range.last; });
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
    if (length > 0 && !sets_direction(bytes, length)) {
      put_bytes(report.out, bytes, length);
    } else if (bytes[0] >= 0x80) {  // a control, or a byte of an ill-formed sequence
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

void report_fixing(Report& report, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  report_image(report, input_name, std::strlen(input_name));
  if (!report.text) {
    return;
  }
  put_words(report, "Fixing ");
  put_name(report, input_name, std::strlen(input_name));
  put_words(report, " to ");
  put_name(report, output_name, std::strlen(output_name));
  put_counts_of_run(report, leader_bytes, gap_bytes);
}

void report_fixing_in_place(Report& report, const char* name, std::uint16_t leader_bytes,
                            std::uint16_t gap_bytes) {
  report_image(report, name, std::strlen(name));
  if (!report.text) {
    return;
  }
  put_words(report, "Fixing ");
  put_name(report, name, std::strlen(name));
  put_words(report, " in place");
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
  end = put_text(end, TYPE_WORD);
  std::memcpy(end, TYPE_TEXTS[type].text, TYPE_TEXT_SIZE);
  end = put_text(end + TYPE_TEXT_SIZE, LENGTH_WORD);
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
  end = put_text(end, FAILS_CHECKSUM);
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
  put_words(report, "Testing ");
  put_name(report, name, std::strlen(name));
  put_line_end(report, "\n", 1);
}

std::uint64_t most_text_report_bytes(std::size_t name_size, std::uint64_t blocks) {
  // The opening line: its words before and after the name and its counts, each part at most
  // LINE_SIZE bytes, and the name shown at most four bytes a byte ("\x" and two digits).
  std::uint64_t opening = 2 * LINE_SIZE + static_cast<std::uint64_t>(name_size) * 4;
  std::uint64_t number = std::max<std::uint64_t>(3, decimal_digits(blocks)) + BLOCK_DIGITS_AT;
  std::uint64_t block_line =
      number + sizeof TYPE_WORD - 1 + TYPE_TEXT_SIZE + sizeof LENGTH_WORD - 1 + LENGTH_TEXT_SIZE;
  std::uint64_t checksum_line = number + sizeof FAILS_CHECKSUM - 1;
  return opening + blocks * (block_line + checksum_line + NAME_BLOCK_LINES * LINE_SIZE);
}

}  // namespace cassette
