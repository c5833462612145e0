// casleader: lengthens the leaders of a cassette image.
#include <cstdlib>

#include "cassette/file_io.h"
#include "cassette/platform.h"
#include "cassette/run_files.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/messages.h"

namespace {

// Large fixed buffers: the pass makes one system call per buffer, not per block. The report has a
// line for every block, so it too gets a buffer as large as the others: sent to a file, that saves
// most of its write calls.
constexpr std::size_t BUFFER_SIZE = 1u << 20;

struct Buffers {
  std::uint8_t input[BUFFER_SIZE];
  std::uint8_t image[BUFFER_SIZE];
  std::uint8_t report[BUFFER_SIZE];
};

// What a run must know besides its command line: the console, the standard streams as the files
// are checked against them, and the file buffers.
struct Run {
  cli::Console& console;
  const cassette::StandardStreams& streams;
  const cassette::FileBuffers& buffers;
};

// Whether a step refused to open a file: then what it opened is closed again (its error is the
// caller's to say). A standard error that is one of the files is kept off from now on.
bool refused(Run& run, cassette::RunFiles& files, const cassette::FixOutcome& opened) {
  if (opened.outcome == cassette::Outcome::DONE) {
    if (files.uses_standard_error) {
      cli::keep_off_standard_error(run.console);
    }
    return false;
  }
  cassette::close_unused(files);
  return true;
}

// The error line of a refused run when one of `names` is standard output: it would take the
// report of the images before it. Returns whether the run is refused.
bool names_standard_output(Run& run, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (cassette::names_standard_output(run.streams, name.c_str())) {
      cli::say_outcome(run.console, {cassette::Outcome::SAME_AS_REPORT, name.c_str(), nullptr});
      return true;
    }
  }
  return false;
}

int fix(Run& run, const cli::CommandLine& line) {
  cassette::FixJob job{line.input_name.c_str(), line.output_name.c_str(), line.leader_size,
                       line.block_gap};
  cassette::RunFiles files = cassette::run_files(job.input_name, job.output_name);
  cassette::FixOutcome opened = cassette::open_input(files, run.streams);
  if (opened.outcome == cassette::Outcome::DONE) {
    opened = cassette::open_output(files, run.streams);
  }
  if (refused(run, files, opened)) {
    return cli::say_outcome(run.console, opened);
  }
  cassette::Report& report = cli::report(run.console);
  cassette::report_fixing(report, job.input_name, job.output_name,
                          cassette::run_length(job.leader_size),
                          cassette::run_length(job.block_gap));
  cassette::PassTally tally{};
  cassette::FixResult result = cassette::run_fix(files, job, run.buffers, report, tally);
  return cli::say_outcome(run.console, cassette::close_files(files, result));
}

int test_one(Run& run, const char* name, const cli::CommandLine& /*line*/) {
  cassette::Report& report = cli::report(run.console);
  cassette::report_testing(report, name);
  cassette::RunFiles files = cassette::run_files(name, nullptr);
  cassette::PassTally tally{};
  cassette::FixOutcome opened = cassette::open_input(files, run.streams);
  if (refused(run, files, opened)) {
    return cli::say_outcome(run.console, opened);
  }
  cassette::FixResult result = cassette::run_check(files, run.buffers, report, tally);
  return cli::say_test_outcome(run.console, cassette::close_files(files, result), name, tally,
                               cassette::test_verdict(result, tally));
}

// Fixes the image `name` into a temporary file beside it, which then replaces it.
int fix_in_place_one(Run& run, const char* name, const cli::CommandLine& line) {
  cassette::FixJob job{name, name, line.leader_size, line.block_gap};
  cassette::Report& report = cli::report(run.console);
  cassette::report_fixing_in_place(report, name, cassette::run_length(job.leader_size),
                                   cassette::run_length(job.block_gap));
  cassette::RunFiles files = cassette::run_files(name, name);
  cassette::PassTally tally{};
  cassette::FixOutcome opened = cassette::look_at_replaced(files);
  if (opened.outcome == cassette::Outcome::DONE) {
    opened = cassette::open_input(files, run.streams);
  }
  if (opened.outcome == cassette::Outcome::DONE) {
    opened = cassette::open_replacement(files);
  }
  if (refused(run, files, opened)) {
    return cli::say_in_place_outcome(run.console, opened, name, tally);
  }
  cassette::FixResult result = cassette::run_fix(files, job, run.buffers, report, tally);
  return cli::say_in_place_outcome(
      run.console, cassette::replace_in_place(files, result, tally, run.buffers), name, tally);
}

// Runs `one` on every image named, in order, going on whatever happens to one; 1 if any failed.
// None may be standard output, which would take the report of the images before it.
int each_image(Run& run, const cli::CommandLine& line,
               int (*one)(Run&, const char*, const cli::CommandLine&)) {
  if (names_standard_output(run, line.names)) {
    return EXIT_FAILURE;
  }
  int status = EXIT_SUCCESS;
  for (const std::string& name : line.names) {
    if (one(run, name.c_str(), line) != EXIT_SUCCESS) {
      status = EXIT_FAILURE;
    }
  }
  return status;
}

int run_line(const cli::CommandLine& line, cli::Console& console, Buffers& buffers) {
  if (line.action != cli::Action::VERSION) {
    cli::print_banner(console);
  }
  cassette::FileBuffers files{buffers.input, BUFFER_SIZE, buffers.image, BUFFER_SIZE};
  // Under -q standard output carries nothing but an error line that ends the run, so the new
  // image may go there (`casleader -q a.cas /dev/./stdout | next-tool`).
  cassette::StandardStreams streams =
      cassette::standard_streams(line.quiet && line.action == cli::Action::FIX);
  Run run{console, streams, files};
  switch (line.action) {
    case cli::Action::USAGE: cli::print_usage(console, line.program); break;
    case cli::Action::HELP: cli::print_help(console, line.program); break;
    case cli::Action::VERSION: cli::print_version(console); break;
    case cli::Action::FIX: return fix(run, line);
    case cli::Action::TEST: return each_image(run, line, test_one);
    case cli::Action::IN_PLACE: return each_image(run, line, fix_in_place_one);
    case cli::Action::REFUSED: return cli::say_refused(console, line);
  }
  return EXIT_SUCCESS;
}

// What standard output and standard error are, found out once for the whole run.
cli::ConsoleFacts console_facts(bool quiet, bool out_was_closed) {
  platform::File out = platform::standard_output();
  platform::File err = platform::standard_error();
  platform::FileStatus out_status{};
  platform::FileStatus err_status{};
  bool err_is_out = platform::file_status(out, out_status) &&
                    platform::file_status(err, err_status) &&
                    (out_status.kind == platform::FileKind::REGULAR ||
                     out_status.kind == platform::FileKind::PIPE) &&
                    out_status.identity == err_status.identity;
  return cli::ConsoleFacts{quiet, platform::is_terminal(out), platform::is_terminal(err),
                           err_is_out, out_was_closed};
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_write_signals();
  bool out_was_closed = false;
  if (!platform::hold_standard_streams(out_was_closed)) {
    return EXIT_FAILURE;  // opening the files could put one in place of the report
  }
  cli::CommandLine line = cli::parse_command_line(platform::program_arguments(argc, argv));
  static Buffers buffers;  // static: too large for the stack of every platform
  cassette::TextFile out{platform::standard_output(), {}};
  cassette::TextFile err{platform::standard_error(), {}};
  cli::Console console{};
  cli::open_console(console, cassette::text_sink(&out), buffers.report, BUFFER_SIZE,
                    cassette::text_sink(&err), console_facts(line.quiet, out_was_closed));
  int status = run_line(line, console, buffers);
  return cli::close_console(console) ? status : EXIT_FAILURE;
}
