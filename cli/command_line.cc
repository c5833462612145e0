#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>
#include <string>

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
  bool json;
  bool help;
  bool version;
  std::size_t test_at;      // -t, --test; NOWHERE if not given
  std::size_t in_place_at;  // -i, --in-place; NOWHERE if not given
};

// The leftmost error found so far: errors may be found out of argument order.
struct FirstError {
  std::size_t at;  // the place of the argument that shows it; NOWHERE while none
  ArgumentError error;
  std::string bad_value;    // as CommandLine::bad_value
  std::string other_value;  // as CommandLine::other_value
  bool other_positional;    // as CommandLine::other_positional
};

// Keeps the error shown by the argument at `at` if it stands left of every one found so far.
void note_error(FirstError& first, std::size_t at, ArgumentError error,
                const std::string& bad_value = "", const std::string& other_value = "",
                bool other_positional = false) {
  if (at < first.at) {
    first = {at, error, bad_value, other_value, other_positional};
  }
}

// One of --leader and --gap: its errors, and its first good value.
struct CountOption {
  const char* word;  // "--leader" or "--gap"
  ArgumentError bad;
  ArgumentError twice;
  std::size_t at;  // the place of the first good value's option word; NOWHERE while none
  std::string value;
  std::int16_t count;
};

// The text as a count of --leader or --gap: decimal digits alone, at least one, worth 0 to
// LARGEST_OPTION_COUNT. Returns false for any other text, however many digits it has.
bool read_option_count(const std::string& text, std::int16_t& count) {
  if (text.empty()) {
    return false;
  }
  std::int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
    if (value > LARGEST_OPTION_COUNT) {
      return false;  // stopped here, before the value could grow past its type
    }
  }
  count = static_cast<std::int16_t>(value);
  return true;
}

// If the argument at `at` is the option's word (its value the next argument, "" if none) or the
// word, '=' and a value, takes the value and returns true, `at` moved onto the last argument used.
bool take_count_option(const std::vector<std::string>& arguments, std::size_t& at,
                       CountOption& option, FirstError& first) {
  const std::string& argument = arguments[at];
  std::size_t word_at = at;
  std::string value;
  std::size_t length = std::char_traits<char>::length(option.word);
  if (argument == option.word) {
    if (at + 1 < arguments.size()) {
      value = arguments[++at];
    }
  } else if (argument.size() > length && argument.compare(0, length, option.word) == 0 &&
             argument[length] == '=') {
    value = argument.substr(length + 1);
  } else {
    return false;
  }
  std::int16_t count = 0;
  if (!read_option_count(value, count)) {
    note_error(first, word_at, option.bad, value);
  } else if (option.at != NOWHERE) {
    note_error(first, word_at, option.twice, value, option.value);
  } else {
    option.at = word_at;
    option.value = value;
    option.count = count;
  }
  return true;
}

// The place and the text of a positional argument.
struct Positional {
  std::size_t at;
  const std::string* text;
};

// In the two-name form: the positional count `positional` and the option refuse the run if both
// are given, shown by the later of the two.
void check_count_twice(const CountOption& option, const Positional& positional, FirstError& first) {
  if (option.at != NOWHERE) {
    note_error(first, std::max(option.at, positional.at), option.twice, option.value,
               *positional.text, true);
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
  } else if (argument == "--json") {
    options.json = true;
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
                   false,
                   arguments.empty() ? PROGRAM_NAME : arguments[0],
                   "",
                   "",
                   {},
                   {},
                   ArgumentError::NONE,
                   "",
                   "",
                   false};
  Options options{false, false, false, false, NOWHERE, NOWHERE};
  CountOption leader{
      "--leader", ArgumentError::BAD_LEADER, ArgumentError::LEADER_TWICE, NOWHERE, "", 0};
  CountOption gap{"--gap", ArgumentError::BAD_GAP, ArgumentError::GAP_TWICE, NOWHERE, "", 0};
  FirstError first{NOWHERE, ArgumentError::NONE, "", "", false};
  bool options_end = false;
  std::vector<Positional> positional;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options_end && argument == "--") {
      options_end = true;
    } else if (options_end || (!take_option(argument, i, options) &&
                               !take_count_option(arguments, i, leader, first) &&
                               !take_count_option(arguments, i, gap, first))) {
      positional.push_back({i, &argument});
    }
  }
  line.quiet = options.quiet;
  line.json = options.json;
  if (options.help || options.version) {
    line.action = options.help ? Action::HELP : Action::VERSION;
    line.quiet = false;  // asked for explicitly: printed all the same, as text
    line.json = false;
    return line;
  }
  bool test = options.test_at != NOWHERE;
  bool in_place = options.in_place_at != NOWHERE;
  if (test && in_place) {
    note_error(first, std::max(options.test_at, options.in_place_at),
               ArgumentError::IN_PLACE_WITH_TEST);
  }
  bool names_only = test || in_place;
  bool usage = positional.size() < (names_only ? 1u : 2u) ||
               (positional[0].text->size() >= 2 && (*positional[0].text)[1] == '?');
  if (!names_only && !usage) {  // the two-name form, where the third and fourth are counts
    if (positional.size() > 2) {
      check_count_twice(leader, positional[2], first);
    }
    if (positional.size() > 3) {
      check_count_twice(gap, positional[3], first);
    }
  }
  if (first.error != ArgumentError::NONE) {
    line.action = Action::REFUSED;
    line.error = first.error;
    line.bad_value = first.bad_value;
    line.other_value = first.other_value;
    line.other_positional = first.other_positional;
    return line;
  }
  if (usage) {
    return line;
  }
  if (names_only) {
    line.action = test ? Action::TEST : Action::IN_PLACE;
    for (const Positional& name : positional) {
      line.names.push_back(complete_name(*name.text));
    }
  }
  if (test) {
    return line;  // refused above if wrong, but --leader and --gap mean nothing to a test
  }
  std::int16_t leader_size = leader.at != NOWHERE ? leader.count : DEFAULT_LEADER_SIZE;
  std::int16_t block_gap = gap.at != NOWHERE ? gap.count : DEFAULT_BLOCK_GAP;
  if (!in_place) {
    line.action = Action::FIX;
    line.input_name = complete_name(*positional[0].text);
    line.output_name = complete_name(*positional[1].text);
    if (positional.size() > 2) {
      leader_size = parse_count(positional[2].text->c_str());
    }
    if (positional.size() > 3) {
      block_gap = parse_count(positional[3].text->c_str());
    }
  }
  line.job = cassette::job_of_counts(leader_size, block_gap);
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
