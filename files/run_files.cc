#include "files/run_files.h"

#include "files/file_io.h"
#include "files/replacement.h"
#include "files/run_steps.h"

namespace cassette {

namespace {

// Why the output, as `status` says it is, must not be written, if it must not.
ImageEnd refuse_output(const RunFiles& files, const platform::FileStatus& status,
                       const StandardStreams& streams, bool image_may_use_output) {
  if (status.identity == files.input_status.identity) {
    return ended(Outcome::SAME_FILE, files.input_name, files.output_name);
  }
  if (is_stream(streams.output, status) && !image_may_use_output) {
    return ended(Outcome::SAME_AS_REPORT, files.output_name);
  }
  return GOOD;
}

// Opens the output, neither the input nor (unless the image may go there) standard output: a
// temporary file beside a new output or a lone regular file, else the output itself, truncated.
// The name is looked at first, so an input the user cannot write is still refused as the same.
ImageEnd open_output(RunFiles& files, const StandardStreams& streams, bool image_may_use_output) {
  platform::FileStatus status{};
  bool exists = platform::name_status(files.output_name, status);
  if (exists) {
    ImageEnd refused = refuse_output(files, status, streams, image_may_use_output);
    if (refused.outcome != Outcome::DONE) {
      return refused;
    }
    if (is_stream(streams.output, status)) {
      files.output = streams.output.file;
      files.output_kind = OutputKind::STANDARD_OUTPUT;
      return GOOD;
    }
  }
  bool replaceable = exists ? status.kind == platform::FileKind::REGULAR && status.links == 1
                            : platform::name_is_free(files.output_name);
  if (replaceable) {
    switch (begin_replacement(*files.replacement, files.output_name, exists ? &status : nullptr)) {
      case platform::Created::NEW:
        files.output_kind = OutputKind::REPLACEMENT;
        files.output = files.replacement->file;
        return GOOD;
      // A full disk: the old output must stay as it is.
      case platform::Created::FAILED: return ended(Outcome::CANNOT_WRITE, files.output_name);
      default: break;  // not to be replaced: written where it stands
    }
  }
  if (!platform::open_for_writing(files.output_name, files.output)) {
    return ended(Outcome::CANNOT_WRITE, files.output_name);
  }
  files.output_kind = OutputKind::WHERE_IT_STANDS;
  if (!platform::file_status(files.output, status)) {
    return ended(Outcome::CANNOT_WRITE, files.output_name);
  }
  // Refused here, the file was there before the open, which so created nothing.
  ImageEnd refused = refuse_output(files, status, streams, image_may_use_output);
  if (refused.outcome != Outcome::DONE) {
    return refused;
  }
  // An empty file is left alone: on ext4, truncating to zero (even a file that is empty already)
  // makes the close start writing the whole new file back, which costs more than the pass.
  if (status.kind == platform::FileKind::REGULAR && status.size > 0 &&
      !platform::truncate_file(files.output)) {
    return ended(Outcome::CANNOT_WRITE, files.output_name);
  }
  return GOOD;
}

PassResult run_fix_pass(RunFiles& files, const RunContext& run, const FixJob& job,
                        PassTally& tally) {
  InputBuffer in = input_of(files, run);
  OutputBuffer output =
      make_output(file_sink(&files.output), run.buffers.output, run.buffers.output_size);
  return fix_stream(job, in, output, *run.report, tally);
}

ImageEnd outcome_of(PassResult result, const RunFiles& files, const PassTally& tally) {
  ImageEnd end = GOOD;
  switch (result) {
    case PassResult::WHOLE: break;
    case PassResult::PREMATURE_END: end = ended(Outcome::PREMATURE_END, files.input_name); break;
    case PassResult::READ_ERROR: end = ended(Outcome::CANNOT_READ, files.input_name); break;
    case PassResult::WRITE_ERROR: end = ended(Outcome::CANNOT_WRITE, files.output_name); break;
    case PassResult::REPORT_ERROR: end = ended(Outcome::REPORT_LOST, nullptr); break;
  }
  end.tally = tally;
  return end;
}

}  // namespace

ImageEnd fix_file(const RunContext& run, const char* input_name, const char* output_name,
                  const FixJob& job, bool image_may_use_output) {
  Replacement replacement{};
  RunFiles files = files_of(RunMode::FIX, input_name, output_name, replacement);
  ImageEnd opened = open_input(files, *run.streams);
  if (opened.outcome == Outcome::DONE) {
    opened = open_output(files, *run.streams, image_may_use_output);
  }
  if (opened.outcome != Outcome::DONE) {
    return refuse(files, opened);
  }
  report_fixing(*run.report, input_name, output_name, job.leader_bytes, job.gap_bytes);
  PassTally tally{};
  PassResult result = check_input_size(files, run_fix_pass(files, run, job, tally));
  // After a premature end or a read error, a new output keeps the blocks read so far, all that
  // could be saved; a file that stood there stays as it was.
  bool read_failed = result == PassResult::PREMATURE_END || result == PassResult::READ_ERROR;
  bool replaces_a_file =
      files.output_kind == OutputKind::REPLACEMENT && files.replacement->replaces_a_file;
  Keep keep = result == PassResult::WRITE_ERROR || (read_failed && replaces_a_file) ? Keep::NOTHING
                                                                                    : Keep::OUTPUT;
  ImageEnd fixed = outcome_of(close_files(files, result, keep), files, tally);
  if (files.attribute_lost) {
    fixed.outcome = Outcome::ATTRIBUTE_LOST;  // of the output, as the write error it stands for
  }
  if (files.owner_lost) {
    fixed.outcome = Outcome::OWNER_LOST;
  }
  return completed(files, fixed);
}

ImageEnd test_file(const RunContext& run, const char* name) {
  report_testing(*run.report, name);
  Replacement none{};
  RunFiles files = files_of(RunMode::TEST, name, nullptr, none);
  ImageEnd opened = open_input(files, *run.streams);
  if (opened.outcome != Outcome::DONE) {
    return refuse(files, opened);
  }
  InputBuffer in = input_of(files, run);
  PassTally tally{};
  PassResult result = check_input_size(files, test_stream(in, *run.report, tally));
  ImageEnd tested = outcome_of(close_files(files, result, Keep::NOTHING), files, tally);
  tested.verdict = test_verdict(result, tally);
  return completed(files, tested);
}

}  // namespace cassette
