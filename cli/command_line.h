// The command line: from the arguments to what the run is to do.
//   casleader filename[.CAS] outputname[.CAS] [leader size [interblocksize]]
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
  USAGE,    // print the banner and the usage line
  HELP,     // --help: the banner, the usage line and what the arguments and options mean
  VERSION,  // --version: the version line alone
  FIX,      // fix the input into the output
  TEST,     // -t, --test: check each input, write nothing
};

// What the run is to do. Only the fields its action needs are filled in.
struct CommandLine {
  Action action;
  bool quiet;               // -q, --quiet: standard output carries error lines only
  std::string program;      // argument 0, as the usage line shows it
  std::string input_name;   // completed
  std::string output_name;  // completed
  std::int16_t leader_size;
  std::int16_t block_gap;
  std::vector<std::string> names;  // completed, for TEST
};

// Reads the arguments, argument 0 being the program's path. Only the exact words -q, --quiet,
// -t, --test, --help and --version are options, wherever they stand, and "--" makes every
// argument after it positional; every other argument is positional. Fewer than two positional
// arguments (one with -t), or a first one whose second character is '?' (as in /? or -?), ask for
// the usage text. --help and --version outrank every other argument, -q too. Positional
// arguments past the fourth are ignored. Never fails: what is not a
// number reads as 0.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The argument as a file name: unchanged if it holds a '.' anywhere, else with ".CAS" appended.
std::string complete_name(const std::string& argument);

// A count as atoi reads it (leading white space, one sign, digits up to the first non-digit,
// 0 without digits), reduced modulo 65536 to a signed 16-bit number. Never reports an error.
std::int16_t parse_count(const char* text);

}  // namespace cli
