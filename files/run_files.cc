#include "files/run_files.h"

#include <algorithm>

#include "files/file_io.h"
#include "files/replacement.h"
#include "files/run_steps.h"

namespace cassette {

namespace {

// Why the output, whose status is `status`, must not be written, if it must not.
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

// Opens the output (never the input, nor standard output unless the image may go there): a
// temporary file beside a new output or a lone regular file; another regular file untouched, with
// a scratch file for the new image; else the output itself, truncated.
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
      case platform::Created::FAILED: return call_failed(Outcome::CANNOT_WRITE, files.output_name);
      default: break;  // not to be replaced: written where it stands
    }
  }
  if (!platform::open_for_writing(files.output_name, files.output)) {
    return call_failed(Outcome::CANNOT_WRITE, files.output_name);
  }
  files.output_kind = OutputKind::WHERE_IT_STANDS;
  if (!platform::file_status(files.output, status)) {
    return call_failed(Outcome::CANNOT_WRITE, files.output_name);
  }
  // Refused here, the file was there before the open, which so created nothing.
  ImageEnd refused = refuse_output(files, status, streams, image_may_use_output);
  if (refused.outcome != Outcome::DONE) {
    return refused;
  }
  // Its bytes stay as they are until the pass has ended well: a failed run leaves it as it was.
  if (exists && status.kind == platform::FileKind::REGULAR) {
    platform::File scratch{};
    if (!platform::open_scratch_file(files.output_name, scratch)) {
      ImageEnd failed = call_failed(Outcome::NO_SCRATCH_FILE, files.output_name);
      failed.file = platform::scratch_folder();
      return failed;
    }
    files.target = files.output;
    files.target_open = true;
    files.output = scratch;
    files.output_kind = OutputKind::STAGED;
    return GOOD;
  }
  // An empty file is left alone: on ext4, truncating to zero (even a file that is empty already)
  // makes the close start writing the whole new file back, which costs more than the pass.
  if (status.kind == platform::FileKind::REGULAR && status.size > 0 &&
      !platform::truncate_file(files.output)) {
    return call_failed(Outcome::CANNOT_WRITE, files.output_name);
  }
  return GOOD;
}

// The image's sink: the output's file, the error of a failed write kept in `files`.
bool write_output(void* context, const std::uint8_t* data, std::size_t size) {
  auto& files = *static_cast<RunFiles*>(context);
  if (platform::write_file(files.output, data, size)) {
    return true;
  }
  files.error = platform::last_error();
  return false;
}

PassResult run_fix_pass(RunFiles& files, const RunContext& run, const FixJob& job,
                        PassTally& tally) {
  InputBuffer in = input_of(files, run);
  OutputBuffer output =
      make_output({write_output, &files}, run.buffers.output, run.buffers.output_size);
  return fix_stream(job, in, output, *run.report, tally);
}

// How copying the new image into an output written where it stands came out.
enum class Copied {
  WHOLE,      // the output holds the new image
  UNTOUCHED,  // it failed, and the output holds its old bytes, as they were
  IN_PART,    // it failed once the old bytes had begun to change
};

// Copies `files`' new image from the scratch file into the output, through `buffer`, and closes
// the output. The bytes past the old end go first, since only they need more room on the disk: a
// full disk, a quota or a file size limit stops the copy before any old byte has changed, and the
// output is cut back to its old size.
Copied copy_staged(RunFiles& files, std::uint8_t* buffer, std::size_t size) {
  files.target_open = false;
  // Each failed call keeps its error, the first of them the one said.
  auto done = [&files](bool done) {
    if (!done && files.error == 0) {
      files.error = platform::last_error();
    }
    return done;
  };
  platform::FileStatus made{};
  platform::FileStatus old{};
  if (!done(platform::file_status(files.output, made) &&
            platform::file_status(files.target, old))) {
    platform::close_file(files.target);
    return Copied::UNTOUCHED;
  }
  auto copy = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to;) {
      auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, size));
      std::ptrdiff_t count = platform::read_at(files.output, at, buffer, chunk);
      if (count <= 0) {  // 0: a scratch file shorter than it was, though no call failed
        return count < 0 && done(false);
      }
      if (!done(platform::write_at(files.target, at, buffer, static_cast<std::size_t>(count)))) {
        return false;
      }
      at += static_cast<std::uint64_t>(count);
    }
    return true;
  };
  if (made.size > old.size && !copy(old.size, made.size)) {
    bool cut_back = done(platform::set_size(files.target, old.size));
    return done(platform::close_file(files.target)) && cut_back ? Copied::UNTOUCHED
                                                                : Copied::IN_PART;
  }
  bool whole = copy(0, std::min(made.size, old.size)) &&
               (made.size >= old.size || done(platform::set_size(files.target, made.size)));
  return done(platform::close_file(files.target)) && whole ? Copied::WHOLE : Copied::IN_PART;
}

// copy_staged with the signals that end the run held, so that one sent meanwhile ends it only
// once the output holds the new image whole (or its old bytes, as they were), never halfway.
Copied copy_into_target(RunFiles& files, std::uint8_t* buffer, std::size_t size) {
  platform::hold_interrupts();
  Copied copied = copy_staged(files, buffer, size);
  platform::release_interrupts();
  return copied;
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
  if (result == PassResult::READ_ERROR || result == PassResult::WRITE_ERROR) {
    end.cause = cause_of(files.error);  // none for an input cut while it was read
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
  bool staged = files.output_kind == OutputKind::STAGED;
  bool replaces_a_file = staged || (files.output_kind == OutputKind::REPLACEMENT &&
                                    files.replacement->replaces_a_file);
  Keep keep = result == PassResult::WRITE_ERROR || (read_failed && replaces_a_file) ? Keep::NOTHING
                                                                                    : Keep::OUTPUT;
  Copied copied = staged && keep == Keep::OUTPUT
                      ? copy_into_target(files, run.buffers.output, run.buffers.output_size)
                      : Copied::WHOLE;
  PassResult closed = close_files(files, result, keep);
  if (closed != result && files.error == 0) {
    files.error = platform::last_error();  // of the close, commit or rename that failed
  }
  ImageEnd fixed = outcome_of(closed, files, tally);
  if (copied != Copied::WHOLE) {
    fixed.outcome = copied == Copied::IN_PART ? Outcome::WRITTEN_IN_PART : Outcome::CANNOT_WRITE;
    fixed.file = files.output_name;
    fixed.cause = cause_of(files.error);
  }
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
