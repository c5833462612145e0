// A deliberately plain model of the fixing pass: the whole input in memory, one index, printf
// for every line. The streaming pass must agree with it byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cassette/fix_pass.h"

// What the model is asked: the two names and the two counts as the command line gives them.
struct ModelJob {
  const char* input_name;
  const char* output_name;
  std::int16_t leader_size;
  std::int16_t block_gap;
};

// A whole block as the model reads it, with the fields of a name block (zero past its data).
struct ModelBlock {
  std::uint64_t offset;  // of its sync byte in the input
  unsigned type;
  unsigned length;
  unsigned checksum;  // as stored
  bool checksum_ok;
  std::string file_name;  // a name block's 8 bytes
  unsigned file_type;
  unsigned ascii_flag;
  unsigned gap_flag;
  unsigned start_address;
  unsigned load_address;
};

struct ModelRun {
  std::string report;  // the "Fixing" line, then the block lines
  std::vector<std::uint8_t> image;
  cassette::PassResult result;  // WHOLE or PREMATURE_END: memory cannot fail
  std::vector<ModelBlock> blocks;
  std::uint64_t skipped;  // bytes outside every block, and before a cut one, that are not 0x55
};

ModelRun reference_fix(const std::vector<std::uint8_t>& input, const ModelJob& job);

// The report after its "Fixing" line: what the pass itself prints.
inline std::string block_lines(const ModelRun& run) {
  return run.report.substr(run.report.find('\n') + 1);
}

// The block lines a fix of `image` prints, and a test of it.
inline std::string block_lines(const std::vector<std::uint8_t>& image) {
  return block_lines(reference_fix(image, {"i", "o", 0, 0}));
}
