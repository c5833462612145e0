#include "cli/console.h"

#include "cassette/file_io.h"
#include "cassette/report.h"

namespace cli {

namespace {

void put_text(cassette::OutputBuffer& out, std::string_view text) {
  cassette::put_bytes(out, text.data(), text.size());
}

// Puts the pieces of an error line into `out`, its names shown as `out` shows them.
void put_pieces(cassette::OutputBuffer& out, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    if (piece.is_name) {
      cassette::put_shown(out, piece.text.data(), piece.text.size());
    } else {
      put_text(out, piece.text);
    }
  }
}

void tell_error(Console& console, std::string_view text) {
  put_text(console.err, text);
  cassette::flush(console.err);
}

void tell_error_line(Console& console, std::initializer_list<Piece> pieces) {
  put_pieces(console.err, pieces);
  cassette::flush(console.err);
}

// The one failure whose message cannot go to standard output.
void tell_lost(Console& console) {
  if (!console.lost_told) {
    tell_error(console, "Error: Unable to write standard output\n");
    console.lost_told = true;
  }
}

}  // namespace

void open_console(Console& console, std::uint8_t* buffer, std::size_t size, bool quiet) {
  console.out_file = platform::standard_output();
  console.err_file = platform::standard_error();
  console.out = cassette::make_output(cassette::text_sink(&console.out_file), buffer, size);
  console.err = cassette::make_output(cassette::text_sink(&console.err_file), console.err_room,
                                      sizeof console.err_room);
  console.dropped = cassette::make_output(cassette::discard_sink(), console.dropped_room,
                                          sizeof console.dropped_room);
  console.quiet = quiet;
  console.out_is_terminal = platform::is_terminal(console.out_file);
  console.err_is_terminal = platform::is_terminal(console.err_file);
  console.out.flush_lines = console.out_is_terminal;
  console.out.escape_controls = console.out_is_terminal;
  console.out.whole_characters =
      console.out_is_terminal && platform::terminal_takes_characters(console.out_file);
  console.err.escape_controls = console.err_is_terminal;
  console.err.whole_characters =
      console.err_is_terminal && platform::terminal_takes_characters(console.err_file);
  console.lost_told = false;
  console.out_refused = false;
  platform::FileStatus out{};
  platform::FileStatus err{};
  console.err_is_out =
      platform::file_status(console.out_file, out) &&
      platform::file_status(console.err_file, err) &&
      (out.kind == platform::FileKind::REGULAR || out.kind == platform::FileKind::PIPE) &&
      out.identity == err.identity;
}

// cppcheck-suppress constParameter  ; the buffer handed out is written through
cassette::OutputBuffer& report(Console& console) {
  return console.quiet ? console.dropped : console.out;
}

void say(Console& console, std::string_view text) {
  if (console.quiet) {
    return;
  }
  put_text(console.out, text);
  if (console.out.flush_lines) {
    cassette::flush(console.out);
  }
}

void say_name(Console& console, std::string_view name) {
  if (!console.quiet) {
    cassette::put_shown(console.out, name.data(), name.size());
  }
}

void say_error(Console& console, std::initializer_list<Piece> pieces) {
  if (console.out_refused) {
    if (!console.err_is_out) {
      tell_error_line(console, pieces);
    }
    return;
  }
  put_pieces(console.out, pieces);
  if (!cassette::flush(console.out)) {
    tell_lost(console);
    tell_error_line(console, pieces);
  } else if (!console.out_is_terminal && console.err_is_terminal) {
    tell_error_line(console, pieces);
  }
}

void say_error_elsewhere(Console& console, std::initializer_list<Piece> pieces) {
  console.out.used = 0;
  console.quiet = true;
  console.out_refused = true;
  if (!console.err_is_out) {
    tell_error_line(console, pieces);
  }
}

bool close_console(Console& console) {
  if (console.out_refused) {
    return true;
  }
  if (!cassette::flush(console.out)) {
    tell_lost(console);
    return false;
  }
  return true;
}

}  // namespace cli
