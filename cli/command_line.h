// The command line: from the arguments to what the run is to do.
//   casleader filename[.CAS] outputname[.CAS] [leader size [interblocksize]]
//   casleader -t filename[.CAS]...        casleader -i filename[.CAS]...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Extra leader bytes before and after each name block unless the third argument says otherwise.
inline constexpr std::int16_t DEFAULT_LEADER_SIZE = 512;
// Extra gap bytes before every block unless the fourth argument says otherwise.
inline constexpr std::int16_t DEFAULT_BLOCK_GAP = 8;

enum class Action {
  USAGE,     // print the banner and the usage line
  HELP,      // --help: the banner, the usage line and what the arguments and options mean
  VERSION,   // --version: the version line alone
  FIX,       // fix the input into the output
  TEST,      // -t, --test: check each input, write nothing
  IN_PLACE,  // -i, --in-place: fix each image into itself
  REFUSED,   // an argument is wrong, CommandLine::error tells which: nothing is to be opened
};

// Why the run is refused.
enum class ArgumentError {
  NONE,                // not refused
  IN_PLACE_WITH_TEST,  // -i and -t together: a run either fixes the images or only checks them
};

// What the run is to do. Only the fields its action needs are filled in.
struct CommandLine {
  Action action;
  bool quiet;                      // -q, --quiet: standard output carries error lines only
  std::string program;             // argument 0, as the usage line shows it
  std::string input_name;          // completed, for FIX
  std::string output_name;         // completed, for FIX
  std::int16_t leader_size;        // for FIX and IN_PLACE
  std::int16_t block_gap;          // for FIX and IN_PLACE
  std::vector<std::string> names;  // completed, for TEST and IN_PLACE
  ArgumentError error;             // for REFUSED; NONE for every other action
};

// Reads the arguments, argument 0 being the program's path. Only the exact words -q, --quiet,
// -t, --test, -i, --in-place, --help and --version are options, wherever they stand, and "--"
// makes every argument after it positional; every other argument is positional. --help and
// --version outrank every other argument, -q and errors too. Then the leftmost argument that
// shows an error refuses the run: of -i and -t, the one given second. Only then do fewer than two
// positional arguments (one with -t or -i), or a first one whose second character is '?' (as in
// /? or -?), ask for the usage text. With -t and -i every positional argument is a name; else
// the third and fourth are counts read by parse_count, and those past the fourth are ignored.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The argument as a file name: unchanged if it holds a '.' anywhere, else with ".CAS" appended.
std::string complete_name(const std::string& argument);

// A count as atoi reads it (leading white space, one sign, digits up to the first non-digit,
// 0 without digits), reduced modulo 65536 to a signed 16-bit number. Never reports an error.
std::int16_t parse_count(const char* text);

}  // namespace cli
