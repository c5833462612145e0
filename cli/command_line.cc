#include "cli/command_line.h"

namespace cli {

namespace {

bool is_atoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The program's name for the usage line when the platform gives none.
constexpr char PROGRAM_NAME[] = "casleader";

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line{Action::USAGE,
                   arguments.empty() ? PROGRAM_NAME : arguments[0],
                   "",
                   "",
                   DEFAULT_LEADER_SIZE,
                   DEFAULT_BLOCK_GAP};
  if (arguments.size() < 3 || (arguments[1].size() >= 2 && arguments[1][1] == '?')) {
    return line;
  }
  line.action = Action::FIX;
  line.input_name = complete_name(arguments[1]);
  line.output_name = complete_name(arguments[2]);
  if (arguments.size() > 3) {
    line.leader_size = parse_count(arguments[3].c_str());
  }
  if (arguments.size() > 4) {
    line.block_gap = parse_count(arguments[4].c_str());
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
