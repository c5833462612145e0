// The command line: from the arguments to what the run is to do. The only option words are -q,
// --quiet, -t, --test, -i, --in-place, --leader N, --leader=N, --gap N, --gap=N, --json, --help,
// --version and "--", after which every argument is positional; N is the next argument, whatever
// it is.
//   casleader [-q] [--json] [--leader N] [--gap N] filename[.CAS] outputname[.CAS] [leader [gap]]
//   casleader -t [-q] [--json] filename[.CAS]...
//   casleader -i [-q] [--json] [--leader N] [--gap N] filename[.CAS]...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cassette/fix_pass.h"

namespace cli {

// Extra leader bytes before and after each name block unless the third argument or --leader says
// otherwise.
inline constexpr std::int16_t DEFAULT_LEADER_SIZE = 512;
// Extra gap bytes before every block unless the fourth argument or --gap says otherwise.
inline constexpr std::int16_t DEFAULT_BLOCK_GAP = 8;
// The largest value --leader and --gap take; the smallest is 0.
inline constexpr std::int16_t LARGEST_OPTION_COUNT = 32767;

enum class Action {
  USAGE,     // print the banner and the usage line
  HELP,      // --help: the banner, the usage line and what the arguments and options mean
  VERSION,   // --version: the version line alone
  FIX,       // fix the input into the output
  TEST,      // -t, --test: test each input, write nothing
  IN_PLACE,  // -i, --in-place: fix each image into itself
  REFUSED,   // an argument is wrong, CommandLine::error tells which: nothing is to be opened
};

// Why the run is refused.
enum class ArgumentError {
  NONE,                // not refused
  BAD_LEADER,          // --leader's value is missing, or not decimal digits alone worth 0 to 32767
  BAD_GAP,             // --gap's value is missing, or not decimal digits alone worth 0 to 32767
  LEADER_TWICE,        // --leader again, or with a third positional argument in the two-name form
  GAP_TWICE,           // --gap again, or with a fourth positional argument in the two-name form
  IN_PLACE_WITH_TEST,  // -i and -t together: a run either fixes the images or only tests them
  EMPTY_NAME,          // a name is "": the input or output of the two-name form, or one of -t, -i
};

// What the run is to do. Only the fields its action needs are filled in.
struct CommandLine {
  Action action;
  bool quiet;                      // -q, --quiet: standard output carries error lines only
  bool json;                       // --json: standard output carries JSON objects only
  std::string program;             // argument 0, as the usage line shows it
  std::string input_name;          // completed, for FIX
  std::string output_name;         // completed, for FIX
  cassette::FixJob job;            // for FIX and IN_PLACE: the bytes each count writes
  std::vector<std::string> names;  // completed, for TEST and IN_PLACE
  ArgumentError error;             // for REFUSED; NONE for every other action
  std::size_t error_at;  // for REFUSED: the place of the argument that shows it, 1 after argument 0
  std::string bad_value;    // for REFUSED: the value of the option that refused it ("" if none)
  std::string other_value;  // for *_TWICE: the other value given for the same count, as given
  bool other_positional;    // for *_TWICE: other_value is the positional argument, not an option
};

// Reads the arguments (argument 0 the program's path), the option words anywhere before "--".
// --help and --version outrank all; then the leftmost error refuses the run; then too few names,
// or a first whose second character is '?', ask for the usage text; else an empty name refuses.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The argument as a file name: unchanged if it holds a '.' anywhere, else with ".CAS" appended.
std::string complete_name(const std::string& argument);

// A count as atoi reads it (leading white space, one sign, digits up to the first non-digit,
// 0 without digits), reduced modulo 65536 to a signed 16-bit number. Never reports an error.
std::int16_t parse_count(const char* text);

}  // namespace cli
