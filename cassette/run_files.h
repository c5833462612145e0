// The files of one run, in steps: open the input, open the output, run the pass between them,
// close both and settle the outcome. A fix, a test and a fix in place compose these steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"
#include "cassette/platform.h"
#include "cassette/report.h"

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
  // Fixing in place: the image was left as it was, because
  NO_BLOCK,     // it holds no block
  NOT_REGULAR,  // it is not a regular file
  HARD_LINKED,  // it has other names, which a new file would part from it
  UNCHANGED,    // the fix would not change it (no failure)
};

// An outcome and the names its message needs: `file` the one it concerns, `other` the output
// named with the input for SAME_FILE; nullptr where there is none.
struct FixOutcome {
  Outcome outcome;
  const char* file;
  const char* other;
};

// The buffers a run reads and writes the files through; they must outlive the run.
struct FileBuffers {
  std::uint8_t* input;
  std::size_t input_size;
  std::uint8_t* image;
  std::size_t image_size;
};

// Standard output and standard error, as no file of a run may be them unnoticed: a regular file
// or a pipe is guarded by its identity (the report would be written into the image, or an error
// line into the input).
struct StandardStreams {
  platform::File output;
  bool output_guarded;
  platform::FileIdentity output_identity;
  bool error_guarded;
  platform::FileIdentity error_identity;
  // The report holds nothing but error lines (-q): the new image may go to standard output. It is
  // then written through `output` itself, where that stands, and never reopened.
  bool image_may_use_output;
};

// The two standard streams as they are now.
StandardStreams standard_streams(bool image_may_use_output);

// Whether the file `name` reaches is the one standard output writes to.
bool names_standard_output(const StandardStreams& streams, const char* name);

// The files of one run and what the steps have found out about them.
struct RunFiles {
  const char* input_name;
  const char* output_name;  // nullptr for a test
  platform::File input;
  platform::FileStatus input_status;
  platform::File output;
  bool input_open;
  bool output_open;
  bool output_is_standard_output;  // the image goes through standard output: never closed here
  bool uses_standard_error;        // standard error is the input or the output: keep off it
  // An output written whole or not at all: the temporary file it is written into and the file it
  // replaces at the end (the output, or the file its link points to). Both empty when the output
  // is written where it stands.
  std::string temporary;
  std::string target;
};

// A run on these names, nothing open yet. The names must outlive the run.
RunFiles run_files(const char* input_name, const char* output_name);

// Opens the input; refuses a folder, and a file that standard output writes to.
FixOutcome open_input(RunFiles& files, const StandardStreams& streams);

// Opens the output once it is known to be neither the input nor (unless the image may go there)
// standard output: a temporary file beside a new output or a regular file with no other name, else
// the output itself, emptied (a device, a FIFO, a file with other names, a folder that refuses).
FixOutcome open_output(RunFiles& files, const StandardStreams& streams);

// Refuses, before it is opened, an image to be fixed in place that is there but neither a regular
// file nor a folder: opening a FIFO would wait for a writer, and none can be replaced.
FixOutcome look_at_replaced(const RunFiles& files);

// Opens a temporary file beside the input, with its mode, owner and group, for the input's new
// image: the input must be a regular file with no other name.
FixOutcome open_replacement(RunFiles& files);

// The pass from the open input to the open output; the report gets the block lines.
FixResult run_fix(RunFiles& files, const FixJob& job, const FileBuffers& buffers, Report& report,
                  PassTally& tally);

// The test pass over the open input; nothing is written but the report.
FixResult run_check(RunFiles& files, const FileBuffers& buffers, Report& report, PassTally& tally);

// Closes every file still open and settles the outcome of a pass that came to `result`: a failed
// close is a write error (the output) or a read error (the input), and so is a regular input that
// ended before the size it had. A temporary file replaces its target unless writing it failed.
FixOutcome close_files(RunFiles& files, FixResult result);

// Settles a fix in place that came to `result`: the input is replaced by its new image only when
// the pass read it whole and found a block, and the image differs from it; the new image reaches
// stable storage before the rename, and the rename after it. Closes every file either way.
FixOutcome replace_in_place(RunFiles& files, FixResult result, const PassTally& tally,
                            const FileBuffers& buffers);

// Closes every file still open after a refusal; nothing was written, so nothing is judged.
void close_unused(RunFiles& files);

}  // namespace cassette
