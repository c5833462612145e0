#include "cassette/run_files.h"

#include <chrono>
#include <cstdio>
#include <cstring>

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

// Notes whether the file `status` describes is standard error, which the run must then keep off.
void note_standard_error(RunFiles& files, const StandardStreams& streams,
                         const platform::FileStatus& status) {
  files.uses_standard_error = files.uses_standard_error || is_standard_error(streams, status);
}

// The temporary file is no longer the run's: an interrupt leaves its name alone.
void forget_temporary(RunFiles& files) {
  platform::forget_on_interrupt();
  files.temporary.clear();
}

// Closes and removes the temporary file: its target stays as it was.
void discard_temporary(RunFiles& files) {
  if (files.output_open) {
    platform::close_file(files.output);
    files.output_open = false;
  }
  platform::remove_file(files.temporary);
  forget_temporary(files);
}

// Closes the temporary file and puts it in its target's place; returns false, having removed it,
// if either fails.
bool rename_into_place(RunFiles& files) {
  files.output_open = false;
  bool renamed =
      platform::close_file(files.output) && platform::replace_file(files.temporary, files.target);
  if (!renamed) {
    platform::remove_file(files.temporary);
  }
  forget_temporary(files);
  return renamed;
}

// `result`, or a read error when a regular input has ended before the size it had when it was
// opened (it was cut while it was read: what is missing was never seen).
FixResult check_input_size(const RunFiles& files, FixResult result) {
  std::uint64_t read = 0;
  if ((result == FixResult::DONE || result == FixResult::PREMATURE_END ||
       result == FixResult::REPORT_ERROR) &&
      files.input_status.kind == platform::FileKind::REGULAR &&
      platform::position(files.input, read) && read < files.input_status.size) {
    return FixResult::READ_ERROR;
  }
  return result;
}

// Closes the input; a failed close after a whole pass is a read error.
FixResult close_input(RunFiles& files, FixResult result) {
  if (files.input_open) {
    files.input_open = false;
    if (!platform::close_file(files.input) && result == FixResult::DONE) {
      return FixResult::READ_ERROR;
    }
  }
  return result;
}

// Whether the open input and the new image in the temporary file hold the same bytes.
bool same_bytes(const RunFiles& files, const FileBuffers& buffers) {
  std::uint64_t size = 0;
  if (!platform::position(files.output, size) || size != files.input_status.size) {
    return false;
  }
  std::size_t chunk =
      buffers.input_size < buffers.image_size ? buffers.input_size : buffers.image_size;
  for (std::uint64_t at = 0; at < size;) {
    std::ptrdiff_t old_count = platform::read_at(files.input, at, buffers.input, chunk);
    std::ptrdiff_t new_count = platform::read_at(files.output, at, buffers.image, chunk);
    if (old_count <= 0 || old_count != new_count ||
        std::memcmp(buffers.input, buffers.image, static_cast<std::size_t>(old_count)) != 0) {
      return false;
    }
    at += static_cast<std::uint64_t>(old_count);
  }
  return true;
}

// Creates a new file in the folder of `target`, exclusively (never an existing file), named after
// it with a dot in front, so that listings and `*.cas` pass it by, and ".tmp" behind, so that it
// is never taken for an image. An interrupt removes it from before it exists.
platform::Created create_beside(const std::string& target, bool owner_only, platform::File& file,
                                std::string& name) {
  std::string folder = platform::folder_part(target);
  std::string base = target.substr(folder.size());
  // Not the whole of a long name, whose length the system limits for the new name too; never cut
  // inside a UTF-8 character.
  constexpr std::size_t KEPT = 128;
  if (base.size() > KEPT) {
    std::size_t cut = KEPT;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    base.resize(cut);
  }
  // Names differ from run to run and from process to process (the stack's address), and one that
  // is taken all the same only makes the next try.
  auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&folder));
  platform::Created created = platform::Created::TAKEN;
  for (int tries = 0; tries < 100 && created == platform::Created::TAKEN; ++tries) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx.tmp",
                  static_cast<unsigned long long>(seed >> 32));
    platform::forget_on_interrupt();  // before the name it points to changes
    name = folder + "." + base + suffix;
    platform::remove_on_interrupt(name);
    created = platform::create_new(name, file, owner_only);
  }
  if (created != platform::Created::NEW) {
    platform::forget_on_interrupt();
    name.clear();
  }
  return created == platform::Created::TAKEN ? platform::Created::FAILED : created;
}

// Opens a temporary file beside the file `name` leads to, for a new image that replaces it, or
// that is created as `name` when `like` is nullptr, with the attributes, mode, owner and group of
// `like`. REFUSED when the file is not to be replaced (a link that cannot be followed, no leave
// to); FAILED when it cannot be made (a full disk) or would grant an access the old one does not.
platform::Created open_temporary(RunFiles& files, const char* name,
                                 const platform::FileStatus* like) {
  platform::Created created = platform::Created::REFUSED;
  if (platform::replaced_name(name, files.target) &&
      (like == nullptr || platform::may_replace(files.target, *like))) {
    // Kept to its owner until it has the mode of the file it replaces.
    created = create_beside(files.target, like != nullptr, files.output, files.temporary);
  }
  if (created != platform::Created::NEW) {
    files.target.clear();
    return created;
  }
  files.output_open = true;
  if (like != nullptr && !platform::take_attributes_of(files.output, files.target, *like)) {
    discard_temporary(files);
    return platform::Created::FAILED;
  }
  return created;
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
  return RunFiles{input_name, output_name, {}, {}, {}, false, false, false, false, {}, {}};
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
  note_standard_error(files, streams, status);
  return GOOD;
}

// The name is looked at before the open too, so that an input the user cannot write still gets
// the same-file refusal rather than a write error.
FixOutcome open_output(RunFiles& files, const StandardStreams& streams) {
  platform::FileStatus status{};
  bool exists = platform::name_status(files.output_name, status);
  if (exists) {
    FixOutcome refused = refuse_output(files, status, streams);
    if (refused.outcome != Outcome::DONE) {
      return refused;
    }
    note_standard_error(files, streams, status);
    if (is_standard_output(streams, status)) {
      files.output = streams.output;
      files.output_is_standard_output = true;
      return GOOD;
    }
  }
  bool replaceable = exists ? status.kind == platform::FileKind::REGULAR && status.links == 1
                            : platform::name_is_free(files.output_name);
  if (replaceable) {
    platform::Created created =
        open_temporary(files, files.output_name, exists ? &status : nullptr);
    if (created == platform::Created::NEW) {
      return GOOD;
    }
    if (created == platform::Created::FAILED) {  // a full disk: the old output must stay as it is
      return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
    }
  }
  // Written where it stands, as only a file that is not replaced can be.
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
  note_standard_error(files, streams, status);
  // An empty file is left alone: on ext4, truncating to zero (even a file that is empty already)
  // makes the close start writing the whole new file back, which costs more than the pass.
  if (status.kind == platform::FileKind::REGULAR && status.size > 0 &&
      !platform::empty_file(files.output)) {
    return {Outcome::CANNOT_WRITE, files.output_name, nullptr};
  }
  return GOOD;
}

FixOutcome look_at_replaced(const RunFiles& files) {
  platform::FileStatus status{};
  if (platform::name_status(files.input_name, status) &&
      status.kind != platform::FileKind::REGULAR && status.kind != platform::FileKind::DIRECTORY) {
    return {Outcome::NOT_REGULAR, files.input_name, nullptr};
  }
  return GOOD;  // a folder, or a name that reaches nothing, is told when it is opened
}

FixOutcome open_replacement(RunFiles& files) {
  const platform::FileStatus& status = files.input_status;
  if (status.kind != platform::FileKind::REGULAR) {
    return {Outcome::NOT_REGULAR, files.input_name, nullptr};
  }
  if (status.links != 1) {
    return {Outcome::HARD_LINKED, files.input_name, nullptr};
  }
  if (open_temporary(files, files.input_name, &status) != platform::Created::NEW) {
    return {Outcome::CANNOT_WRITE, files.input_name, nullptr};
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
  result = check_input_size(files, result);
  // An image written through standard output in place (`1<>FILE`) ends where it stops: nothing
  // of what the file held before stays after it.
  if (files.output_is_standard_output && result != FixResult::WRITE_ERROR &&
      !platform::cut_at_position(files.output)) {
    result = FixResult::WRITE_ERROR;
  }
  result = close_input(files, result);
  if (!files.temporary.empty()) {
    if (result == FixResult::WRITE_ERROR) {
      discard_temporary(files);
    } else if (!rename_into_place(files)) {
      result = FixResult::WRITE_ERROR;
    }
  } else if (files.output_open) {
    files.output_open = false;
    if (!platform::close_file(files.output) && result != FixResult::WRITE_ERROR) {
      result = FixResult::WRITE_ERROR;
    }
  }
  return outcome_of(result, files);
}

FixOutcome replace_in_place(RunFiles& files, FixResult result, const PassTally& tally,
                            const FileBuffers& buffers) {
  result = check_input_size(files, result);
  FixOutcome outcome = outcome_of(result, files);
  // Read to its end (a lost report changes nothing of the image); else cut inside a block or
  // unreadable, and replacing it would drop what the pass could not take.
  bool read_whole = result == FixResult::DONE || result == FixResult::REPORT_ERROR;
  if (result == FixResult::WRITE_ERROR) {
    outcome = {Outcome::CANNOT_WRITE, files.input_name, nullptr};  // the image is not replaced
  } else if (!read_whole) {
  } else if (tally.blocks == 0) {
    outcome = {Outcome::NO_BLOCK, files.input_name, nullptr};
  } else if (same_bytes(files, buffers)) {
    outcome = {Outcome::UNCHANGED, files.input_name, nullptr};
  } else {
    // The image is the user's only copy: its new bytes reach the disk before the rename.
    close_input(files, FixResult::DONE);
    if (!platform::sync_file(files.output)) {
      discard_temporary(files);
      return {Outcome::CANNOT_WRITE, files.input_name, nullptr};
    }
    if (!rename_into_place(files) || !platform::sync_folder_of(files.target)) {
      return {Outcome::CANNOT_WRITE, files.input_name, nullptr};
    }
    return outcome;
  }
  discard_temporary(files);
  close_input(files, FixResult::DONE);
  return outcome;
}

void close_unused(RunFiles& files) {
  if (!files.temporary.empty()) {
    discard_temporary(files);
  }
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
