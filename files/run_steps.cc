/*
 * Carries a run's files through one RunFiles: files_of fills it with nothing open, open_input
 * opens and checks the input, and the pass then pulls bytes through read_input, which records
 * progress, digest and errors there. close_files settles the output by its kind and resets what it
 * acted on, so a second call finds nothing to close. ended and call_failed start an ImageEnd;
 * completed adds the names and the replacement's debris, which refuse therefore asks for only
 * after closing.
 */
#include "files/run_steps.h"

#include <algorithm>

namespace cassette {

namespace {

// The input's source for the pass: counts what it reads, so that no call asks the file how far it
// came, and reads no further than `read_until`.
std::ptrdiff_t read_input(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& files = *static_cast<RunFiles*>(context);
  if (files.input_read >= files.read_until) {
    return 0;
  }
  // With `read_until` 100, 90 bytes read and room for 64, this asks for 10. The minimum is taken
  // in 64 bits and never exceeds `capacity`, so the cast back loses nothing.
  capacity = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity, files.read_until - files.input_read));
  std::ptrdiff_t count = platform::read_file(files.input, buffer, capacity);
  if (count > 0) {
    files.input_read += static_cast<std::uint64_t>(count);
    // Set only by a read that got bytes: the 0 at the end leaves the size of the last filled read
    // standing.
    files.last_read = static_cast<std::size_t>(count);
    if (files.digest != nullptr) {
      add_to_digest(*files.digest, buffer, static_cast<std::size_t>(count));
    }
  } else if (count < 0) {
    files.error = platform::last_error();
  }
  return count;
}

}  // namespace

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

InputBuffer input_of(RunFiles& files, const RunContext& run) {
  // The source holds the address of `files`, which must stay where it is while the buffer is in
  // use.
  return make_input(ByteSource{read_input, &files}, run.buffers.input, run.buffers.input_size);
}

ImageEnd ended(Outcome outcome, const char* file, const char* other) {
  return ImageEnd{.outcome = outcome, .file = file, .other = other};
}

ImageEnd call_failed(Outcome outcome, const char* file) {
  ImageEnd end = ended(outcome, file);
  // The error is fetched before any further platform call can replace it.
  end.cause = cause_of(platform::last_error());
  return end;
}

std::string cause_of(int code) { return code != 0 ? platform::error_text(code) : std::string(); }

ImageEnd completed(const RunFiles& files, ImageEnd end) {
  end.mode = files.mode;
  end.image = files.input_name;
  end.output = files.mode == RunMode::FIX ? files.output_name : nullptr;
  end.debris = files.replacement->debris;
  return end;
}

ImageEnd open_input(RunFiles& files, const StandardStreams& streams) {
  if (!platform::open_for_reading(files.input_name, files.input)) {
    return call_failed(Outcome::CANNOT_OPEN, files.input_name);
  }
  // Set at once, so that a refusal by the checks below still has the input closed by close_files.
  files.input_open = true;
  platform::FileStatus& status = files.input_status;
  if (!platform::file_status(files.input, status)) {
    return call_failed(Outcome::CANNOT_READ, files.input_name);
  }
  if (status.kind == platform::FileKind::DIRECTORY) {
    return ended(Outcome::CANNOT_READ, files.input_name);
  }
  if (is_stream(streams.output, status)) {
    return ended(Outcome::SAME_AS_REPORT, files.input_name);
  }
  return GOOD;
}

PassResult check_input_size(const RunFiles& files, PassResult result) {
  // A write error is left alone, since such a pass may stop before the input ends. A file of 1000
  // bytes at opening that gave 600 turns WHOLE into READ_ERROR; one that grew to 1200 passes.
  if ((result == PassResult::WHOLE || result == PassResult::PREMATURE_END ||
       result == PassResult::REPORT_ERROR) &&
      files.input_status.kind == platform::FileKind::REGULAR &&
      files.input_read < files.input_status.size) {
    return PassResult::READ_ERROR;
  }
  return result;
}

PassResult close_files(RunFiles& files, PassResult result, Keep keep) {
  if (files.input_open) {
    files.input_open = false;
    // The close comes first in the condition, so it happens whatever the result; an earlier
    // failure is not overwritten.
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
        // `kept` stays true here, and the kind becomes NONE below, so the replacement's file is
        // left to whoever commits it later.
        platform::start_writeback(files.output);
      }
      break;
    case OutputKind::WHERE_IT_STANDS: kept = platform::close_file(files.output); break;
    // An image written through standard output in place (`1<>FILE`) ends where it stops: nothing
    // of what the file held before stays after it.
    case OutputKind::STANDARD_OUTPUT:
      kept = keep == Keep::NOTHING || platform::cut_at_position(files.output);
      break;
    // The scratch file is gone once closed; the output is closed here only when it was never
    // written.
    case OutputKind::STAGED:
      platform::close_file(files.output);
      if (files.target_open) {
        files.target_open = false;
        platform::close_file(files.target);
      }
      break;
  }
  files.output_kind = OutputKind::NONE;
  // A failure to keep the output outranks `result`, even a read error.
  return keep != Keep::NOTHING && !kept ? PassResult::WRITE_ERROR : result;
}

ImageEnd refuse(RunFiles& files, const ImageEnd& refused) {
  close_files(files, PassResult::WHOLE, Keep::NOTHING);
  return completed(files, refused);
}

}  // namespace cassette
