// The leader fixing pass: one streaming pass that copies every block of an image, reports it,
// checks its checksum and surrounds it with fresh runs of LEADER_BYTE; and the test pass, which
// reads and reports the blocks the same way and writes nothing.
//
// Around each block the new image holds (a count of zero or less writes nothing):
//   name block: leader + gap + 1 bytes 0x55 | block | 1 + leader bytes 0x55
//   other block: gap + 1 bytes 0x55         | block | 1 byte 0x55
// Nothing that stood between blocks in the input reaches the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/report.h"
#include "cassette/tally.h"

namespace cassette {

// What a pass came to. Whatever the result, every block that was complete in the input before
// the pass stopped has been handed to the image sink, unless the result is WRITE_ERROR.
enum class FixResult {
  DONE,           // the input ended between blocks
  PREMATURE_END,  // the input ended inside a block; that block was neither reported nor written
  READ_ERROR,     // the source failed
  WRITE_ERROR,    // the image sink failed; the pass stopped after the block it was writing
  REPORT_ERROR,   // the report sink failed; the image was still written in full
};

// What to fix: the names of the two files and the two counts as given.
struct FixJob {
  const char* input_name;
  const char* output_name;
  std::int16_t leader_size;  // extra LEADER_BYTEs before and after each name block
  std::int16_t block_gap;    // extra LEADER_BYTEs before every block
};

// The bytes a count writes at its place: a count of zero or less writes none.
inline std::uint16_t run_length(std::int16_t count) {
  return count > 0 ? static_cast<std::uint16_t>(count) : 0;
}

// Runs the pass from `input` to `image` with the counts of `job` (its names are not used),
// putting the block lines into `report` and counting into `tally` (blocks and failed checksums).
// Both outputs are flushed before it returns. Memory use is the buffers and room for two blocks.
FixResult fix_stream(const FixJob& job, InputBuffer& input, OutputBuffer& image, Report& report,
                     PassTally& tally);

// Reads `input` as fix_stream does and puts the same block lines into `report`, but copies and
// writes nothing; fills all of `tally`. The report is flushed before it returns.
FixResult check_stream(InputBuffer& input, Report& report, PassTally& tally);

// The verdict of a test pass that came to `result` (DONE, PREMATURE_END or REPORT_ERROR).
Verdict test_verdict(FixResult result, const PassTally& tally);

}  // namespace cassette
