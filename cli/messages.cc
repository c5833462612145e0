#include "cli/messages.h"

#include <cstdlib>

namespace cli {

void print_banner(Console& console) { say(console, BANNER); }

void print_usage(Console& console, const std::string& program) {
  say(console, "Usage: ");
  say(console, program);
  say(console, " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n");
}

int say_outcome(Console& console, const cassette::FixOutcome& outcome, const CommandLine& line) {
  using cassette::Outcome;
  switch (outcome.outcome) {
    case Outcome::DONE: return EXIT_SUCCESS;
    case Outcome::CANNOT_OPEN:
      say_error(console, {"Error: Unable to open file ", outcome.file, "\n"});
      break;
    case Outcome::CANNOT_READ:
      say_error(console, {"Error: Unable to read file ", outcome.file, "\n"});
      break;
    case Outcome::CANNOT_WRITE:
      say_error(console, {"Error: Unable to write file ", outcome.file, "\n"});
      break;
    case Outcome::SAME_FILE:
      say_error(console,
                {"Error: ", line.input_name, " and ", line.output_name, " are the same file\n"});
      break;
    case Outcome::PREMATURE_END:
      say_error(console, {"Error: Premature EOF on data block\n"});
      break;
    case Outcome::REPORT_LOST: break;  // said by close_console, on standard error
  }
  return EXIT_FAILURE;
}

}  // namespace cli
