// Reading the JSON face of the report in the tests: every line parsed by a real JSON parser, and
// the block objects checked field by field against what the reference model says of the image.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/reference_model.h"

namespace json_lines {

using nlohmann::json;

// Every line of `text` as a JSON object; a line that is not one strict JSON object, or a last
// line without its end, fails the test.
inline std::vector<json> parse(const std::string& text) {
  std::vector<json> objects;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << text.substr(at);
      break;
    }
    std::string line = text.substr(at, end - at);
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    objects.push_back(object);
    at = end + 1;
  }
  return objects;
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

// Whether the bytes are well-formed UTF-8, as the parser's own encoder sees them.
inline bool is_utf8(const std::string& bytes) {
  try {
    (void)json(bytes).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// The field `key` names `bytes`: the same string when they are UTF-8, else a string with U+FFFD
// in it and every byte in `key`_hex.
inline void expect_name(const json& object, const std::string& key, const std::string& bytes,
                        bool hex_always = false) {
  SCOPED_TRACE(key);
  ASSERT_TRUE(object.contains(key) && object[key].is_string()) << object.dump();
  std::string text = object[key].get<std::string>();
  if (is_utf8(bytes)) {
    EXPECT_EQ(text, bytes);
    if (!hex_always) {
      EXPECT_FALSE(object.contains(key + "_hex")) << object.dump();
    }
  } else {
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << object.dump();
  }
  if (hex_always || !is_utf8(bytes)) {
    ASSERT_TRUE(object.contains(key + "_hex")) << object.dump();
    EXPECT_EQ(object[key + "_hex"], hex(bytes));
  }
}

// The objects from `first` on are the block objects of `image` (its name) as the model read
// it, one for each of its blocks and in order, with every field and no other.
inline void expect_blocks(const std::vector<json>& objects, std::size_t first,
                          const std::string& image, const ModelRun& model) {
  ASSERT_GE(objects.size(), first + model.blocks.size());
  for (std::size_t i = 0; i < model.blocks.size(); ++i) {
    const json& object = objects[first + i];
    const ModelBlock& block = model.blocks[i];
    SCOPED_TRACE(object.dump());
    expect_name(object, "image", image);
    EXPECT_EQ(object["block"], i + 1);
    EXPECT_EQ(object["offset"], block.offset);
    EXPECT_EQ(object["type"], block.type);
    EXPECT_EQ(object["length"], block.length);
    EXPECT_EQ(object["checksum"], block.checksum);
    EXPECT_EQ(object["checksum_ok"], block.checksum_ok);
    std::size_t fields = 7 + (is_utf8(image) ? 0 : 1);
    if (block.type == 0) {
      expect_name(object, "filename", block.file_name, true);
      EXPECT_EQ(object["filetype"], block.file_type);
      const char* names[] = {"BASIC", "DATA", "BINARY"};
      EXPECT_EQ(object["filetype_name"],
                block.file_type < 3 ? json(names[block.file_type]) : json(nullptr));
      EXPECT_EQ(object["ascii_flag"], block.ascii_flag);
      EXPECT_EQ(object["gap_flag"], block.gap_flag);
      EXPECT_EQ(object["start_address"], block.start_address);
      EXPECT_EQ(object["load_address"], block.load_address);
      fields += 8;
    }
    EXPECT_EQ(object.size(), fields);
  }
}

}  // namespace json_lines
