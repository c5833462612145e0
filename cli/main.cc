// casleader: lengthens the leaders of a cassette image.
#include <csignal>
#include <cstdlib>

#include "cassette/file_io.h"
#include "cassette/fix_image.h"
#include "cli/command_line.h"

int main(int argc, char** argv) {
  // A report that cannot be written fails the run, but only after the image has been fixed:
  // losing the report is no reason to lose the image as well. So a reader of the report that
  // goes away (`casleader a.cas b.cas | head`) must not end the process: with SIGPIPE ignored,
  // the write fails with EPIPE and is handled like any other failed write of standard output.
  // The same holds for a file that reaches the size limit (`ulimit -f`), report or image: with
  // SIGXFSZ ignored, the write fails with EFBIG.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!cassette::hold_standard_descriptors()) {
    return EXIT_FAILURE;  // no /dev/null: opening the files could put one in place of the report
  }
  bool report_ok = cli::print_banner();
  if (cli::wants_usage(argc, argv)) {
    report_ok = cli::print_usage(argc > 0 ? argv[0] : "casleader") && report_ok;
  } else {
    std::string input_name = cli::complete_name(argv[1]);
    std::string output_name = cli::complete_name(argv[2]);
    std::int16_t leader_size = argc > 3 ? cli::parse_count(argv[3]) : cli::DEFAULT_LEADER_SIZE;
    std::int16_t block_gap = argc > 4 ? cli::parse_count(argv[4]) : cli::DEFAULT_BLOCK_GAP;
    cassette::fix_image(input_name.c_str(), output_name.c_str(), leader_size, block_gap);
  }
  if (!report_ok) {
    cassette::report_standard_output_failure();
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
