#include "cassette/run_files.h"

#include "cassette/file_io.h"

namespace cassette {

namespace {

constexpr FixOutcome GOOD{Outcome::DONE, nullptr, nullptr};

bool is_guarded(platform::File file, platform::FileIdentity& identity) {
  platform::FileStatus status{};
  if (platform::file_status(file, status) &&
      (status.kind == platform::FileKind::REGULAR || status.kind == platform::FileKind::PIPE)) {
    identity = status.identity;
    return true;
  }
  return false;
}

bool is_standard_output(const StandardStreams& streams, const platform::FileStatus& status) {
  return streams.output_guarded && status.identity == streams.output_identity;
}

bool is_standard_error(const StandardStreams& streams, const platform::FileStatus& status) {
  return streams.error_guarded && status.identity == streams.error_identity;
}

// Why the output, as `status` says it is, must not be written, if it must not.
FixOutcome refuse_output(const RunFiles& files, const platform::FileStatus& status,
                         const StandardStreams& streams) {
  if (status.identity == files.input_status.identity) {
    return {Outcome::SAME_FILE, files.input_name, files.output_name};
  }
  if (is_standard_output(streams, status) && !streams.image_may_use_output) {
    return {Outcome::SAME_AS_REPORT, files.output_name, nullptr};
  }
  return GOOD;
}

FixOutcome outcome_of(FixResult result, const RunFiles& files) {
  switch (result) {
    case FixResult::DONE: return GOOD;
    case FixResult::PREMATURE_END: return {Outcome::PREMATURE_END, files.input_name, nullptr};
    case FixResult::READ_ERROR: return {Outcome::CANNOT_READ, files.input_name, nullptr};
    case FixResult::WRITE_ERROR: return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
    case FixResult::REPORT_ERROR: return {Outcome::REPORT_LOST, nullptr, nullptr};
  }
  return {Outcome::REPORT_LOST, nullptr, nullptr};
}

}  // namespace

StandardStreams standard_streams(bool image_may_use_output) {
  StandardStreams streams{platform::standard_output(), false, {}, false, {}, image_may_use_output};
  streams.output_guarded = is_guarded(streams.output, streams.output_identity);
  streams.error_guarded = is_guarded(platform::standard_error(), streams.error_identity);
  return streams;
}

bool names_standard_output(const StandardStreams& streams, const char* name) {
  platform::FileStatus status{};
  return platform::name_status(name, status) && is_standard_output(streams, status);
}

RunFiles run_files(const char* input_name, const char* output_name) {
  return RunFiles{input_name, output_name, {}, {}, {}, false, false, false, false};
}

FixOutcome open_input(RunFiles& files, const StandardStreams& streams) {
  if (!platform::open_for_reading(files.input_name, files.input)) {
    return {Outcome::CANNOT_OPEN, files.input_name, nullptr};
  }
  files.input_open = true;
  platform::FileStatus& status = files.input_status;
  if (!platform::file_status(files.input, status) || status.kind == platform::FileKind::DIRECTORY) {
    return {Outcome::CANNOT_READ, files.input_name, nullptr};
  }
  if (is_standard_output(streams, status)) {
    return {Outcome::SAME_AS_REPORT, files.input_name, nullptr};
  }
  files.uses_standard_error = files.uses_standard_error || is_standard_error(streams, status);
  return GOOD;
}

// The name is looked at before the open too, so that an input the user cannot write still gets
// the same-file refusal rather than a write error.
FixOutcome open_output(RunFiles& files, const StandardStreams& streams) {
  platform::FileStatus status{};
  if (platform::name_status(files.output_name, status)) {
    FixOutcome refused = refuse_output(files, status, streams);
    if (refused.outcome != Outcome::DONE) {
      return refused;
    }
    if (is_standard_output(streams, status)) {
      files.output = streams.output;
      files.output_is_standard_output = true;
      files.uses_standard_error = files.uses_standard_error || is_standard_error(streams, status);
      return GOOD;
    }
  }
  if (!platform::open_for_writing(files.output_name, files.output)) {
    return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
  }
  files.output_open = true;
  if (!platform::file_status(files.output, status)) {
    return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
  }
  // Refused here, the file was there before the open, which so created nothing.
  FixOutcome refused = refuse_output(files, status, streams);
  if (refused.outcome != Outcome::DONE) {
    return refused;
  }
  files.uses_standard_error = files.uses_standard_error || is_standard_error(streams, status);
  // An empty file is left alone: on ext4, truncating to zero (even a file that is empty already)
  // makes the close start writing the whole new file back, which costs more than the pass.
  if (status.kind == platform::FileKind::REGULAR && status.size > 0 &&
      !platform::empty_file(files.output)) {
    return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
  }
  return GOOD;
}

FixResult run_fix(RunFiles& files, const FixJob& job, const FileBuffers& buffers, Report& report,
                  PassTally& tally) {
  InputBuffer in = make_input(file_source(&files.input), buffers.input, buffers.input_size);
  OutputBuffer image = make_output(file_sink(&files.output), buffers.image, buffers.image_size);
  return fix_stream(job, in, image, report, tally);
}

FixResult run_check(RunFiles& files, const FileBuffers& buffers, Report& report, PassTally& tally) {
  InputBuffer in = make_input(file_source(&files.input), buffers.input, buffers.input_size);
  return check_stream(in, report, tally);
}

FixOutcome close_files(RunFiles& files, FixResult result) {
  // An image written through standard output in place (`1<>FILE`) ends where it stops: nothing
  // of what the file held before stays after it.
  if (files.output_is_standard_output && result != FixResult::WRITE_ERROR &&
      !platform::cut_at_position(files.output)) {
    result = FixResult::WRITE_ERROR;
  }
  if (files.output_open) {
    files.output_open = false;
    if (!platform::close_file(files.output) && result != FixResult::WRITE_ERROR) {
      result = FixResult::WRITE_ERROR;
    }
  }
  if (files.input_open) {
    files.input_open = false;
    if (!platform::close_file(files.input) && result == FixResult::DONE) {
      result = FixResult::READ_ERROR;
    }
  }
  return outcome_of(result, files);
}

void close_unused(RunFiles& files) {
  if (files.output_open) {
    platform::close_file(files.output);
    files.output_open = false;
  }
  if (files.input_open) {
    platform::close_file(files.input);
    files.input_open = false;
  }
}

}  // namespace cassette
