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

namespace cassette {

// What a pass came to. Whatever the result, every block that was complete in the input before
// the pass stopped has been handed to the image sink, unless the result is WRITE_ERROR.
enum class PassResult {
  WHOLE,          // the input ended between blocks: every block was taken
  PREMATURE_END,  // the input ended inside a block; that block was neither reported nor written
  READ_ERROR,     // the source failed
  WRITE_ERROR,    // the image sink failed; the pass stopped after the block it was writing
  REPORT_ERROR,   // the report sink failed; the image was still written in full
};

// What a fix writes around each block: the bytes of each run, as the command line's counts give
// them (a count of zero or less writes none).
struct FixJob {
  std::uint16_t leader_bytes;  // extra LEADER_BYTEs before and after each name block
  std::uint16_t gap_bytes;     // extra LEADER_BYTEs before every block
};

// The job of the two counts as the command line gives them: a count of zero or less writes none.
inline FixJob job_of_counts(std::int16_t leader_size, std::int16_t block_gap) {
  return {leader_size > 0 ? static_cast<std::uint16_t>(leader_size) : std::uint16_t{0},
          block_gap > 0 ? static_cast<std::uint16_t>(block_gap) : std::uint16_t{0}};
}

// What a pass met, counted as it went.
struct PassTally {
  std::uint64_t blocks;            // complete blocks, each reported (and, in a fix, written)
  std::uint64_t failed_checksums;  // of those, the blocks whose stored checksum is wrong
  // Kept by the test pass only: the type of the last complete block, and whether a name block
  // stood anywhere but first or right after an end block.
  std::uint8_t last_type;
  bool name_block_inside_a_file;
  // Kept by both when the report asks (Report::counts_skipped), else 0: the bytes skipped before,
  // between and after blocks that are not LEADER_BYTE, what of the input is no part of a cassette
  // image. Counting them costs the scan; a run that reports only text does not pay for it.
  std::uint64_t skipped_bytes;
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

// Runs the pass from `input` to `image` with the runs of `job`, putting the block lines into
// `report` and counting into `tally` (blocks, failed checksums and skipped bytes). Both outputs are
// flushed before it returns. Memory use is the buffers and room for two blocks.
PassResult fix_stream(const FixJob& job, InputBuffer& input, OutputBuffer& image, Report& report,
                      PassTally& tally);

// Reads `input` as fix_stream does and puts the same block lines into `report`, but copies and
// writes nothing; fills all of `tally`. The report is flushed before it returns.
PassResult test_stream(InputBuffer& input, Report& report, PassTally& tally);

// The verdict of a test pass that came to `result` (WHOLE, PREMATURE_END or REPORT_ERROR).
Verdict test_verdict(PassResult result, const PassTally& tally);

}  // namespace cassette
