#include "cassette/fix_image.h"

#include "cassette/file_io.h"
#include "cassette/platform.h"

namespace cassette {

namespace {

FixOutcome input_failed(const FixJob& job, Outcome outcome) { return {outcome, job.input_name}; }

FixOutcome output_failed(const FixJob& job, Outcome outcome) { return {outcome, job.output_name}; }

// Opens the output for writing, creating it if needed, and empties it only once it is known not
// to be the input: emptying it on opening would empty the input before the check could be made.
// The name is looked at before the open too, so that an input the user cannot write still gets
// the same-file refusal rather than a write error.
FixOutcome open_output(const FixJob& job, const platform::FileStatus& input,
                       platform::File& output) {
  platform::FileStatus status{};
  if (platform::name_status(job.output_name, status) && status.identity == input.identity) {
    return output_failed(job, Outcome::SAME_FILE);
  }
  if (!platform::open_for_writing(job.output_name, output)) {
    return output_failed(job, Outcome::CANNOT_WRITE);
  }
  FixOutcome outcome{Outcome::DONE, nullptr};
  if (!platform::file_status(output, status)) {
    outcome = output_failed(job, Outcome::CANNOT_WRITE);
  } else if (status.identity == input.identity) {
    outcome = output_failed(job, Outcome::SAME_FILE);
  } else if (status.kind == platform::FileKind::REGULAR && status.size > 0 &&
             !platform::empty_file(output)) {
    // An empty file is left alone: on ext4, truncating to zero (even a file that is empty
    // already) makes the close start writing the whole new file back, which costs more than the
    // pass.
    outcome = output_failed(job, Outcome::CANNOT_WRITE);
  }
  if (outcome.outcome != Outcome::DONE) {
    platform::close_file(output);
  }
  return outcome;
}

FixOutcome outcome_of(const FixJob& job, FixResult result) {
  switch (result) {
    case FixResult::DONE: return {Outcome::DONE, nullptr};
    case FixResult::PREMATURE_END: return input_failed(job, Outcome::PREMATURE_END);
    case FixResult::READ_ERROR: return input_failed(job, Outcome::CANNOT_READ);
    case FixResult::WRITE_ERROR: return output_failed(job, Outcome::CANNOT_WRITE);
    case FixResult::REPORT_ERROR: return {Outcome::REPORT_LOST, nullptr};
  }
  return {Outcome::REPORT_LOST, nullptr};
}

}  // namespace

FixOutcome fix_image(const FixJob& job, const FileBuffers& buffers, OutputBuffer& report) {
  platform::File input{};
  if (!platform::open_for_reading(job.input_name, input)) {
    return input_failed(job, Outcome::CANNOT_OPEN);
  }
  platform::FileStatus input_status{};
  // A folder opens on POSIX and Windows alike, but holds no image: refused before the output is
  // touched.
  if (!platform::file_status(input, input_status) ||
      input_status.kind == platform::FileKind::DIRECTORY) {
    platform::close_file(input);
    return input_failed(job, Outcome::CANNOT_READ);
  }
  platform::File output{};
  FixOutcome opened = open_output(job, input_status, output);
  if (opened.outcome != Outcome::DONE) {
    platform::close_file(input);
    return opened;
  }

  InputBuffer in = make_input(file_source(&input), buffers.input, buffers.input_size);
  OutputBuffer image = make_output(file_sink(&output), buffers.image, buffers.image_size);
  FixResult result = fix_stream(job, in, image, report);

  if (!platform::close_file(output) && result != FixResult::WRITE_ERROR) {
    result = FixResult::WRITE_ERROR;
  }
  if (!platform::close_file(input) && result == FixResult::DONE) {
    result = FixResult::READ_ERROR;
  }
  return outcome_of(job, result);
}

}  // namespace cassette
