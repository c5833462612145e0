// How each image of a run came out, in both faces of the report: the closing line of the text
// face and the closing object of the JSON face, made from the same plain facts; and the count of
// a run over many images, as a summary line and a summary object. The words and the error texts
// of every outcome are in one place (row_of, closing.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"
#include "cassette/report.h"

namespace cassette {

// What became of a run on files.
enum class Outcome {
  DONE,            // the whole input was fixed (or tested)
  CANNOT_OPEN,     // the input could not be opened; nothing was created
  CANNOT_READ,     // reading the input failed, or it is a folder; a folder is refused before the
                   // output is opened
  CANNOT_WRITE,    // the output could not be created, written or closed
  ATTRIBUTE_LOST,  // an extended attribute of the file to be replaced (the output, or the image in
                   // place) could not be read or given to the new file: it was left as it was
  OWNER_LOST,      // the owner or group of the file to be replaced could not be given to the new
                   // file, though the run may give them: it was left as it was
  SAME_FILE,       // the output names the input; nothing was created or truncated
  SAME_AS_REPORT,  // the file named is standard output, where the report goes; nothing was
                   // created or truncated
  PREMATURE_END,   // the input ended inside a block
  REPORT_LOST,     // the report could not be written; the image was still written in full
  // Fixing in place: the image was left as it was, because
  NO_BLOCK,     // it holds no block
  NOT_REGULAR,  // it is not a regular file
  HARD_LINKED,  // it has other hard links, which a new file would part from it
  UNCHANGED,    // the fix would not change it (no failure)
  READ_ONLY,    // it would change, but its owner protected it from writing
  CHANGED,      // another program wrote to it, replaced or removed it after it was opened
  // another program has it open for writing, or mapped writable, as it is opened
  OPEN_FOR_WRITING,
  // Fixing in place: the image was replaced, but its folder could not be synced after the rename,
  // so a power cut may still bring the old image back.
  NOT_RECORDED,
  // Fixing into a second name: copying the new image into an output written where it stands failed
  // once its old bytes had begun to change.
  WRITTEN_IN_PART,
  // Fixing into a second name: the scratch file for an output written where it stands could not
  // be made, beside it or in the temporary folder, which `file` names; the output is as it was.
  NO_SCRATCH_FILE,
  // Fixing in place: the new image stands in its place, but another program wrote to the old one
  // at the last moment, and it could not be put back: it is kept under the name in `other`.
  WRITTEN_TO_OLD,
};

// The run an image is part of.
enum class RunMode {
  FIX,       // into a second name
  TEST,      // -t
  IN_PLACE,  // -i
};

// How an image came out, in one word (ending_word): the closing object's "outcome" and the
// summary's counts.
enum class Ending { FIXED, PASSED, UNCHANGED, LEFT, FAILED };
inline constexpr std::size_t ENDINGS = 5;

// "fixed", "passed", "unchanged", "left" or "failed".
const char* ending_word(Ending ending);

// What is known of an image once its run is over: what its closing line, its closing object and
// its exit status are made of. The names are as completed, each ending in a NUL; nullptr where
// there is none. Several names stand side by side: build it with designated initialisers.
struct ImageEnd {
  RunMode mode = RunMode::FIX;
  Outcome outcome = Outcome::DONE;
  // A test's, when the outcome is DONE, PREMATURE_END or REPORT_LOST.
  Verdict verdict = Verdict::PASSED;
  PassTally tally = {};          // what the pass met: all zero if it did not run
  const char* image = nullptr;   // the input of a fix, the image tested or fixed in place
  const char* output = nullptr;  // FIX: the output named
  const char* file = nullptr;    // the file the outcome concerns; nullptr: the image
  const char* other = nullptr;   // SAME_FILE: the output named with the input; WRITTEN_TO_OLD:
                                 // where the old image is kept
  std::string debris = {};  // the path of a temporary file the run could not remove, else empty
  std::string cause = {};   // the system's words for the error of the call that failed, else empty
};

// The ending of `end`: FIXED, PASSED or UNCHANGED are the ones that went well (exit status 0).
Ending ending_of(const ImageEnd& end);

// A piece of a closing line: fixed text, a name (shown as put_name shows names), or, with `text`
// nullptr, the line's counts (piece_text gives them).
struct LinePiece {
  const char* text;
  std::size_t size;
  bool is_name;
};

// The closing line of an image, in pieces, without its line end. Filled by closing_line.
struct ClosingLine {
  bool is_error;      // "Error: " is its first piece; else a report line
  std::size_t count;  // of pieces; 0 when the image has no closing line
  LinePiece pieces[8];
  char counts[80];  // ": B blocks, C failing checksums", each count of twenty digits at most
  std::size_t counts_size;
};

// The closing line of `end`: "Fixed", "Unchanged" or "Passed", the name and the counts; or an
// error line, "Error: " and its text; or none (a two-name fix that went well, a lost report).
void closing_line(const ImageEnd& end, ClosingLine& line);

// The text of a piece of `line`.
std::string_view piece_text(const ClosingLine& line, const LinePiece& piece);

// Puts the closing line, if any, and its line end on the text face of `report`.
void put_closing_line(Report& report, const ClosingLine& line);

// Puts the closing object of `end` as one line: "image" (and "image_hex"), "output" for a fix,
// "outcome", "blocks", "failing_checksums", "skipped_bytes", "error" (the error line's text after
// "Error: ", or null), "reason" (one word for each way an image ends but well, or null) and
// "cause" (the system's words for the error of the call that failed, or null).
void put_closing_object(OutputBuffer& out, const ImageEnd& end);

// The text of the error line of a temporary file a run could not remove, after "Error: " and
// before the file's name.
inline constexpr char DEBRIS_ERROR[] = "Unable to remove temporary file ";

// Puts the object of the temporary file `debris` that the run on the image `image` left behind,
// after the image's closing object, as one line: "image" (and "image_hex") as the closing object
// has it, and "error", DEBRIS_ERROR and the file's name.
void put_debris_object(OutputBuffer& out, const char* image, std::string_view debris);

// Puts the object of an error before any image (a refused command line, the usage text) as one
// line: "error", the texts one after the other, which are its line without "Error: " and the
// line end.
void put_error_object(OutputBuffer& out, std::span<const std::string_view> texts);

// The images of a run over many, counted by ending.
struct RunCount {
  std::uint64_t images;
  std::uint64_t endings[ENDINGS];
};

// Counts one image more, with the ending `ending`.
void count_image(RunCount& count, Ending ending);

// The summary line of a run in `mode`, with its line end: "N images: " and a count for each
// ending the mode has ("fixed", "unchanged", "left as they were", "failed"; or "passed",
// "failed").
struct SummaryLine {
  char text[200];
  std::size_t size;
};
SummaryLine summary_line(const RunCount& count, RunMode mode);

// Puts the summary object as one line: "images" and a count for every ending word.
void put_summary_object(OutputBuffer& out, const RunCount& count);

}  // namespace cassette
