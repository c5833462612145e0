#include "cassette/block_objects.h"

#include <array>
#include <cstring>

#include "cassette/json.h"
#include "cassette/text.h"

namespace cassette {

namespace {

// A byte's value in decimal, no zeros in front, and the count of its digits, made at compile
// time: the type, length and checksum of every block object are taken whole from the table,
// which costs less than working them out digit by digit.
struct ByteDecimal {
  char digits[3];
  char size;
};
constexpr std::array<ByteDecimal, 256> decimal_texts() {
  std::array<ByteDecimal, 256> texts{};
  for (std::size_t value = 0; value < texts.size(); ++value) {
    char* text = texts[value].digits;
    std::size_t size = 0;
    if (value >= 100) text[size++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[size++] = static_cast<char>('0' + value / 10 % 10);
    text[size++] = static_cast<char>('0' + value % 10);
    texts[value].size = static_cast<char>(size);
  }
  return texts;
}
constexpr std::array<ByteDecimal, 256> DECIMAL_TEXTS = decimal_texts();

char* put_byte_decimal(char* to, std::uint8_t value) {
  const ByteDecimal& text = DECIMAL_TEXTS[value];
  std::memcpy(to, text.digits, 3);
  return to + text.size;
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
// The most bytes the fields a name block adds can take: the comma and the keys, the eight bytes of
// its file name escaped (each at most six bytes) and in hexadecimal, five numbers and the name of
// its file type.
constexpr std::size_t NAME_FIELDS_SIZE = 256;
// The most bytes the start of every object of an image takes besides its name: the keys, the
// quotes and the punctuation around "image", "image_hex" and "block".
constexpr std::size_t IMAGE_START_SIZE = 64;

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
  end = put_decimal(end, offset);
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

void report_block_object(Report& report, const BlockNumber& number, std::uint64_t offset,
                         const std::uint8_t* at, bool checksum_right, const NameBlock* name) {
  OutputBuffer& out = *report.objects;
  const std::string& start = report.image_start;
  // Usually the whole object fits in the buffer: built there, which saves a copy per block.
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

std::uint64_t most_report_bytes(std::size_t name_size, std::uint64_t image_size, bool objects) {
  std::uint64_t blocks = image_size / BLOCK_OVERHEAD + 1;  // a block takes at least its overhead
  // An object's start holds the name escaped (at most six bytes a byte) and in hexadecimal.
  std::uint64_t object = IMAGE_START_SIZE + static_cast<std::uint64_t>(name_size) * 8 +
                         BLOCK_FIELDS_SIZE + NAME_FIELDS_SIZE;
  return most_text_report_bytes(name_size, blocks) + (objects ? blocks * object : 0);
}

}  // namespace cassette
