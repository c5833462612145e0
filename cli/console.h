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
  cassette::OutputBuffer out;  // standard output, as text
  bool out_is_terminal;        // a person watches: lines go out as they end
  bool lost_told;              // the failure of standard output has been said
};

// Sets up `console` over `buffer`, which must outlive it, and looks once at whether standard
// output is a terminal. The console must stay where it is: its buffer's sink points into it.
void open_console(Console& console, std::uint8_t* buffer, std::size_t size);

// Puts report text, whole lines, on standard output.
void say(Console& console, std::string_view text);

// Says one error line, made of `parts`, after everything said so far, and hands it over at once.
// When standard output has failed, the line cannot go there: it goes to standard error, after the
// message that says standard output failed, so that a run with a lost report still tells what
// else failed.
void say_error(Console& console, std::initializer_list<std::string_view> parts);

// Hands over what is left. Returns false if standard output failed at any time in the run, after
// saying so on standard error (once, whoever notices it first).
bool close_console(Console& console);

}  // namespace cli
