// The block format: the checksum rule, name-block decoding and file-type labels.
#include "cassette/format.h"

#include <gtest/gtest.h>

#include "harness/image_builder.h"

namespace {

using cassette::CassetteBlock;
using testing_images::Bytes;

CassetteBlock make_block(std::uint8_t type, const Bytes& data) {
  CassetteBlock block{};
  block.type = type;
  block.length = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), block.data);
  return block;
}

TEST(BlockChecksum, IsTheByteSumOfTypeLengthAndData) {
  struct Case {
    const char* what;
    std::uint8_t type;
    Bytes data;
    std::uint8_t checksum;
  };
  Bytes full(255, 0xFF);
  const Case cases[] = {
      {"length 0: the type alone", 0x42, {}, 0x42},
      {"a small data block", 0x01, {0x41, 0x42}, 0x86},
      {"the sum wraps", 0xFF, {0x02}, 0x02},
      {"the example name block", 0x00, testing_images::name_data("DEMO", 2, 0x0E1F, 0x0E00), 0xF1},
      // 0xFF + 0xFF + 255 * 0xFF = 257 * 0xFF, whose low byte is 0xFF.
      {"255 bytes of 0xFF", 0xFF, full, 0xFF},
  };
  for (const Case& c : cases) {
    // The block as it stands in an image, its stored checksum a wrong one: it is not summed.
    Bytes image = testing_images::block_with_checksum(c.type, c.data, 0x5A);
    EXPECT_EQ(cassette::block_checksum(image.data()), c.checksum) << c.what;
  }
}

TEST(BlockChecksum, CountsOnlyTheBytesTheLengthSays) {
  Bytes image = testing_images::join(
      {testing_images::block(0x01, {0x10, 0x20}), Bytes{0x99, 0x3C, 0x01}});  // what follows it
  EXPECT_EQ(cassette::block_checksum(image.data()), 0x33);
}

TEST(NameBlock, DecodesEveryFieldOfAFullNameBlock) {
  CassetteBlock block = make_block(
      0x00, {'D', 'E', 'M', 'O', ' ', ' ', ' ', ' ', 0x02, 0xA5, 0x5A, 0x0E, 0x1F, 0x0E, 0x00});
  cassette::NameBlock name = cassette::decode_name_block(block);
  EXPECT_EQ(Bytes(name.file_name, name.file_name + 8),
            Bytes({'D', 'E', 'M', 'O', ' ', ' ', ' ', ' '}));
  EXPECT_EQ(name.file_type, 2);
  EXPECT_EQ(name.ascii_flag, 0xA5);
  EXPECT_EQ(name.gap_flag, 0x5A);
  EXPECT_EQ(name.start_address, 0x0E1F);  // high byte first
  EXPECT_EQ(name.load_address, 0x0E00);
}

TEST(NameBlock, FieldsPastTheLengthReadAsZeroWhateverTheBufferHolds) {
  CassetteBlock block = make_block(0x00, Bytes(255, 0xEE));  // an earlier, long block
  block.length = 9;                                          // this one ends after the type
  block.data[8] = 0x01;
  cassette::NameBlock name = cassette::decode_name_block(block);
  EXPECT_EQ(Bytes(name.file_name, name.file_name + 8), Bytes(8, 0xEE));
  EXPECT_EQ(name.file_type, 1);
  EXPECT_EQ(name.ascii_flag, 0);
  EXPECT_EQ(name.gap_flag, 0);
  EXPECT_EQ(name.start_address, 0);
  EXPECT_EQ(name.load_address, 0);

  block.length = 12;  // the start address is cut after its high byte
  block.data[11] = 0xAB;
  EXPECT_EQ(cassette::decode_name_block(block).start_address, 0xAB00);

  block.length = 0;
  cassette::NameBlock empty = cassette::decode_name_block(block);
  EXPECT_EQ(Bytes(empty.file_name, empty.file_name + 8), Bytes(8, 0));
  EXPECT_EQ(empty.file_type, 0);
}

TEST(FileTypeLabel, NamesTheThreeKnownCodesAndNoOther) {
  EXPECT_STREQ(cassette::file_type_label(0), "BASIC");
  EXPECT_STREQ(cassette::file_type_label(1), "DATA");
  EXPECT_STREQ(cassette::file_type_label(2), "BINARY");
  for (int code = 3; code <= 255; ++code) {
    EXPECT_STREQ(cassette::file_type_label(static_cast<std::uint8_t>(code)), "UNKNOWN") << code;
  }
}

}  // namespace
