// casleader: lengthens the leaders of a cassette image.
#include <cstdlib>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/messages.h"
#include "files/file_io.h"
#include "files/in_place.h"
#include "files/run_files.h"
#include "platform/platform.h"

namespace {

// Large fixed buffers: the pass makes one system call per buffer, not per block. The report has a
// line for every block, so it too gets a buffer as large as the others: sent to a file, that saves
// most of its write calls.
constexpr std::size_t BUFFER_SIZE = 1u << 20;

struct Buffers {
  std::uint8_t input[BUFFER_SIZE];
  std::uint8_t image[BUFFER_SIZE];
  std::uint8_t old[BUFFER_SIZE];
  std::uint8_t report[BUFFER_SIZE];
};

// The names of the files the command line `line` opens, in order.
std::vector<const char*> names_of(const cli::CommandLine& line) {
  std::vector<const char*> names;
  if (line.action == cli::Action::FIX) {
    names = {line.input_name.c_str(), line.output_name.c_str()};
  }
  for (const std::string& name : line.names) {
    names.push_back(name.c_str());
  }
  return names;
}

// Says that the first of the images named that is standard output cannot be tested or fixed in
// place (the run's `mode`), since it would take the report of the images before it. Returns
// whether one was.
bool refuse_standard_output(cli::Console& console, const cassette::StandardStreams& streams,
                            const cli::CommandLine& line, cassette::RunMode mode) {
  for (const std::string& name : line.names) {
    if (cassette::reaches(streams.output, name.c_str())) {
      cassette::ImageEnd refused{.mode = mode,
                                 .outcome = cassette::Outcome::SAME_AS_REPORT,
                                 .image = name.c_str(),
                                 .file = name.c_str()};
      cli::say_image_end(console, refused);
      return true;
    }
  }
  return false;
}

// What -i has said so far: the images by how each came out, and the exit status.
struct InPlaceSaid {
  cli::Console* console;
  cassette::RunCount count;
  int status;
};

// Prints an image of -i once its group is committed: the lines held for it, then its closing line.
void say_settled(void* context, const cassette::SettledImage& settled) {
  auto& said = *static_cast<InPlaceSaid*>(context);
  cli::say_held_report(*said.console, settled.lines);
  if (cli::say_in_place_outcome(*said.console, *settled.end, said.count) != EXIT_SUCCESS) {
    said.status = EXIT_FAILURE;
  }
}

// Whether -i is to end before its next image: standard output's reader has gone.
bool stop_in_place(void* context) {
  return cli::reader_gone(*static_cast<InPlaceSaid*>(context)->console);
}

cassette::FileBuffers file_buffers(Buffers& buffers) {
  return {buffers.input, BUFFER_SIZE, buffers.image, BUFFER_SIZE, buffers.old, BUFFER_SIZE};
}

// What a run on files works with. Taken anew for each image: a refused image may have turned the
// report off.
cassette::RunContext context(cli::Console& console, const cassette::StandardStreams& streams,
                             Buffers& buffers) {
  return {&streams, file_buffers(buffers), &cli::report(console)};
}

int run_line(const cli::CommandLine& line, cli::Console& console,
             const cassette::StandardStreams& streams, Buffers& buffers) {
  if (line.action != cli::Action::VERSION) {
    cli::print_banner(console);
  }
  switch (line.action) {
    case cli::Action::USAGE: cli::print_usage(console, line.program); break;
    case cli::Action::HELP: cli::print_help(console, line.program); break;
    case cli::Action::VERSION: cli::print_version(console); break;
    case cli::Action::REFUSED: return cli::say_refused(console, line);
    // Under -q standard output carries nothing but an error line that ends the run, so the new
    // image may go there (`casleader -q a.cas /dev/./stdout | next-tool`); under --json it
    // carries the closing object.
    case cli::Action::FIX:
      return cli::say_outcome(
          console,
          cassette::fix_file(context(console, streams, buffers), line.input_name.c_str(),
                             line.output_name.c_str(), line.job, line.quiet && !line.json));
    case cli::Action::TEST: {
      if (refuse_standard_output(console, streams, line, cassette::RunMode::TEST)) {
        return EXIT_FAILURE;
      }
      int status = EXIT_SUCCESS;  // each image in turn, whatever happened to the one before
      cassette::RunCount count{};
      for (const std::string& name : line.names) {
        if (cli::reader_gone(console)) {
          return EXIT_FAILURE;  // no one reads what the next images would say
        }
        cassette::RunContext run = context(console, streams, buffers);
        if (cli::say_test_outcome(console, cassette::test_file(run, name.c_str()), count) !=
            EXIT_SUCCESS) {
          status = EXIT_FAILURE;
        }
      }
      cli::say_summary(console, count, cassette::RunMode::TEST);
      return status;
    }
    case cli::Action::IN_PLACE: {
      if (refuse_standard_output(console, streams, line, cassette::RunMode::IN_PLACE)) {
        return EXIT_FAILURE;
      }
      InPlaceSaid said{&console, {}, EXIT_SUCCESS};
      cassette::fix_each_in_place(context(console, streams, buffers), line.job, console.quiet,
                                  line.names, {say_settled, &said, stop_in_place});
      cli::say_summary(console, said.count, cassette::RunMode::IN_PLACE);
      return said.status;
    }
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_write_signals();
  bool out_was_closed = false;
  if (!platform::hold_standard_streams(out_was_closed)) {
    return EXIT_FAILURE;  // opening the files could put one in place of the report
  }
  cli::CommandLine line = cli::parse_command_line(platform::program_arguments(argc, argv));
  cassette::StandardStreams streams = cassette::probe_standard_streams(out_was_closed);
  static Buffers buffers;  // static: too large for the stack of every platform
  cassette::TextFile out{streams.output.file, {}};
  cassette::TextFile err{streams.error.file, {}};
  cli::Console console{};
  cli::open_console(console, cassette::text_sink(&out), buffers.report, BUFFER_SIZE,
                    cassette::text_sink(&err), cli::console_facts(streams, line.quiet, line.json));
  // A standard error that is one of the files named is never written to: not one line of the
  // run may go into an image.
  for (const char* name : names_of(line)) {
    if (cassette::reaches(streams.error, name)) {
      cli::keep_off_standard_error(console);
    }
  }
  int status = run_line(line, console, streams, buffers);
  return cli::close_console(console) ? status : EXIT_FAILURE;
}
