// A run on files, one call per mode: a fix into a second name, a test, a fix in place. Each opens
// its files, runs the pass between them, closes them and says what became of the run; the caller
// turns that into the closing line and the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cassette/closing.h"
#include "cassette/fix_pass.h"
#include "cassette/report.h"
#include "files/replacement.h"
#include "files/standard_streams.h"
#include "platform/platform.h"

namespace cassette {

// The buffers a run reads and writes the files through.
struct FileBuffers {
  std::uint8_t* input;
  std::size_t input_size;
  std::uint8_t* output;  // the new image, on its way to its file
  std::size_t output_size;
  std::uint8_t* old;  // in place: the old image, read back to be compared with the new
  std::size_t old_size;
};

// What every run works with besides its own files. All of it must outlive the run.
struct RunContext {
  const StandardStreams* streams;
  FileBuffers buffers;
  Report* report;  // where the "Fixing" and "Testing" lines and the block lines go
};

// Fixes the image `input_name` into `output_name`: a new output, or a regular file with no other
// hard link, is replaced whole or not at all, and anything else is written where it stands. Under
// `image_may_use_output` the output may be standard output, written through it where it stands.
ImageEnd fix_file(const RunContext& run, const char* input_name, const char* output_name,
                  const FixJob& job, bool image_may_use_output);

// Tests the image `name`: reports its blocks and writes nothing. Fills the verdict.
ImageEnd test_file(const RunContext& run, const char* name);

}  // namespace cassette
