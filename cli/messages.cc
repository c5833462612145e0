#include "cli/messages.h"

#include <cstdio>
#include <cstdlib>

#include "cli/version.h"

namespace cli {

namespace {

// The help after "Usage: " and the program's name: the forms of the command line, each after the
// program's name as the usage line shows it, then what the arguments, options and statuses mean.
constexpr char HELP[] =
    " [-q] [--leader N] [--gap N] filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n"
    "       PROGRAM -t [-q] filename[.CAS]...\n"
    "       PROGRAM -i [-q] [--leader N] [--gap N] filename[.CAS]...\n"
    "       PROGRAM --help | --version\n"
    "\n"
    "Copies every block of a cassette image into a new image, byte for byte, and puts fresh\n"
    "runs of 0x55 between them: before a name block the leader, the block gap and one byte\n"
    "more, after it one byte and the leader; before any other block the block gap and one\n"
    "byte more, after it one byte. The leader size (the third argument, or --leader) is 512\n"
    "and the block gap (the fourth, interblocksize, or --gap) 8 unless given. Lists every\n"
    "block, checks its checksum, and shows the fields of each name block. \".CAS\" is appended\n"
    "to a name that holds no dot. A new output, or a regular file with no other hard link, is\n"
    "replaced whole or not at all.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet     print nothing but error lines\n"
    "  -t, --test      test each image named: list and check its blocks, write nothing\n"
    "  -i, --in-place  fix each image named where it stands; an image that is cut, holds no\n"
    "                  block, has other hard links, is no regular file or would not change\n"
    "                  is left as it is\n"
    "  --leader N      the leader size, 0 to 32767\n"
    "  --gap N         the block gap, 0 to 32767\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              take every argument after it as a name or a count\n"
    "\n"
    "Exit status: 0 when the image was fixed (with -t: when every image passed; with -i: when\n"
    "every image was fixed or needed no fix), or after the usage text; 1 after an error.\n"
    "The manual: man casleader.\n";

}  // namespace

void print_banner(Console& console) { say(console, BANNER); }

void print_usage(Console& console, const std::string& program) {
  say(console, "Usage: ");
  say_name(console, program);
  say(console, " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n");
}

void print_help(Console& console, const std::string& program) {
  say(console, "Usage: ");
  say_name(console, program);
  std::string_view help = HELP;
  for (std::size_t at = help.find("PROGRAM"); at != std::string_view::npos;
       at = help.find("PROGRAM")) {
    say(console, help.substr(0, at));
    say_name(console, program);
    help.remove_prefix(at + 7);
  }
  say(console, help);
}

void print_version(Console& console) {
  say(console, "casleader ");
  say(console, CASLEADER_VERSION);
  say(console, "\n");
}

namespace {

// The line of an outcome that is not a test's or a fix in place's; its status.
int say_outcome_line(Console& console, const cassette::RunOutcome& outcome) {
  using cassette::Outcome;
  switch (outcome.kind) {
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
    case Outcome::NO_BLOCK:
      say_error(console, {{"Error: "}, name(outcome.file), {" holds no block: left as it was\n"}});
      break;
    case Outcome::NOT_REGULAR:
      say_error(console,
                {{"Error: "}, name(outcome.file), {" is not a regular file: left as it was\n"}});
      break;
    case Outcome::HARD_LINKED:
      say_error(console,
                {{"Error: "}, name(outcome.file), {" has other hard links: left as it was\n"}});
      break;
    case Outcome::READ_ONLY:
      say_error(console, {{"Error: "}, name(outcome.file), {" is read-only: left as it was\n"}});
      break;
    case Outcome::CHANGED:
      say_error(
          console,
          {{"Error: "}, name(outcome.file), {" changed while it was fixed: left as it was\n"}});
      break;
    case Outcome::NOT_RECORDED:
      say_error(console, {{"Error: "},
                          name(outcome.file),
                          {" was fixed, but its folder could not be synced: a power cut may undo "
                           "it\n"}});
      break;
    case Outcome::UNCHANGED: return EXIT_SUCCESS;
    case Outcome::REPORT_LOST: break;  // said by close_console, on standard error
  }
  return EXIT_FAILURE;
}

// Says the temporary file the run left behind, if any, after the outcome's own line with the
// status `status`; the status with it.
int say_debris(Console& console, const cassette::RunOutcome& outcome, int status) {
  if (outcome.debris.empty()) {
    return status;
  }
  say_error(console,
            {{"Error: Unable to remove temporary file "}, name(outcome.debris.c_str()), {"\n"}});
  return EXIT_FAILURE;
}

}  // namespace

int say_outcome(Console& console, const cassette::RunOutcome& outcome) {
  return say_debris(console, outcome, say_outcome_line(console, outcome));
}

namespace {

// The counts of a closing line, ": B blocks, C failing checksums".
struct Counts {
  char text[96];
};

Counts counts_of(const cassette::PassTally& tally) {
  Counts counts{};
  std::snprintf(counts.text, sizeof counts.text, ": %llu %s, %llu %s",
                static_cast<unsigned long long>(tally.blocks),
                tally.blocks == 1 ? "block" : "blocks",
                static_cast<unsigned long long>(tally.failed_checksums),
                tally.failed_checksums == 1 ? "failing checksum" : "failing checksums");
  return counts;
}

// "WORD NAME: B blocks, C failing checksums": the report's line that closes the run on one image
// that went well ("Passed", "Fixed", "Unchanged").
void say_closing(Console& console, const char* word, const char* name,
                 const cassette::PassTally& tally) {
  say(console, word);
  say_name(console, name);
  say(console, counts_of(tally).text);
  say(console, "\n");
}

// Why a test failed, after its counts; nothing when only checksums failed.
const char* reason_of(cassette::Verdict verdict) {
  switch (verdict) {
    case cassette::Verdict::PREMATURE_END: return ", premature EOF on data block";
    case cassette::Verdict::NO_BLOCK: return ", no block";
    case cassette::Verdict::NAME_BLOCK_INSIDE_A_FILE:
      return ", name block after a block that is not an end block";
    case cassette::Verdict::NO_END_BLOCK: return ", last block is not an end block";
    case cassette::Verdict::FAILING_CHECKSUMS:
    case cassette::Verdict::PASSED: break;
  }
  return "";
}

}  // namespace

int say_test_outcome(Console& console, const cassette::RunOutcome& outcome, const char* name) {
  using cassette::Outcome;
  // A lost report still leaves a whole test: its verdict goes where error lines go.
  if (outcome.kind != Outcome::DONE && outcome.kind != Outcome::PREMATURE_END &&
      outcome.kind != Outcome::REPORT_LOST) {
    return say_outcome(console, outcome);
  }
  if (outcome.verdict != cassette::Verdict::PASSED) {
    say_error(console, {{"Error: "},
                        cli::name(name),
                        {counts_of(outcome.tally).text},
                        {reason_of(outcome.verdict)},
                        {"\n"}});
    return EXIT_FAILURE;
  }
  say_closing(console, "Passed ", name, outcome.tally);
  return outcome.kind == Outcome::DONE ? EXIT_SUCCESS : EXIT_FAILURE;
}

namespace {

// "Error: COUNT given twice: --OPTION A and --OPTION B", or "argument N A" for a positional count.
void say_twice(Console& console, const CommandLine& line, const char* count, const char* argument,
               const char* option) {
  say_error(console, {{"Error: "},
                      {count},
                      {" given twice: "},
                      {line.other_positional ? "argument " : option},
                      {line.other_positional ? argument : ""},
                      name(line.other_value),
                      {" and "},
                      {option},
                      name(line.bad_value),
                      {"\n"}});
}

}  // namespace

int say_refused(Console& console, const CommandLine& line) {
  const std::string& value = line.bad_value;
  switch (line.error) {
    case ArgumentError::BAD_LEADER:
      say_error(console, {{"Error: Bad leader size \""},
                          name(value),
                          {"\": --leader takes a count from 0 to 32767\n"}});
      break;
    case ArgumentError::BAD_GAP:
      say_error(console, {{"Error: Bad block gap \""},
                          name(value),
                          {"\": --gap takes a count from 0 to 32767\n"}});
      break;
    case ArgumentError::LEADER_TWICE:
      say_twice(console, line, "Leader size", "3 ", "--leader ");
      break;
    case ArgumentError::GAP_TWICE: say_twice(console, line, "Block gap", "4 ", "--gap "); break;
    case ArgumentError::IN_PLACE_WITH_TEST:
      say_error(console, {{"Error: -i and -t cannot be used together\n"}});
      break;
    case ArgumentError::NONE: break;
  }
  return EXIT_FAILURE;
}

int say_in_place_outcome(Console& console, const cassette::RunOutcome& outcome, const char* name) {
  using cassette::Outcome;
  int status = EXIT_SUCCESS;
  switch (outcome.kind) {
    case Outcome::DONE: say_closing(console, "Fixed ", name, outcome.tally); break;
    case Outcome::UNCHANGED: say_closing(console, "Unchanged ", name, outcome.tally); break;
    case Outcome::PREMATURE_END:
      say_error(console,
                {{"Error: "}, cli::name(name), {" ends inside a block: left as it was\n"}});
      status = EXIT_FAILURE;
      break;
    default: status = say_outcome_line(console, outcome); break;
  }
  return say_debris(console, outcome, status);
}

}  // namespace cli
