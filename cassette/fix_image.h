// The pass on files: opens the input and the output, runs the pass between them and closes both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"

namespace cassette {

// What became of a run on files.
enum class Outcome {
  DONE,           // the whole input was fixed
  CANNOT_OPEN,    // the input could not be opened; nothing was created
  CANNOT_READ,    // reading the input failed, or it is a folder (then nothing was created)
  CANNOT_WRITE,   // the output could not be created, written or closed
  SAME_FILE,      // the output names the input; nothing was created or emptied
  PREMATURE_END,  // the input ended inside a block
  REPORT_LOST,    // the report could not be written; the image was still written in full
};

// An outcome and the file it concerns: the input or the output name of the job, or nullptr.
struct FixOutcome {
  Outcome outcome;
  const char* file;
};

// The buffers a run reads and writes the files through; they must outlive the call.
struct FileBuffers {
  std::uint8_t* input;
  std::size_t input_size;
  std::uint8_t* image;
  std::size_t image_size;
};

// Rewrites the image `job.input_name` into a new image `job.output_name`, printing the report
// into `report` (flushed once the pass has run). Whatever the outcome, every complete block read
// so far has reached the output (unless writing it failed) and every file opened is closed. The
// input is never modified: an output that names the same file is refused before anything is
// created or emptied. Prints no error line: that is the caller's to say.
FixOutcome fix_image(const FixJob& job, const FileBuffers& buffers, OutputBuffer& report);

}  // namespace cassette
