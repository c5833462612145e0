#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>

namespace cli {

namespace {

bool is_atoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The place of an argument that is not given.
constexpr std::size_t NOWHERE = SIZE_MAX;

// The options seen so far; a mode option's place is that of its first word.
struct Options {
  bool quiet;
  bool help;
  bool version;
  std::size_t test_at;      // -t, --test; NOWHERE if not given
  std::size_t in_place_at;  // -i, --in-place; NOWHERE if not given
};

// The leftmost error found so far: errors may be found out of argument order.
struct FirstError {
  std::size_t at;  // the place of the argument that shows it; NOWHERE while none
  ArgumentError error;
};

// Keeps the error shown by the argument at `at` if it stands left of every one found so far.
void note_error(FirstError& first, std::size_t at, ArgumentError error) {
  if (at < first.at) {
    first = {at, error};
  }
}

// Sets the option the argument at `at` names and returns true, or returns false if it names none.
bool take_option(const std::string& argument, std::size_t at, Options& options) {
  if (argument == "-q" || argument == "--quiet") {
    options.quiet = true;
  } else if (argument == "-t" || argument == "--test") {
    options.test_at = std::min(options.test_at, at);
  } else if (argument == "-i" || argument == "--in-place") {
    options.in_place_at = std::min(options.in_place_at, at);
  } else if (argument == "--help") {
    options.help = true;
  } else if (argument == "--version") {
    options.version = true;
  } else {
    return false;
  }
  return true;
}

// The program's name for the usage line when the platform gives none.
constexpr char PROGRAM_NAME[] = "casleader";

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line{Action::USAGE,
                   false,
                   arguments.empty() ? PROGRAM_NAME : arguments[0],
                   "",
                   "",
                   DEFAULT_LEADER_SIZE,
                   DEFAULT_BLOCK_GAP,
                   {},
                   ArgumentError::NONE};
  Options options{false, false, false, NOWHERE, NOWHERE};
  bool options_end = false;
  std::vector<const std::string*> positional;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options_end && argument == "--") {
      options_end = true;
    } else if (options_end || !take_option(argument, i, options)) {
      positional.push_back(&argument);
    }
  }
  line.quiet = options.quiet;
  if (options.help || options.version) {
    line.action = options.help ? Action::HELP : Action::VERSION;
    line.quiet = false;  // asked for explicitly: printed all the same
    return line;
  }
  bool test = options.test_at != NOWHERE;
  bool in_place = options.in_place_at != NOWHERE;
  FirstError first{NOWHERE, ArgumentError::NONE};
  if (test && in_place) {
    note_error(first, std::max(options.test_at, options.in_place_at),
               ArgumentError::IN_PLACE_WITH_TEST);
  }
  if (first.error != ArgumentError::NONE) {
    line.action = Action::REFUSED;
    line.error = first.error;
    return line;
  }
  bool names_only = test || in_place;
  if (positional.size() < (names_only ? 1u : 2u) ||
      (positional[0]->size() >= 2 && (*positional[0])[1] == '?')) {
    return line;
  }
  if (names_only) {
    line.action = test ? Action::TEST : Action::IN_PLACE;
    for (const std::string* name : positional) {
      line.names.push_back(complete_name(*name));
    }
    return line;
  }
  line.action = Action::FIX;
  line.input_name = complete_name(*positional[0]);
  line.output_name = complete_name(*positional[1]);
  if (positional.size() > 2) {
    line.leader_size = parse_count(positional[2]->c_str());
  }
  if (positional.size() > 3) {
    line.block_gap = parse_count(positional[3]->c_str());
  }
  return line;
}

std::string complete_name(const std::string& argument) {
  if (argument.find('.') == std::string::npos) {
    return argument + ".CAS";
  }
  return argument;
}

std::int16_t parse_count(const char* text) {
  while (is_atoi_space(*text)) {
    ++text;
  }
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') {
    ++text;
  }
  // Only the value modulo 65536 matters, so the digits are summed in 16 bits and may wrap.
  std::uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  }
  if (negative) {
    value = static_cast<std::uint16_t>(0u - value);
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace cli
