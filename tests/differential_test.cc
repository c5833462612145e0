// The streaming pass against the plain reference model, on many random images, with buffers so
// small that every buffer boundary falls at every place of a block; every other round with the
// report's JSON face beside its text, its objects checked against the model's blocks.
#include <gtest/gtest.h>

#include <random>

#include "harness/image_builder.h"
#include "harness/pass_harness.h"
#include "harness/reference_model.h"
#include "tests/json_lines.h"

namespace {

using namespace testing_images;

std::uint8_t random_byte(std::mt19937& random) {
  return static_cast<std::uint8_t>(random() & 0xFF);
}

// Data in which the sync and leader bytes are common, so that they stand everywhere in blocks.
Bytes random_data(std::mt19937& random, std::size_t length) {
  Bytes data(length);
  for (std::uint8_t& byte : data) {
    unsigned pick = random() % 4;
    byte = pick == 0   ? cassette::SYNC_BYTE
           : pick == 1 ? cassette::LEADER_BYTE
                       : random_byte(random);
  }
  return data;
}

std::size_t random_length(std::mt19937& random) {
  switch (random() % 3) {
    case 0: return random() % 20;   // around the name block's 15 bytes
    case 1: return random() % 256;  // any length
    default: return 255;
  }
}

Bytes random_image(std::mt19937& random) {
  Bytes image;
  std::size_t pieces = random() % 12;
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (random() % 5) {
      case 0: {  // noise between blocks, now and then holding a stray sync byte
        Bytes noise = random_data(random, random() % 6);
        image.insert(image.end(), noise.begin(), noise.end());
        break;
      }
      case 1: {
        Bytes run = leader(random() % 10);
        image.insert(image.end(), run.begin(), run.end());
        break;
      }
      default: {
        std::uint8_t type = random() % 2 == 0 ? cassette::NAME_BLOCK_TYPE : random_byte(random);
        Bytes data = random_data(random, random_length(random));
        Bytes b = random() % 4 == 0 ? block_with_checksum(type, data, random_byte(random))
                                    : block(type, data);
        image.insert(image.end(), b.begin(), b.end());
      }
    }
  }
  if (!image.empty() && random() % 3 == 0) {
    image.resize(random() % image.size());  // a cut anywhere, often inside a block
  }
  return image;
}

std::int16_t random_count(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return 0;
    case 1: return static_cast<std::int16_t>(-static_cast<int>(random() % 32769));
    case 2: return static_cast<std::int16_t>(random() % 40000);  // wraps below zero past 32767
    default: return static_cast<std::int16_t>(random() % 20);
  }
}

TEST(Differential, StreamingPassMatchesTheReferenceModel) {
  std::mt19937 random(20261222);
  const std::size_t sizes[] = {1, 2, 3, 5, 7, 13, 64, 255, 256, 4096};
  for (int round = 0; round < 4000; ++round) {
    Bytes image = random_image(random);
    ModelJob counts{"i", "o", random_count(random), random_count(random)};
    ModelRun expected = reference_fix(image, counts);

    PassSetup setup;
    setup.input_buffer = sizes[random() % std::size(sizes)];
    setup.image_buffer = sizes[random() % std::size(sizes)];
    setup.report_buffer = sizes[random() % std::size(sizes)];
    setup.source_chunk = random() % 2 == 0 ? NEVER : 1 + random() % 9;
    setup.line_at_a_time = random() % 4 == 0;
    setup.objects = round % 2 == 1;
    PassRun run = run_pass(image, job_with(counts.leader_size, counts.block_gap), setup);

    SCOPED_TRACE(testing::Message()
                 << "round " << round << ", image of " << image.size() << " bytes, counts "
                 << counts.leader_size << "/" << counts.block_gap << ", buffers "
                 << setup.input_buffer << "/" << setup.image_buffer << "/" << setup.report_buffer);
    ASSERT_EQ(run.result, expected.result);
    ASSERT_EQ(run.report, block_lines(expected));
    ASSERT_EQ(run.image, expected.image);
    if (setup.objects) {
      std::vector<json_lines::json> objects = json_lines::parse(run.objects);
      ASSERT_EQ(objects.size(), expected.blocks.size());
      json_lines::expect_blocks(objects, 0, "image", expected);
    }
  }
}

// Every size of name block, each read just after a long block that filled the block buffer.
TEST(Differential, NameBlocksOfEveryLength) {
  for (std::size_t length = 0; length <= 255; ++length) {
    Bytes image = join({block(0x01, Bytes(255, 0xA7)), block(0x00, Bytes(length, 0x31))});
    for (std::size_t size : {1u, 3u, 7u}) {
      PassSetup setup;
      setup.input_buffer = setup.image_buffer = setup.report_buffer = size;
      setup.objects = true;
      PassRun run = run_pass(image, job_with(3, 1), setup);
      ModelRun expected = reference_fix(image, {"i", "o", 3, 1});
      ASSERT_EQ(run.report, block_lines(expected)) << length;
      ASSERT_EQ(run.image, expected.image) << length;
      SCOPED_TRACE(length);
      json_lines::expect_blocks(json_lines::parse(run.objects), 0, "image", expected);
    }
  }
}

}  // namespace
