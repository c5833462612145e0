#include "cli/messages.h"

#include <cstdlib>

#include "cli/version.h"

namespace cli {

namespace {

constexpr char HELP[] =
    "\n"
    "Copies every block of a cassette image into a new image and puts fresh runs of 0x55\n"
    "between them: `leader size` bytes (512) before and after each name block, and\n"
    "`interblocksize` bytes of block gap (8) before every block. Lists every block, checks its\n"
    "checksum, and shows the fields of each name block. \".CAS\" is appended to a name that\n"
    "holds no dot.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet  print nothing but error lines\n"
    "  -t, --test   test each image named (filename[.CAS]...): list and check its blocks,\n"
    "               write nothing\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "  --           take every argument after it as a name or a count\n"
    "\n"
    "Exit status: 0 when the image was fixed (with -t: when every image passed), or after\n"
    "the usage text; 1 after an error.\n";

}  // namespace

void print_banner(Console& console) { say(console, BANNER); }

void print_usage(Console& console, const std::string& program) {
  say(console, "Usage: ");
  say_name(console, program);
  say(console, " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n");
}

void print_help(Console& console, const std::string& program) {
  print_usage(console, program);
  say(console, HELP);
}

void print_version(Console& console) {
  say(console, "casleader ");
  say(console, CASLEADER_VERSION);
  say(console, "\n");
}

int say_outcome(Console& console, const cassette::FixOutcome& outcome) {
  using cassette::Outcome;
  switch (outcome.outcome) {
    case Outcome::DONE: return EXIT_SUCCESS;
    case Outcome::CANNOT_OPEN:
      say_error(console, {{"Error: Unable to open file "}, name(outcome.file), {"\n"}});
      break;
    case Outcome::CANNOT_READ:
      say_error(console, {{"Error: Unable to read file "}, name(outcome.file), {"\n"}});
      break;
    case Outcome::CANNOT_WRITE:
      say_error(console, {{"Error: Unable to write file "}, name(outcome.file), {"\n"}});
      break;
    case Outcome::SAME_FILE:
      say_error(console, {{"Error: "},
                          name(outcome.file),
                          {" and "},
                          name(outcome.other),
                          {" are the same file\n"}});
      break;
    case Outcome::SAME_AS_REPORT:
      // Standard output is the image or the input: the line must not be written into it.
      say_error_elsewhere(
          console, {{"Error: "}, name(outcome.file), {" and standard output are the same file\n"}});
      break;
    case Outcome::PREMATURE_END:
      say_error(console, {{"Error: Premature EOF on data block\n"}});
      break;
    case Outcome::REPORT_LOST: break;  // said by close_console, on standard error
  }
  return EXIT_FAILURE;
}

namespace {

struct FailedTest {
  const char* name;
  const cassette::PassTally* tally;
  cassette::Verdict verdict;
};

void put_failed_test(cassette::Report& report, const void* context) {
  const auto& test = *static_cast<const FailedTest*>(context);
  cassette::report_failed_test(report, test.name, *test.tally, test.verdict);
}

}  // namespace

int say_test_outcome(Console& console, const cassette::FixOutcome& outcome, const char* name,
                     const cassette::PassTally& tally, cassette::Verdict verdict) {
  using cassette::Outcome;
  // A lost report still leaves a whole test: its verdict goes where error lines go.
  if (outcome.outcome != Outcome::DONE && outcome.outcome != Outcome::PREMATURE_END &&
      outcome.outcome != Outcome::REPORT_LOST) {
    return say_outcome(console, outcome);
  }
  if (verdict != cassette::Verdict::PASSED) {
    FailedTest test{name, &tally, verdict};
    say_error(console, ErrorLine{put_failed_test, &test});
    return EXIT_FAILURE;
  }
  cassette::report_passed(report(console), name, tally);
  return outcome.outcome == Outcome::DONE ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace cli
