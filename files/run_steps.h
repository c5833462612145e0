// The steps every run on files takes, shared by the runs of run_files.cc and the fix in place of
// in_place.cc: the files of one run, opening the input, reading it, closing everything in one
// place, and the end of the run as the caller says it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cassette/byte_stream.h"
#include "cassette/closing.h"
#include "cassette/fix_pass.h"
#include "files/replacement.h"
#include "files/run_context.h"
#include "files/standard_streams.h"
#include "platform/platform.h"

namespace cassette {

// How the image is written, once the output is open.
enum class OutputKind {
  NONE,             // not open: a test, or not yet
  REPLACEMENT,      // into a temporary file that replaces the output at the end
  WHERE_IT_STANDS,  // into the output itself, opened and truncated
  STANDARD_OUTPUT,  // through standard output, which this run never closes
  STAGED,           // into a scratch file, copied into the output (`target`) where it stands only
                    // once the pass has ended well
};

// The files of one run and what the steps have found out about them.
struct RunFiles {
  RunMode mode;
  const char* input_name;
  const char* output_name;
  platform::File input;
  platform::FileStatus input_status;
  bool input_open;
  OutputKind output_kind;
  platform::File output;     // the image is written through it, whatever the kind
  Replacement* replacement;  // REPLACEMENT: `output` is its file
  platform::File target;     // STAGED: the output, open for writing and untouched, while
  bool target_open;          // `target_open`
  std::uint64_t input_read;  // bytes the pass has read of the input
  std::uint64_t read_until;  // the input is read no further than this
  std::size_t last_read;     // bytes the last read that got any put at the input buffer's start
  BytesDigest* digest;       // in place, where no lease watches the image: every byte read
  SharedFolders* folders;    // in place: the folders the replacement may share, or nullptr
  bool attribute_lost;       // the replacement was discarded: see Committed::ATTRIBUTE_LOST
  bool owner_lost;           // the replacement was discarded: see Committed::OWNER_LOST
  bool name_is_no_link;      // in place: its name was just seen to be no symbolic link
  int error;  // the system's code for the read or write of the image that failed, 0 for none
};

// The files of a run in `mode` from `input_name` to `output_name` (nullptr for a test), its
// replacement, if it makes one, in `replacement`; nothing is open yet.
RunFiles files_of(RunMode mode, const char* input_name, const char* output_name,
                  Replacement& replacement);

// The pass's input buffer over the input of `files`, read no further than `read_until`.
InputBuffer input_of(RunFiles& files, const RunContext& run);

// A run's end with `outcome`, concerning `file` (and `other`); completed gives it the rest.
ImageEnd ended(Outcome outcome, const char* file, const char* other = nullptr);

// A run's end with `outcome`, concerning `file`, because the call just made failed: its cause is
// that call's error, in the system's words.
ImageEnd call_failed(Outcome outcome, const char* file);

// The system's words for the error `code` of a failed call, or none for 0.
std::string cause_of(int code);

// A run's end with nothing wrong (yet).
inline const ImageEnd GOOD{};

// `end` with the run's mode, its names and the temporary file it left behind, if any.
ImageEnd completed(const RunFiles& files, ImageEnd end);

// Opens the input; refuses a folder, and a file that standard output writes to.
ImageEnd open_input(RunFiles& files, const StandardStreams& streams);

// `result`, or a read error when a regular input has ended before the size it had when it was
// opened (it was cut while it was read: what is missing was never seen).
PassResult check_input_size(const RunFiles& files, PassResult result);

// What becomes of the output as the run closes it.
enum class Keep {
  NOTHING,  // dropped: a temporary file is removed, and no failure to close it counts
  OUTPUT,   // kept: a temporary file replaces its target
  PENDING,  // kept for later: a temporary file stays open, for commit_in_place
};

// Closes every file of the run that is open, the input first, then the output, kept as `keep`
// says. Returns `result`, or a read error if closing the input failed after a whole pass, or a
// write error if the output was to be kept and cutting, closing or renaming it failed.
PassResult close_files(RunFiles& files, PassResult result, Keep keep);

// A run refused before its pass: every file it opened is closed, nothing is kept.
ImageEnd refuse(RunFiles& files, const ImageEnd& refused);

}  // namespace cassette
