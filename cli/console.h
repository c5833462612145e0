// Standard output and standard error as the tool speaks through them: one buffered channel for
// the banner, the usage text, the report and the error lines, in the order they are said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cassette/byte_stream.h"
#include "cassette/platform.h"

namespace cli {

struct Console {
  platform::File out_file;
  platform::File err_file;
  cassette::OutputBuffer out;      // standard output, as text
  cassette::OutputBuffer err;      // standard error, as text, handed over line by line
  cassette::OutputBuffer dropped;  // the report when it is not to be shown
  std::uint8_t err_room[1024];
  std::uint8_t dropped_room[256];
  bool quiet;            // standard output carries error lines only
  bool out_is_terminal;  // a person watches: lines go out as they end, names are shown safely
  bool err_is_terminal;
  bool err_is_out;   // standard error is the same file or pipe as standard output
  bool lost_told;    // the failure of standard output has been said
  bool out_refused;  // standard output is a file of the run's: nothing more is written to it
};

// Sets up `console` over `buffer`, which must outlive it, and looks once at whether standard
// output and standard error are terminals. The console must stay where it is: its buffers' sinks
// point into it.
void open_console(Console& console, std::uint8_t* buffer, std::size_t size, bool quiet);

// Where the report goes: standard output, or nowhere when quiet.
cassette::OutputBuffer& report(Console& console);

// Puts report text on standard output (nothing when quiet); on a terminal it goes out at once.
void say(Console& console, std::string_view text);

// Puts a name into report text, shown safely on a terminal (nothing when quiet).
void say_name(Console& console, std::string_view name);

// A piece of an error line: fixed text, or a name, shown safely on a terminal.
struct Piece {
  std::string_view text;
  bool is_name = false;
};
inline Piece name(std::string_view text) { return Piece{text, true}; }

// Says one error line, made of `pieces`, after everything said so far, and hands it over at once.
// It is also copied to standard error when that is a terminal and standard output is not, so that
// no error goes unseen. When standard output has failed, the line cannot go there: it goes to
// standard error, after the message that says standard output failed.
void say_error(Console& console, std::initializer_list<Piece> pieces);

// Says one error line on standard error alone, after dropping whatever standard output still
// holds, and writes nothing more to standard output: for a run refused because standard output
// is one of its files, which must not receive the report or the line. When standard error is that
// same file (`2>&1`), the line is not written at all: the exit status alone tells.
void say_error_elsewhere(Console& console, std::initializer_list<Piece> pieces);

// Hands over what is left. Returns false if standard output failed at any time in the run, after
// saying so on standard error (once, whoever notices it first).
bool close_console(Console& console);

}  // namespace cli
