// What every run on files works with besides its own files: the standard streams, the buffers
// and the report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/report.h"
#include "files/standard_streams.h"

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

}  // namespace cassette
