// What a pass over an image met, and the verdict of a test on it.
#pragma once

#include <cstdint>

namespace cassette {

// What a pass met, counted as it went.
struct PassTally {
  std::uint64_t blocks;            // complete blocks, each reported (and, in a fix, written)
  std::uint64_t failed_checksums;  // of those, the blocks whose stored checksum is wrong
  // Kept by the test pass only: the type of the last complete block, and whether a name block
  // stood anywhere but first or right after an end block.
  std::uint8_t last_type;
  bool name_block_inside_a_file;
};

// How the test of an image came out, the first of these that holds.
enum class Verdict {
  PREMATURE_END,             // the input ended inside a block
  NO_BLOCK,                  // not one complete block
  NAME_BLOCK_INSIDE_A_FILE,  // a name block followed a block that is not an end block
  NO_END_BLOCK,              // the last block is not an end block
  FAILING_CHECKSUMS,         // some stored checksum is wrong; the file is whole otherwise
  PASSED,
};

}  // namespace cassette
