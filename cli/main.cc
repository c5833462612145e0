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

int run(const cli::CommandLine& line, cli::Console& console, Buffers& buffers) {
  cli::print_banner(console);
  if (line.action == cli::Action::USAGE) {
    cli::print_usage(console, line.program);
    return EXIT_SUCCESS;
  }
  cassette::FixJob job{line.input_name.c_str(), line.output_name.c_str(), line.leader_size,
                       line.block_gap};
  cassette::FileBuffers files{buffers.input, BUFFER_SIZE, buffers.image, BUFFER_SIZE};
  return cli::say_outcome(console, cassette::fix_image(job, files, console.out), line);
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
  cli::open_console(console, buffers.report, BUFFER_SIZE);
  int status = run(line, console, buffers);
  return cli::close_console(console) ? status : EXIT_FAILURE;
}
