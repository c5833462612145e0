#include "cli/command_line.h"

#include <cstring>

#include "cassette/file_io.h"

namespace cli {

namespace {

bool print_text(const char* text) { return cassette::write_all(1, text, std::strlen(text)); }

bool is_atoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool print_banner() {
  return print_text("\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n");
}

bool print_usage(const char* program) {
  std::string line = "Usage: ";
  line += program;
  line += " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n";
  return print_text(line.c_str());
}

bool wants_usage(int argc, const char* const* argv) {
  return argc < 3 || (argv[1][0] != '\0' && argv[1][1] == '?');
}

std::string complete_name(const char* argument) {
  std::string name = argument;
  if (name.find('.') == std::string::npos) {
    name += ".CAS";
  }
  return name;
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
