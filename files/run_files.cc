#include "files/run_files.h"

#include <algorithm>
#include <cstring>

#include "cassette/in_place_pass.h"
#include "files/file_io.h"
#include "files/replacement.h"

namespace cassette {

namespace {

// How the image is written, once the output is open.
enum class OutputKind {
  NONE,             // not open: a test, or not yet
  REPLACEMENT,      // into a temporary file that replaces the output at the end
  WHERE_IT_STANDS,  // into the output itself, opened and truncated
  STANDARD_OUTPUT,  // through standard output, which this run never closes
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
  std::uint64_t input_read;  // bytes the pass has read of the input
  std::uint64_t read_until;  // the input is read no further than this
  std::size_t last_read;     // bytes the last read that got any put at the input buffer's start
  BytesDigest* digest;       // in place, where no lease watches the image: every byte read
  SharedFolders* folders;    // in place: the folders the replacement may share, or nullptr
  bool attribute_lost;       // the replacement was discarded: see Committed::ATTRIBUTE_LOST
  bool owner_lost;           // the replacement was discarded: see Committed::OWNER_LOST
  bool name_is_no_link;      // in place: its name was just seen to be no symbolic link
};

RunFiles files_of(RunMode mode, const char* input_name, const char* output_name,
                  Replacement& replacement) {
  RunFiles files{};
  files.mode = mode;
  files.input_name = input_name;
  files.output_name = output_name;
  files.output_kind = OutputKind::NONE;
  files.replacement = &replacement;
  files.read_until = UINT64_MAX;
  return files;
}

// The input's source for the pass: counts what it reads, so that no call asks the file how far it
// came, and reads no further than `read_until`.
std::ptrdiff_t read_input(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& files = *static_cast<RunFiles*>(context);
  if (files.input_read >= files.read_until) {
    return 0;
  }
  capacity = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity, files.read_until - files.input_read));
  std::ptrdiff_t count = platform::read_file(files.input, buffer, capacity);
  if (count > 0) {
    files.input_read += static_cast<std::uint64_t>(count);
    files.last_read = static_cast<std::size_t>(count);
    if (files.digest != nullptr) {
      add_to_digest(*files.digest, buffer, static_cast<std::size_t>(count));
    }
  }
  return count;
}

InputBuffer input_of(RunFiles& files, const RunContext& run) {
  return make_input(ByteSource{read_input, &files}, run.buffers.input, run.buffers.input_size);
}

ImageEnd outcome(Outcome outcome, const char* file, const char* other = nullptr) {
  return ImageEnd{.outcome = outcome, .file = file, .other = other};
}

const ImageEnd GOOD{};

// `end` with the run's mode, its names and the temporary file it left behind, if any.
ImageEnd said(const RunFiles& files, ImageEnd end) {
  end.mode = files.mode;
  end.image = files.input_name;
  end.output = files.mode == RunMode::FIX ? files.output_name : nullptr;
  end.debris = files.replacement->debris;
  return end;
}

// Opens the input; refuses a folder, and a file that standard output writes to.
ImageEnd open_input(RunFiles& files, const StandardStreams& streams) {
  if (!platform::open_for_reading(files.input_name, files.input)) {
    return outcome(Outcome::CANNOT_OPEN, files.input_name);
  }
  files.input_open = true;
  platform::FileStatus& status = files.input_status;
  if (!platform::file_status(files.input, status) || status.kind == platform::FileKind::DIRECTORY) {
    return outcome(Outcome::CANNOT_READ, files.input_name);
  }
  if (is_stream(streams.output, status)) {
    return outcome(Outcome::SAME_AS_REPORT, files.input_name);
  }
  return GOOD;
}

// Why the output, as `status` says it is, must not be written, if it must not.
ImageEnd refuse_output(const RunFiles& files, const platform::FileStatus& status,
                       const StandardStreams& streams, bool image_may_use_output) {
  if (status.identity == files.input_status.identity) {
    return outcome(Outcome::SAME_FILE, files.input_name, files.output_name);
  }
  if (is_stream(streams.output, status) && !image_may_use_output) {
    return outcome(Outcome::SAME_AS_REPORT, files.output_name);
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
      case platform::Created::FAILED: return outcome(Outcome::CANNOT_WRITE, files.output_name);
      default: break;  // not to be replaced: written where it stands
    }
  }
  if (!platform::open_for_writing(files.output_name, files.output)) {
    return outcome(Outcome::CANNOT_WRITE, files.output_name);
  }
  files.output_kind = OutputKind::WHERE_IT_STANDS;
  if (!platform::file_status(files.output, status)) {
    return outcome(Outcome::CANNOT_WRITE, files.output_name);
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
    return outcome(Outcome::CANNOT_WRITE, files.output_name);
  }
  return GOOD;
}

// Refuses, before it is opened, an image to be fixed in place that is there but neither a regular
// file nor a folder: opening a FIFO would wait for a writer, and none can be replaced.
ImageEnd look_at_image(const RunFiles& files, const platform::FileStatus* named) {
  platform::FileStatus status{};
  bool known =
      named != nullptr ? (status = *named, true) : platform::name_status(files.input_name, status);
  if (known && status.kind != platform::FileKind::REGULAR &&
      status.kind != platform::FileKind::DIRECTORY) {
    return outcome(Outcome::NOT_REGULAR, files.input_name);
  }
  return GOOD;  // a folder, or a name that reaches nothing, is told when it is opened
}

// Refuses an open image that cannot be replaced by a new file: one that is not a regular file,
// or has other hard links, which a new file would part from it, or none, when it was replaced or
// removed since it was opened.
ImageEnd refuse_replacing(const RunFiles& files) {
  const platform::FileStatus& status = files.input_status;
  if (status.kind != platform::FileKind::REGULAR) {
    return outcome(Outcome::NOT_REGULAR, files.input_name);
  }
  if (status.links == 0) {
    return outcome(Outcome::CHANGED, files.input_name);
  }
  if (status.links != 1) {
    return outcome(Outcome::HARD_LINKED, files.input_name);
  }
  return GOOD;
}

// The new image of an image fixed in place, compared with the old as it is made. The temporary
// file is made only at the first difference, with the equal bytes before it copied from the old
// image, so that an image that would not change is never written.
struct NewImage {
  RunFiles* files;
  const FileBuffers* buffers;
  InPlaceComparison compared;
  bool started;      // the temporary file is made, and takes every byte from now on
  Outcome given_up;  // why it could not be made (READ_ONLY, CANNOT_WRITE, CANNOT_READ), or DONE
};

// The old image's source for the comparison (`context` a NewImage): its bytes where the pass's
// input buffer still holds them (an image that fits in it is never read twice), else read back
// into the old image's buffer.
std::ptrdiff_t old_bytes(void* context, std::uint64_t at, std::size_t size,
                         const std::uint8_t*& bytes) {
  const auto& new_image = *static_cast<const NewImage*>(context);
  // The input buffer's bytes stand where the last read that got any put them, even after a read
  // that found the end.
  std::uint64_t read = new_image.files->input_read;
  std::uint64_t start = read - new_image.files->last_read;
  if (at >= start && at < read) {
    bytes = new_image.buffers->input + (at - start);
    return static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(size, read - at));
  }
  bytes = new_image.buffers->old;
  return platform::read_at(new_image.files->input, at, new_image.buffers->old,
                           std::min(size, new_image.buffers->old_size));
}

// Makes the temporary file, with the old image's mode, owner and group, and copies into it the
// bytes the new image has taken so far, which the old one holds too. Returns false, with
// `given_up` set, if it cannot.
bool start_new_image(NewImage& new_image) {
  RunFiles& files = *new_image.files;
  if (files.input_status.read_only) {  // its owner protected it, and root may not overrule that
    new_image.given_up = Outcome::READ_ONLY;
    return false;
  }
  if (begin_replacement(*files.replacement, files.input_name, &files.input_status, files.folders,
                        files.name_is_no_link, &files.input) != platform::Created::NEW) {
    new_image.given_up = Outcome::CANNOT_WRITE;
    return false;
  }
  files.output_kind = OutputKind::REPLACEMENT;
  files.output = files.replacement->file;
  new_image.started = true;
  std::uint64_t taken = new_image.compared.taken;
  for (std::uint64_t at = 0; at < taken;) {
    auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(taken - at, new_image.buffers->old_size));
    const std::uint8_t* old = nullptr;
    std::ptrdiff_t count = old_bytes(&new_image, at, chunk, old);
    if (count <= 0) {
      new_image.given_up = Outcome::CANNOT_READ;
      return false;
    }
    if (!platform::write_file(files.output, old, static_cast<std::size_t>(count))) {
      new_image.given_up = Outcome::CANNOT_WRITE;
      return false;
    }
    at += static_cast<std::uint64_t>(count);
  }
  return true;
}

// The image sink of a fix in place: see NewImage. Once the new image is given up, or the old one
// cannot be read back, the rest of it is dropped, so that the pass still reads and reports the
// whole image.
bool write_in_place(void* context, const std::uint8_t* data, std::size_t size) {
  auto& new_image = *static_cast<NewImage*>(context);
  bool kept = new_image.given_up == Outcome::DONE &&
              (new_image.started || old_image_holds(new_image.compared, data, size) ||
               (!new_image.compared.unreadable && start_new_image(new_image)));
  if (kept && new_image.started && !platform::write_file(new_image.files->output, data, size)) {
    return false;
  }
  take_new_bytes(new_image.compared, size);
  return true;
}

PassResult run_fix_pass(RunFiles& files, const RunContext& run, const FixJob& job,
                        PassTally& tally) {
  InputBuffer in = input_of(files, run);
  OutputBuffer output =
      make_output(file_sink(&files.output), run.buffers.output, run.buffers.output_size);
  return fix_stream(job, in, output, *run.report, tally);
}

// `result`, or a read error when a regular input has ended before the size it had when it was
// opened (it was cut while it was read: what is missing was never seen).
PassResult check_input_size(const RunFiles& files, PassResult result) {
  if ((result == PassResult::WHOLE || result == PassResult::PREMATURE_END ||
       result == PassResult::REPORT_ERROR) &&
      files.input_status.kind == platform::FileKind::REGULAR &&
      files.input_read < files.input_status.size) {
    return PassResult::READ_ERROR;
  }
  return result;
}

// What becomes of the output as the run closes it.
enum class Keep {
  NOTHING,  // dropped: a temporary file is removed, and no failure to close it counts
  OUTPUT,   // kept: a temporary file replaces its target
  PENDING,  // kept for later: a temporary file stays open, for commit_in_place
};

// Closes every file of the run that is open, the input first, then the output, kept as `keep`
// says. Returns `result`, or a read error if closing the input failed after a whole pass, or a
// write error if the output was to be kept and cutting, closing or renaming it failed.
PassResult close_files(RunFiles& files, PassResult result, Keep keep) {
  if (files.input_open) {
    files.input_open = false;
    if (!platform::close_file(files.input) && result == PassResult::WHOLE) {
      result = PassResult::READ_ERROR;
    }
  }
  bool kept = true;
  switch (files.output_kind) {
    case OutputKind::NONE: break;
    case OutputKind::REPLACEMENT:
      if (keep == Keep::NOTHING) {
        discard_replacement(*files.replacement);
        break;
      }
      if (keep == Keep::OUTPUT) {
        Committed committed = commit_replacement(*files.replacement);
        kept = committed == Committed::REPLACED;
        files.attribute_lost = committed == Committed::ATTRIBUTE_LOST;
        files.owner_lost = committed == Committed::OWNER_LOST;
      } else {
        platform::start_writeback(files.output);
      }
      break;
    case OutputKind::WHERE_IT_STANDS: kept = platform::close_file(files.output); break;
    // An image written through standard output in place (`1<>FILE`) ends where it stops: nothing
    // of what the file held before stays after it.
    case OutputKind::STANDARD_OUTPUT:
      kept = keep == Keep::NOTHING || platform::cut_at_position(files.output);
      break;
  }
  files.output_kind = OutputKind::NONE;
  return keep != Keep::NOTHING && !kept ? PassResult::WRITE_ERROR : result;
}

ImageEnd outcome_of(PassResult result, const RunFiles& files, const PassTally& tally) {
  ImageEnd end = GOOD;
  switch (result) {
    case PassResult::WHOLE: break;
    case PassResult::PREMATURE_END: end = outcome(Outcome::PREMATURE_END, files.input_name); break;
    case PassResult::READ_ERROR: end = outcome(Outcome::CANNOT_READ, files.input_name); break;
    case PassResult::WRITE_ERROR: end = outcome(Outcome::CANNOT_WRITE, files.output_name); break;
    case PassResult::REPORT_ERROR: end = outcome(Outcome::REPORT_LOST, nullptr); break;
  }
  end.tally = tally;
  return end;
}

// A run refused before its pass: every file it opened is closed, nothing is kept.
ImageEnd refuse(RunFiles& files, const ImageEnd& refused) {
  close_files(files, PassResult::WHOLE, Keep::NOTHING);
  return said(files, refused);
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
  return said(files, fixed);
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
  return said(files, tested);
}

void fix_in_place(const RunContext& run, const FixJob& job, InPlaceFix& fix) {
  const char* name = fix.name;
  report_fixing_in_place(*run.report, name, job.leader_bytes, job.gap_bytes);
  RunFiles files = files_of(RunMode::IN_PLACE, name, name, fix.pending);
  files.folders = fix.folders;
  files.name_is_no_link = fix.named != nullptr && !fix.named->link;
  ImageEnd opened = look_at_image(files, fix.named);
  if (opened.outcome == Outcome::DONE) {
    opened = open_input(files, *run.streams);
  }
  if (opened.outcome == Outcome::DONE) {
    opened = refuse_replacing(files);
  }
  if (opened.outcome == Outcome::DONE && files.input_status.size > fix.held_up_to) {
    opened = outcome(Outcome::CHANGED, name);
  }
  // Before its first byte is read: from here on, a write by another program is found.
  if (opened.outcome == Outcome::DONE &&
      !watch_old_file(fix.pending, files.input,
                      is_stream(run.streams->error, files.input_status))) {
    opened = outcome(Outcome::OPEN_FOR_WRITING, name);
  }
  if (opened.outcome != Outcome::DONE) {
    fix.outcome = refuse(files, opened);
    return;
  }
  // Read as far as its size, and no further: bytes another program adds make it a file that
  // changed, which its commit finds. A file that tells no size (of /proc) is read to its end.
  if (files.input_status.size > 0) {
    files.read_until = files.input_status.size;
  }
  files.digest = fix.pending.leased ? nullptr : &fix.pending.as_read;
  InputBuffer in = input_of(files, run);
  NewImage new_image{&files, &run.buffers, {}, false, Outcome::DONE};
  new_image.compared = start_comparison({old_bytes, &new_image}, files.input_status.size);
  OutputBuffer out = make_output(ByteSink{write_in_place, &new_image}, run.buffers.output,
                                 run.buffers.output_size);
  PassTally tally{};
  PassResult result = check_input_size(files, fix_stream(job, in, out, *run.report, tally));
  ImageEnd fixed =
      outcome(in_place_outcome(result, tally, new_image.compared, new_image.given_up), name);
  // A new image whose bytes the old one holds, but not at its size, is started here, at its end.
  if (replaces_old_image(fixed.outcome) && !new_image.started && !start_new_image(new_image)) {
    fixed.outcome = new_image.given_up;
  }
  Keep keep = replaces_old_image(fixed.outcome) ? Keep::PENDING : Keep::NOTHING;
  if (keep == Keep::PENDING) {  // held open for the commit, which reads its attributes from it
    fix.pending.old = files.input;
    fix.pending.old_open = true;
    files.input_open = false;
  }
  close_files(files, PassResult::WHOLE, keep);
  fixed.tally = tally;
  fix.outcome = said(files, fixed);
  fix.bytes = new_image.compared.taken;
}

void commit_in_place(InPlaceFix* fixes, std::size_t count) {
  if (count > platform::INTERRUPT_SLOTS) {  // more than a group holds: never by the groups of -i
    commit_in_place(fixes, platform::INTERRUPT_SLOTS);
    commit_in_place(fixes + platform::INTERRUPT_SLOTS, count - platform::INTERRUPT_SLOTS);
    return;
  }
  Replacement* group[platform::INTERRUPT_SLOTS] = {};
  Committed committed[platform::INTERRUPT_SLOTS] = {};
  std::size_t pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!fixes[i].pending.temporary.empty()) {
      group[pending++] = &fixes[i].pending;
    }
  }
  commit_replacements(group, committed, pending);
  for (std::size_t i = 0, at = 0; i < count && at < pending; ++i) {
    if (&fixes[i].pending != group[at]) {
      continue;
    }
    ImageEnd& fixed = fixes[i].outcome;
    switch (committed[at++]) {
      case Committed::REPLACED: break;
      case Committed::NOT_REPLACED: fixed.outcome = Outcome::CANNOT_WRITE; break;
      case Committed::NOT_RECORDED: fixed.outcome = Outcome::NOT_RECORDED; break;
      case Committed::ATTRIBUTE_LOST: fixed.outcome = Outcome::ATTRIBUTE_LOST; break;
      case Committed::OWNER_LOST: fixed.outcome = Outcome::OWNER_LOST; break;
      case Committed::CHANGED: fixed.outcome = Outcome::CHANGED; break;
    }
    fixed.file = fixes[i].name;
    fixed.debris = fixes[i].pending.debris;
  }
}

}  // namespace cassette
