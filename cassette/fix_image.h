// The pass on files: opens the input and the output, runs the pass between them and closes both;
// and the same check of an image without an output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"
#include "cassette/platform.h"

namespace cassette {

// What became of a run on files.
enum class Outcome {
  DONE,            // the whole input was fixed (or checked)
  CANNOT_OPEN,     // the input could not be opened; nothing was created
  CANNOT_READ,     // reading the input failed, or it is a folder; a folder is refused before the
                   // output is opened
  CANNOT_WRITE,    // the output could not be created, written or closed
  SAME_FILE,       // the output names the input; nothing was created or emptied
  SAME_AS_REPORT,  // the file named is standard output, where the report goes; nothing was
                   // created or emptied
  PREMATURE_END,   // the input ended inside a block
  REPORT_LOST,     // the report could not be written; the image was still written in full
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

// Where the report goes, so that no file of the run is that same file: the report would be
// written into the image, or into the input.
struct ReportTarget {
  platform::File file;              // standard output
  bool guarded;                     // it is a regular file or a pipe
  platform::FileIdentity identity;  // its identity, when guarded
  // The report holds nothing but error lines: the new image may go to standard output. It is
  // then written through `file` itself, where that stands (after what it holds, when appended
  // to), and never emptied or reopened.
  bool may_take_image;
};

// The target for standard output as it is now.
ReportTarget report_target(platform::File standard_output, bool may_take_image);

// Whether the file `name` reaches is the one standard output writes to.
bool names_report(const ReportTarget& target, const char* name);

// Rewrites the image `job.input_name` into a new image `job.output_name`, printing the report
// into `report` ("Fixing" line and block lines; flushed once the pass has run). Whatever the
// outcome, every complete block read so far has reached the output (unless writing it failed)
// and every file opened is closed. The input is never modified: an output that names the same
// file, or a file that is standard output, is refused before anything is created or emptied.
// Prints no error line: that is the caller's to say.
FixOutcome fix_image(const FixJob& job, const ReportTarget& target, const FileBuffers& buffers,
                     OutputBuffer& report);

// Reads the image `input_name` as fix_image would and prints the same block lines into `report`,
// counted into `tally`, but writes no image and creates no file.
FixOutcome check_image(const char* input_name, const ReportTarget& target,
                       const FileBuffers& buffers, OutputBuffer& report, PassTally& tally);

}  // namespace cassette
