// The command line: banner, usage text, file names and counts.
//   casleader filename[.CAS] outputname[.CAS] [leader size [interblocksize]]
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Extra leader bytes before and after each name block unless the third argument says otherwise.
inline constexpr std::int16_t DEFAULT_LEADER_SIZE = 512;
// Extra gap bytes before every block unless the fourth argument says otherwise.
inline constexpr std::int16_t DEFAULT_BLOCK_GAP = 8;

// Print the banner and the usage line on standard output; false if it could not be written.
bool print_banner();
bool print_usage(const char* program);

// True when the command line asks for the usage text: fewer than two names, or a first argument
// whose second character is '?' (as in /? or -?).
bool wants_usage(int argc, const char* const* argv);

// The argument as a file name: unchanged if it holds a '.' anywhere, else with ".CAS" appended.
std::string complete_name(const char* argument);

// A count as atoi reads it (leading white space, one sign, digits up to the first non-digit,
// 0 without digits), reduced modulo 65536 to a signed 16-bit number. Never reports an error.
std::int16_t parse_count(const char* text);

}  // namespace cli
