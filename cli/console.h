// Standard output and standard error as the tool speaks through them: one buffered channel for
// the banner, the usage text, the report and the error lines, in the order they are said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "cassette/byte_stream.h"
#include "cassette/report.h"
#include "files/standard_streams.h"

namespace cli {

// What the console needs to know of the two standard streams.
struct ConsoleFacts {
  bool quiet;            // standard output carries error lines only
  bool out_is_terminal;  // a person watches: lines go out as they end, names are shown safely
  bool err_is_terminal;
  bool err_is_out;      // standard error is the same file or pipe as standard output
  bool out_was_closed;  // standard output was closed: the run's output is lost whatever it writes
  bool json = false;    // standard output carries the report's JSON face, and nothing else
};

struct Console {
  cassette::ByteSink out_sink;  // standard output itself, beneath `out`
  cassette::Report out;         // standard output
  cassette::Report err;         // standard error, error lines only
  cassette::Report dropped;     // the report when it is not to be shown
  std::uint8_t err_room[1024];
  std::uint8_t dropped_room[256];
  bool quiet;
  bool json;         // standard output carries JSON objects only: no text, no error lines
  bool copy_errors;  // error lines also go to standard error: a terminal, when standard output
                     // is not one
  bool err_is_out;
  bool out_lost;     // standard output has failed or was closed
  bool reader_gone;  // standard output is a pipe whose reader has gone: the run is to end
  bool lost_told;    // and standard error has been told so
  bool out_refused;  // standard output is a file of the run: nothing more is written to it
  bool err_refused;  // standard error is a file of the run: nothing is written to it
};

// The facts of `streams`, as probe_standard_streams found them, for a run that is `quiet` or not,
// under JSON or not.
ConsoleFacts console_facts(const cassette::StandardStreams& streams, bool quiet, bool json);

// Sets up `console` over the two sinks (standard output through `buffer`, which must outlive it).
// The console must stay where it is: its reports point into it.
void open_console(Console& console, cassette::ByteSink out, std::uint8_t* buffer, std::size_t size,
                  cassette::ByteSink err, const ConsoleFacts& facts);

// Where the report goes: standard output, or nowhere when quiet. Under JSON it has its JSON face
// alone, into standard output.
cassette::Report& report(Console& console);

// Puts report text on standard output (nothing when quiet or under JSON); on a terminal it goes
// out at once.
void say(Console& console, std::string_view text);

// Puts a name into report text, shown safely on a terminal (nothing when quiet or under JSON).
void say_name(Console& console, std::string_view name);

// Puts what the report wrote, held back until now, on standard output, whichever face it is
// (nothing when quiet).
void say_held_report(Console& console, std::string_view report);

// Where a JSON object goes under JSON, quiet or not: standard output's buffer; nullptr when
// not under JSON or once standard output is refused. say_object_end must follow each object.
cassette::OutputBuffer* objects(Console& console);
void say_object_end(Console& console);

// A piece of an error line: fixed text, or a name, shown safely on a terminal.
struct Piece {
  std::string_view text;
  bool is_name = false;
};
inline Piece name(std::string_view text) { return Piece{text, true}; }

// Says one error line after everything said so far, at once. It goes to standard error too when
// that is a terminal and standard output is not, and to standard error alone once output failed.
// Under JSON it goes only where it would go besides standard output.
void say_error(Console& console, std::initializer_list<Piece> pieces);
void say_error(Console& console, std::span<const Piece> pieces);

// Says one error line on standard error alone, after dropping whatever standard output still
// holds, and writes nothing more to standard output: for a run refused because standard output
// is one of its files. When standard error is that same file, the line is not written at all.
void say_error_elsewhere(Console& console, std::initializer_list<Piece> pieces);
void say_error_elsewhere(Console& console, std::span<const Piece> pieces);

// Writes nothing to standard error from now on: it is one of the run's files. The exit status
// still tells what went wrong.
void keep_off_standard_error(Console& console);

// Whether standard output's reader has gone (a pipe closed at its other end): the run is to end
// once the image in hand is finished, and nothing more is said but, once, that the report was lost.
bool reader_gone(const Console& console);

// Flushes what is left. Returns false if standard output failed at any time in the run (or was
// closed), after saying so on standard error (once, whoever notices it first).
bool close_console(Console& console);

}  // namespace cli
