// Runs the streaming pass in memory: a source that hands out the input in chunks of a chosen
// size and can be told to fail, sinks that collect the image and the report and can be told to
// fail after a number of bytes, and buffers of any size down to one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cassette/fix_pass.h"

inline constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

struct PassSetup {
  std::size_t input_buffer = 4096;
  std::size_t image_buffer = 4096;
  std::size_t report_buffer = 4096;
  std::size_t objects_buffer = 0;         // 0: as large as report_buffer
  std::size_t source_chunk = NEVER;       // most bytes one read hands out
  std::size_t read_fails_at = NEVER;      // the read that would hand out this offset fails
  std::size_t image_fails_after = NEVER;  // the image sink takes this many bytes, then fails
  std::size_t report_fails_after = NEVER;
  bool line_at_a_time = false;  // the report hands each line over as it ends
  bool objects = false;         // the report has its JSON face too, into a sink of its own
  bool text = true;             // the report has its text face
  std::uint64_t block_objects = UINT64_MAX;  // the report's Report::block_objects
  bool failing_objects = false;              // the report's Report::failing_objects
  bool names_shown = false;                  // the report's Report::names_shown
  std::string image_name = "image";          // the image the block objects name
};

struct PassRun {
  std::string report;   // the block lines: the "Fixing" line before them is the caller's
  std::string objects;  // the block objects, when asked for: of the image setup.image_name
  std::vector<std::uint8_t> image;
  cassette::PassResult result;
  cassette::PassTally tally;
  std::size_t report_writes;  // calls of the report sink
  // The bytes of the report handed over when the objects were first handed over, NEVER if they
  // never were: how far the pass had come when a reader of its objects had them.
  std::size_t report_before_objects;
};

PassRun run_pass(const std::vector<std::uint8_t>& input, const cassette::FixJob& job,
                 const PassSetup& setup = {});

// The test pass over `input` in the same way; `image` stays empty.
PassRun run_test_pass(const std::vector<std::uint8_t>& input, const PassSetup& setup = {});

// The job of these two counts, as the command line gives them.
cassette::FixJob job_with(std::int16_t leader_size, std::int16_t block_gap);
