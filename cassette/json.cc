/*
 * Writes single JSON values and keys into an output buffer; commas between members and the braces
 * are the caller's. Text may hold any bytes: put_json_characters turns them into valid JSON
 * characters and returns whether it had to replace some, and put_json_name uses that answer to add
 * the exact bytes in hex.
 */
#include "cassette/json.h"

#include <algorithm>
#include <cstring>

#include "cassette/text.h"

namespace cassette {

namespace {

// Bytes of a string escaped in one piece: each takes at most six ("\u00XX") once escaped.
constexpr std::size_t CHUNK = 64;
constexpr std::size_t MOST_ESCAPED = 6;

char* put_escape(char* to, unsigned value) {
  std::memcpy(to, "\\u00", 4);
  return put_hex(to + 4, value, 2);
}

}  // namespace

bool put_json_string(OutputBuffer& out, const std::uint8_t* text, std::size_t size) {
  put_bytes(out, "\"", 1);
  bool exact = put_json_characters(out, text, size);
  put_bytes(out, "\"", 1);
  return exact;
}

bool put_json_characters(OutputBuffer& out, const std::uint8_t* text, std::size_t size) {
  bool exact = true;
  // `taken` counts input bytes and may pass CHUNK when a longer character starts at 63. The piece
  // still holds it: 63 controls fill 378 bytes, and the last character adds at most 6, which makes
  // 384.
  char piece[CHUNK * MOST_ESCAPED];
  while (size > 0) {
    char* to = piece;
    // At most CHUNK characters, each taking at most MOST_ESCAPED bytes of the piece.
    for (std::size_t taken = 0; taken < CHUNK && size > 0;) {
      std::uint8_t byte = text[0];
      std::size_t length = 1;
      if (byte == '"' || byte == '\\') {
        *to++ = '\\';
        *to++ = static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7F) {
        to = put_escape(to, byte);
      } else if (byte < 0x80) {
        *to++ = static_cast<char>(byte);
      } else if (size >= 2 && byte == 0xC2 && text[1] >= 0x80 && text[1] <= 0x9F) {
        to = put_escape(to, text[1]);  // a C1 control, kept as its code point
        length = 2;
      } else if ((length = utf8_character(text, size)) > 0) {
        std::memcpy(to, text, length);
        to += length;
      } else {
        std::memcpy(to, "\xEF\xBF\xBD", 3);  // U+FFFD, the replacement character
        to += 3;
        // utf8_character left 0 here; without this reset the loop would never move past the bad
        // byte.
        length = 1;
        exact = false;
      }
      text += length;
      size -= length;
      taken += length;
    }
    put_bytes(out, piece, static_cast<std::size_t>(to - piece));
  }
  return exact;
}

void put_json_hex(OutputBuffer& out, const std::uint8_t* bytes, std::size_t size) {
  char piece[2 * CHUNK];
  put_bytes(out, "\"", 1);
  while (size > 0) {
    std::size_t count = std::min(size, CHUNK);
    for (std::size_t i = 0; i < count; ++i) {
      piece[2 * i] = HEX_DIGITS[bytes[i] >> 4];
      piece[2 * i + 1] = HEX_DIGITS[bytes[i] & 0xF];
    }
    put_bytes(out, piece, 2 * count);
    bytes += count;
    size -= count;
  }
  put_bytes(out, "\"", 1);
}

// The bytes 41 80 give "A" and a replacement character under `key`, then "4180" under `key` with
// _hex appended. `key` is written unescaped, so it must need no escaping.
void put_json_name(OutputBuffer& out, const char* key, const char* name, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
  put_json_text(out, "\"");
  put_json_text(out, key);
  put_json_text(out, "\":");
  if (!put_json_string(out, bytes, size)) {
    put_json_text(out, ",\"");
    put_json_text(out, key);
    put_json_text(out, "_hex\":");
    put_json_hex(out, bytes, size);
  }
}

void put_json_number(OutputBuffer& out, std::uint64_t value) {
  char digits[MOST_DECIMAL_DIGITS];
  // put_decimal returns the end of the digits, so no terminator is needed.
  put_bytes(out, digits, static_cast<std::size_t>(put_decimal(digits, value) - digits));
}

// A null `word` becomes a bare null; others are quoted but not escaped.
void put_json_word(OutputBuffer& out, const char* word) {
  if (word == nullptr) {
    put_json_text(out, "null");
    return;
  }
  put_json_text(out, "\"");
  put_json_text(out, word);
  put_json_text(out, "\"");
}

void put_json_text(OutputBuffer& out, const char* text) { put_bytes(out, text, std::strlen(text)); }

}  // namespace cassette
