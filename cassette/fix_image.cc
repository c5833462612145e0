#include "cassette/fix_image.h"

#include "cassette/file_io.h"
#include "cassette/report.h"

namespace cassette {

namespace {

constexpr FixOutcome GOOD{Outcome::DONE, nullptr};

bool is_report(const ReportTarget& target, const platform::FileStatus& status) {
  return target.guarded && status.identity == target.identity;
}

// Opens the input and makes sure it can be read as an image and is not where the report goes.
FixOutcome open_input(const char* name, const ReportTarget& target, platform::File& input,
                      platform::FileStatus& status) {
  if (!platform::open_for_reading(name, input)) {
    return {Outcome::CANNOT_OPEN, name};
  }
  FixOutcome outcome = GOOD;
  if (!platform::file_status(input, status) || status.kind == platform::FileKind::DIRECTORY) {
    outcome = {Outcome::CANNOT_READ, name};
  } else if (is_report(target, status)) {
    outcome = {Outcome::SAME_AS_REPORT, name};
  }
  if (outcome.outcome != Outcome::DONE) {
    platform::close_file(input);
  }
  return outcome;
}

// Why the output `name`, as `status` says it is, must not be written, if it must not.
FixOutcome refuse_output(const char* name, const platform::FileStatus& status,
                         const platform::FileStatus& input, const ReportTarget& target) {
  if (status.identity == input.identity) {
    return {Outcome::SAME_FILE, name};
  }
  if (is_report(target, status) && !target.may_take_image) {
    return {Outcome::SAME_AS_REPORT, name};
  }
  return GOOD;
}

// Opens the output for writing, creating it if needed, and empties it only once it is known not
// to be the input: emptying it on opening would empty the input before the check could be made.
// The name is looked at before the open too, so that an input the user cannot write still gets
// the same-file refusal rather than a write error. An output that is standard output, where the
// report may take it, is standard output itself: `is_report_file` says so, and it is not closed.
FixOutcome open_output(const char* name, const platform::FileStatus& input,
                       const ReportTarget& target, platform::File& output, bool& is_report_file) {
  is_report_file = false;
  platform::FileStatus status{};
  if (platform::name_status(name, status)) {
    FixOutcome refused = refuse_output(name, status, input, target);
    if (refused.outcome != Outcome::DONE) {
      return refused;
    }
    if (is_report(target, status)) {
      output = target.file;
      is_report_file = true;
      return GOOD;
    }
  }
  if (!platform::open_for_writing(name, output)) {
    return {Outcome::CANNOT_WRITE, name};
  }
  FixOutcome outcome{Outcome::CANNOT_WRITE, name};
  if (platform::file_status(output, status)) {
    // Refused here, the file was there before the open, which so created nothing.
    outcome = refuse_output(name, status, input, target);
    // An empty file is left alone: on ext4, truncating to zero (even a file that is empty
    // already) makes the close start writing the whole new file back, which costs more than the
    // pass.
    if (outcome.outcome == Outcome::DONE && status.kind == platform::FileKind::REGULAR &&
        status.size > 0 && !platform::empty_file(output)) {
      outcome = {Outcome::CANNOT_WRITE, name};
    }
  }
  if (outcome.outcome != Outcome::DONE) {
    platform::close_file(output);
  }
  return outcome;
}

FixOutcome outcome_of(FixResult result, const char* input_name, const char* output_name) {
  switch (result) {
    case FixResult::DONE: return GOOD;
    case FixResult::PREMATURE_END: return {Outcome::PREMATURE_END, input_name};
    case FixResult::READ_ERROR: return {Outcome::CANNOT_READ, input_name};
    case FixResult::WRITE_ERROR: return {Outcome::CANNOT_WRITE, output_name};
    case FixResult::REPORT_ERROR: return {Outcome::REPORT_LOST, nullptr};
  }
  return {Outcome::REPORT_LOST, nullptr};
}

}  // namespace

ReportTarget report_target(platform::File standard_output, bool may_take_image) {
  ReportTarget target{standard_output, false, {}, may_take_image};
  platform::FileStatus status{};
  if (platform::file_status(standard_output, status) &&
      (status.kind == platform::FileKind::REGULAR || status.kind == platform::FileKind::PIPE)) {
    target.guarded = true;
    target.identity = status.identity;
  }
  return target;
}

bool names_report(const ReportTarget& target, const char* name) {
  platform::FileStatus status{};
  return platform::name_status(name, status) && is_report(target, status);
}

FixOutcome fix_image(const FixJob& job, const ReportTarget& target, const FileBuffers& buffers,
                     OutputBuffer& report) {
  platform::File input{};
  platform::FileStatus input_status{};
  FixOutcome opened = open_input(job.input_name, target, input, input_status);
  if (opened.outcome != Outcome::DONE) {
    return opened;
  }
  platform::File output{};
  bool output_is_report = false;
  opened = open_output(job.output_name, input_status, target, output, output_is_report);
  if (opened.outcome != Outcome::DONE) {
    platform::close_file(input);
    return opened;
  }

  report_fixing(report, job.input_name, job.output_name, run_length(job.leader_size),
                run_length(job.block_gap));
  InputBuffer in = make_input(file_source(&input), buffers.input, buffers.input_size);
  OutputBuffer image = make_output(file_sink(&output), buffers.image, buffers.image_size);
  PassTally tally{};
  FixResult result = fix_stream(job, in, image, report, tally);

  if (!output_is_report && !platform::close_file(output) && result != FixResult::WRITE_ERROR) {
    result = FixResult::WRITE_ERROR;
  }
  if (!platform::close_file(input) && result == FixResult::DONE) {
    result = FixResult::READ_ERROR;
  }
  return outcome_of(result, job.input_name, job.output_name);
}

FixOutcome check_image(const char* input_name, const ReportTarget& target,
                       const FileBuffers& buffers, OutputBuffer& report, PassTally& tally) {
  tally = PassTally{0, 0};
  platform::File input{};
  platform::FileStatus input_status{};
  FixOutcome opened = open_input(input_name, target, input, input_status);
  if (opened.outcome != Outcome::DONE) {
    return opened;
  }
  // The blocks are still put into the image buffer as a fix puts them (the copy is also the
  // check), but its sink keeps nothing.
  InputBuffer in = make_input(file_source(&input), buffers.input, buffers.input_size);
  OutputBuffer image = make_output(discard_sink(), buffers.image, buffers.image_size);
  FixResult result = fix_stream(FixJob{input_name, nullptr, 0, 0}, in, image, report, tally);
  if (!platform::close_file(input) && result == FixResult::DONE) {
    result = FixResult::READ_ERROR;
  }
  return outcome_of(result, input_name, nullptr);
}

}  // namespace cassette
