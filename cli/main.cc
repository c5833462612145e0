// casleader: lengthens the leaders of a cassette image.
#include <cstdlib>

#include "cassette/fix_image.h"
#include "cassette/platform.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/messages.h"

namespace {

// Large fixed buffers: the pass makes one system call per buffer, not per block. The report is
// about a line of 30 bytes per block, an eighth of the image: sent to a file, a buffer as large as
// the others saves most of its write calls.
constexpr std::size_t BUFFER_SIZE = 1u << 20;

struct Buffers {
  std::uint8_t input[BUFFER_SIZE];
  std::uint8_t image[BUFFER_SIZE];
  std::uint8_t report[BUFFER_SIZE];
};

int fix(const cli::CommandLine& line, cli::Console& console, const cassette::FileBuffers& files) {
  // Under -q standard output carries nothing but an error line that ends the run, so the new
  // image may go there (`casleader -q a.cas /dev/./stdout | next-tool`).
  cassette::ReportTarget target = cassette::report_target(console.out_file, line.quiet);
  cassette::FixJob job{line.input_name.c_str(), line.output_name.c_str(), line.leader_size,
                       line.block_gap};
  cassette::FixOutcome outcome = cassette::fix_image(job, target, files, cli::report(console));
  return cli::say_outcome(console, outcome, line);
}

int test(const cli::CommandLine& line, cli::Console& console, const cassette::FileBuffers& files) {
  cassette::ReportTarget target = cassette::report_target(console.out_file, false);
  // Standard output as one of the images would take the report of the images before it: the
  // run is refused before anything is written.
  for (const std::string& name : line.names) {
    if (cassette::names_report(target, name.c_str())) {
      return cli::say_outcome(console, {cassette::Outcome::SAME_AS_REPORT, name.c_str()}, line);
    }
  }
  int status = EXIT_SUCCESS;
  for (const std::string& name : line.names) {
    cli::say_testing(console, name);
    cassette::PassTally tally{};
    cassette::FixOutcome outcome =
        cassette::check_image(name.c_str(), target, files, cli::report(console), tally);
    if (cli::say_test_outcome(console, outcome, name, tally, line) != EXIT_SUCCESS) {
      status = EXIT_FAILURE;
    }
  }
  return status;
}

int run(const cli::CommandLine& line, cli::Console& console, Buffers& buffers) {
  if (line.action != cli::Action::VERSION) {
    cli::print_banner(console);
  }
  cassette::FileBuffers files{buffers.input, BUFFER_SIZE, buffers.image, BUFFER_SIZE};
  switch (line.action) {
    case cli::Action::USAGE: cli::print_usage(console, line.program); break;
    case cli::Action::HELP: cli::print_help(console, line.program); break;
    case cli::Action::VERSION: cli::print_version(console); break;
    case cli::Action::FIX: return fix(line, console, files);
    case cli::Action::TEST: return test(line, console, files);
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_write_signals();
  if (!platform::hold_standard_streams()) {
    return EXIT_FAILURE;  // opening the files could put one in place of the report
  }
  cli::CommandLine line = cli::parse_command_line(platform::program_arguments(argc, argv));
  static Buffers buffers;  // static: too large for the stack of every platform
  cli::Console console{};
  cli::open_console(console, buffers.report, BUFFER_SIZE, line.quiet);
  int status = run(line, console, buffers);
  return cli::close_console(console) ? status : EXIT_FAILURE;
}
