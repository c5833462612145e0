// The pieces of the JSON face of the report: strings, numbers and bytes as hexadecimal digits,
// put straight into an output buffer. Every object the tool writes is one line of strict JSON.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"

namespace cassette {

// Puts `size` bytes as a JSON string, quotes and all. Well-formed UTF-8 is kept, '"', '\\', the
// controls and DEL are escaped as JSON has them ("\u00XX"), and every byte that is no part of
// well-formed UTF-8 becomes U+FFFD. Returns whether the string holds every byte exactly.
bool put_json_string(OutputBuffer& out, const std::uint8_t* text, std::size_t size);

// Puts the inside of such a string, without its quotes: a string made of several pieces.
bool put_json_characters(OutputBuffer& out, const std::uint8_t* text, std::size_t size);

// Puts every one of `size` bytes as two lowercase hexadecimal digits, between quotes.
void put_json_hex(OutputBuffer& out, const std::uint8_t* bytes, std::size_t size);

// Puts `"KEY":` and the name as a JSON string; when the string cannot hold its bytes exactly,
// then also `,"KEY_hex":` and every byte of it in hexadecimal, so that nothing of it is lost.
void put_json_name(OutputBuffer& out, const char* key, const char* name, std::size_t size);

// Puts the decimal digits of `value`.
void put_json_number(OutputBuffer& out, std::uint64_t value);

// Puts a word of the tool's own between quotes, or null for nullptr.
void put_json_word(OutputBuffer& out, const char* word);

// Puts fixed text: the keys, the punctuation and the words of an object.
void put_json_text(OutputBuffer& out, const char* text);

}  // namespace cassette
