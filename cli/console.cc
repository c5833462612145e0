#include "cli/console.h"

#include "files/file_io.h"
#include "platform/platform.h"

namespace cli {

namespace {

void put_text(cassette::Report& report, std::string_view text) {
  cassette::put_bytes(report.out, text.data(), text.size());
}

void put_pieces(cassette::Report& report, std::span<const Piece> pieces) {
  for (const Piece& piece : pieces) {
    if (piece.is_name) {
      cassette::put_name(report, piece.text.data(), piece.text.size());
    } else {
      put_text(report, piece.text);
    }
  }
}

// Puts a line on standard error and flushes it, unless standard error must be kept off.
void tell(Console& console, std::span<const Piece> pieces) {
  if (!console.err_refused) {
    put_pieces(console.err, pieces);
    cassette::flush(console.err.out);
  }
}

// The one failure whose message cannot go to standard output.
void tell_lost(Console& console) {
  console.out_lost = true;
  // The flag is set even when tell keeps silent because standard error is refused, so the message
  // is tried once at most.
  if (!console.lost_told) {
    const Piece lost[] = {{"Error: Unable to write standard output\n"}};
    tell(console, lost);
    console.lost_told = true;
  }
}

// Standard output's sink beneath its buffer, through which the console learns that the reader of
// its pipe has gone.
bool write_out(void* context, const std::uint8_t* data, std::size_t size) {
  auto& console = *static_cast<Console*>(context);
  if (console.out_sink.write(console.out_sink.context, data, size)) {
    return true;
  }
  console.reader_gone = console.reader_gone || platform::reader_gone(platform::last_error());
  return false;
}

// Flushes what standard output holds. Returns false if standard output failed at any time,
// after telling so, once.
bool flush_output(Console& console) {
  // The flush stands first in the test so that it runs even when out_lost is already set.
  if (!cassette::flush(console.out.out) || console.out_lost) {
    tell_lost(console);
    return false;
  }
  return true;
}

}  // namespace

ConsoleFacts console_facts(const cassette::StandardStreams& streams, bool quiet, bool json) {
  const cassette::StandardStream& out = streams.output;
  const cassette::StandardStream& err = streams.error;
  // An unguarded stream never counts as the same file, whatever its identity holds.
  bool err_is_out = out.guarded && err.guarded && out.identity == err.identity;
  return ConsoleFacts{quiet, out.terminal, err.terminal, err_is_out, streams.output_was_closed,
                      json};
}

void open_console(Console& console, cassette::ByteSink out, std::uint8_t* buffer, std::size_t size,
                  cassette::ByteSink err, const ConsoleFacts& facts) {
  console.out_sink = out;
  console.out = {cassette::make_output({write_out, &console}, buffer, size), facts.out_is_terminal,
                 facts.out_is_terminal};
  // Error lines are flushed one by one whatever standard error is.
  console.err = {cassette::make_output(err, console.err_room, sizeof console.err_room), false,
                 facts.err_is_terminal};
  console.dropped = {cassette::make_output(cassette::discard_sink(), console.dropped_room,
                                           sizeof console.dropped_room),
                     false, false};
  console.quiet = facts.quiet;
  console.json = facts.json;
  if (facts.json) {
    console.out.text = false;
    console.out.objects = &console.out.out;
    // Every closing object says the bytes skipped, quiet or not.
    console.out.counts_skipped = console.dropped.counts_skipped = true;
  }
  console.copy_errors = facts.err_is_terminal && !facts.out_is_terminal;
  console.err_is_out = facts.err_is_out;
  console.out_lost = facts.out_was_closed;
  console.reader_gone = false;
  console.lost_told = false;
  console.out_refused = false;
  console.err_refused = false;
}

// cppcheck-suppress constParameter  ; the report handed out is written through
cassette::Report& report(Console& console) { return console.quiet ? console.dropped : console.out; }

void say(Console& console, std::string_view text) {
  if (!console.quiet && !console.json) {
    put_text(console.out, text);
    if (console.out.line_at_a_time) {
      cassette::flush(console.out.out);
    }
  }
}

// Does not flush: on a terminal the name waits in the buffer until the next say, so text should
// follow it.
void say_name(Console& console, std::string_view name) {
  if (!console.quiet && !console.json) {
    cassette::put_name(console.out, name.data(), name.size());
  }
}

// Unlike say, this passes under JSON, because the held bytes may themselves be JSON objects.
void say_held_report(Console& console, std::string_view report) {
  if (!console.quiet) {
    put_text(console.out, report);
    if (console.out.line_at_a_time) {
      cassette::flush(console.out.out);
    }
  }
}

cassette::OutputBuffer* objects(Console& console) {
  return console.json && !console.out_refused ? &console.out.out : nullptr;
}

void say_object_end(Console& console) {
  if (console.out.line_at_a_time) {
    cassette::flush(console.out.out);
  }
}

void say_error(Console& console, std::initializer_list<Piece> pieces) {
  say_error(console, std::span<const Piece>(pieces.begin(), pieces.size()));
}

void say_error(Console& console, std::span<const Piece> pieces) {
  if (console.out_refused) {
    if (!console.err_is_out) {
      tell(console, pieces);
    }
    return;
  }
  if (!console.json) {
    put_pieces(console.out, pieces);
  }
  // Standard output lost: standard error is where the line can still be seen, unless its reader
  // has gone, who asked for nothing more.
  if ((!flush_output(console) || console.copy_errors) && !console.reader_gone) {
    tell(console, pieces);
  }
}

void say_error_elsewhere(Console& console, std::initializer_list<Piece> pieces) {
  say_error_elsewhere(console, std::span<const Piece>(pieces.begin(), pieces.size()));
}

void say_error_elsewhere(Console& console, std::span<const Piece> pieces) {
  // Text already flushed cannot be taken back; this drops what still waits, such as a banner. From
  // here quiet silences the say functions and report, and out_refused makes objects return
  // nullptr.
  cassette::drop_buffered(console.out.out);
  console.quiet = true;
  console.out_refused = true;
  if (!console.err_is_out) {
    tell(console, pieces);
  }
}

void keep_off_standard_error(Console& console) { console.err_refused = true; }

bool reader_gone(const Console& console) { return console.reader_gone; }

bool close_console(Console& console) {
  // The buffer was dropped on purpose, so there is no output failure to report and the caller's
  // own status stands.
  if (console.out_refused) {
    return true;
  }
  return flush_output(console);
}

}  // namespace cli
