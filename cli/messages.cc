#include "cli/messages.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "cassette/text.h"
#include "cli/version.h"

namespace cli {

namespace {

// The usage line after "Usage: " and the program's name.
constexpr char USAGE_ARGUMENTS[] =
    " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]";

// The help after "Usage: " and the program's name: the forms of the command line, each after the
// program's name as the usage line shows it, then what the arguments, options and statuses mean.
constexpr char HELP[] =
    " [-q] [--json] [--leader N] [--gap N] filename[.CAS] outputname[.CAS]"
    " [leader size [interblocksize]]\n"
    "       PROGRAM -t [-q] [--json] filename[.CAS]...\n"
    "       PROGRAM -i [-q] [--json] [--leader N] [--gap N] filename[.CAS]...\n"
    "       PROGRAM --help | --version\n"
    "\n"
    "Copies every block of a cassette image into a new image, byte for byte, with fresh runs\n"
    "of 0x55 between blocks: the leader (the third argument, or --leader; 512) around each\n"
    "name block, the block gap (the fourth, interblocksize, or --gap; 8) before every block.\n"
    "Lists every block and checks its checksum. \".CAS\" is appended to a name with no dot.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet     print nothing but error lines\n"
    "  -t, --test      test each image named: list and check its blocks, write nothing\n"
    "  -i, --in-place  fix each image named where it stands; one that cannot be stays as it was\n"
    "  --leader N      the leader size, 0 to 32767\n"
    "  --gap N         the block gap, 0 to 32767\n"
    "  --json          write the report as JSON Lines, one object a line (man casleader)\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              take every argument after it as a name or a count\n"
    "\n"
    "Exit status: 0 when the image was fixed (with -t: when every image passed; with -i: when\n"
    "every image was fixed or needed no fix), or after this help, the usage or the version\n"
    "text; 1 after an error.\n"
    "The manual: man casleader.\n";

}  // namespace

void print_banner(Console& console) { say(console, BANNER); }

// Writes the help in slices, with the program's name between them. Nothing comes out under JSON,
// since say and say_name are silent there and help has no object form.
void print_help(Console& console, const std::string& program) {
  say(console, "Usage: ");
  say_name(console, program);
  std::string_view help = HELP;
  for (std::size_t at = help.find("PROGRAM"); at != std::string_view::npos;
       at = help.find("PROGRAM")) {
    say(console, help.substr(0, at));
    say_name(console, program);
    // 7 is the length of "PROGRAM". The view now starts after the word, so the next search finds
    // the following one, and a program name that itself contains PROGRAM is never searched.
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

// A refusal or the usage text under JSON: one object, {"error": the texts of `pieces`}.
template <std::size_t N>
void say_error_object(Console& console, const Piece (&pieces)[N]) {
  if (cassette::OutputBuffer* out = objects(console)) {
    std::string_view texts[N];
    for (std::size_t i = 0; i < N; ++i) {
      texts[i] = pieces[i].text;
    }
    cassette::put_error_object(*out, texts);
    say_object_end(console);
  }
}

// An error line before any image, `pieces` its text after "Error: ": under JSON an object, else
// the line.
template <std::size_t N>
void say_refusal(Console& console, const Piece (&pieces)[N]) {
  if (console.json) {
    say_error_object(console, pieces);
  }
  Piece line[N + 2] = {{"Error: "}};
  std::copy(pieces, pieces + N, line + 1);
  line[N + 1] = {"\n"};
  say_error(console, line);  // under JSON only where it goes besides standard output
}

}  // namespace

void print_usage(Console& console, const std::string& program) {
  if (console.json) {
    say_error_object(console, {{"Usage: "}, {program}, {USAGE_ARGUMENTS}});
    return;
  }
  say(console, "Usage: ");
  say_name(console, program);
  say(console, USAGE_ARGUMENTS);
  say(console, "\n");
}

// Says how one image ended and returns its exit status. count may be null, as it is for the
// two-name form, which has no summary to feed.
int say_image_end(Console& console, const cassette::ImageEnd& end, cassette::RunCount* count) {
  cassette::ClosingLine line{};
  cassette::closing_line(end, line);
  Piece pieces[std::size(line.pieces) + 1];  // and the line end
  for (std::size_t i = 0; i < line.count; ++i) {
    pieces[i] = {cassette::piece_text(line, line.pieces[i]), line.pieces[i].is_name};
  }
  if (line.is_error) {
    // The line end becomes one more piece, so that the error line reaches the console in a single
    // call and is flushed whole.
    pieces[line.count++] = {"\n"};
    std::span<const Piece> said(pieces, line.count);
    if (end.outcome == cassette::Outcome::SAME_AS_REPORT) {
      // Standard output is the image or the input: neither the line nor an object may go there.
      say_error_elsewhere(console, said);
    } else {
      say_error(console, said);
    }
  } else if (line.count > 0) {
    // A line that is not an error goes out as report text, so it vanishes when quiet. With no
    // pieces not even the line end is written.
    for (std::size_t i = 0; i < line.count; ++i) {
      if (pieces[i].is_name) {
        say_name(console, pieces[i].text);
      } else {
        say(console, pieces[i].text);
      }
    }
    say(console, "\n");
  }
  // This must come after the error line: say_error_elsewhere marks standard output as refused, and
  // objects then returns nullptr, which keeps the object out of the image.
  if (cassette::OutputBuffer* out = objects(console)) {
    cassette::put_closing_object(*out, end);
    say_object_end(console);
  }
  cassette::Ending ending = cassette::ending_of(end);
  if (count != nullptr) {
    cassette::count_image(*count, ending);
  }
  // Success is listed by name, so an ending not named here counts as a failure. An image that
  // needed no fix ends UNCHANGED and yields 0.
  bool went_well = ending == cassette::Ending::FIXED || ending == cassette::Ending::PASSED ||
                   ending == cassette::Ending::UNCHANGED;
  return went_well ? EXIT_SUCCESS : EXIT_FAILURE;
}

namespace {

// Says the temporary file the run on `image` left behind, if any, after the image's own line with
// the status `status` (under JSON an object, {"image", "error"}); returns the status with it.
int say_debris(Console& console, const cassette::ImageEnd& outcome, const char* image, int status) {
  if (outcome.debris.empty()) {
    return status;
  }
  if (cassette::OutputBuffer* out = objects(console)) {
    cassette::put_debris_object(*out, image, outcome.debris);
    say_object_end(console);
  }
  say_error(console, {{"Error: "}, {cassette::DEBRIS_ERROR}, name(outcome.debris), {"\n"}});
  return EXIT_FAILURE;
}

}  // namespace

int say_outcome(Console& console, const cassette::ImageEnd& end) {
  return say_debris(console, end, end.output, say_image_end(console, end));
}

int say_test_outcome(Console& console, const cassette::ImageEnd& end, cassette::RunCount& count) {
  return say_image_end(console, end, &count);
}

int say_in_place_outcome(Console& console, const cassette::ImageEnd& end,
                         cassette::RunCount& count) {
  return say_debris(console, end, end.image, say_image_end(console, end, &count));
}

void say_summary(Console& console, const cassette::RunCount& count, cassette::RunMode mode) {
  // With a single image the closing line has already told the whole result.
  if (count.images < 2) {
    return;
  }
  cassette::SummaryLine line = cassette::summary_line(count, mode);
  say(console, std::string_view(line.text, line.size));
  if (cassette::OutputBuffer* out = objects(console)) {
    cassette::put_summary_object(*out, count);
    say_object_end(console);
  }
}

namespace {

// "Error: COUNT given twice: --OPTION A and --OPTION B", or "argument N A" for a positional count.
void say_twice(Console& console, const CommandLine& line, const char* count, const char* argument,
               const char* option) {
  say_refusal(console, {{count},
                        {" given twice: "},
                        {line.other_positional ? "argument " : option},
                        {line.other_positional ? argument : ""},
                        name(line.other_value),
                        {" and "},
                        {option},
                        name(line.bad_value)});
}

}  // namespace

int say_refused(Console& console, const CommandLine& line) {
  const std::string& value = line.bad_value;
  switch (line.error) {
    case ArgumentError::BAD_LEADER:
      say_refusal(
          console,
          {{"Bad leader size \""}, name(value), {"\": --leader takes a count from 0 to 32767"}});
      break;
    case ArgumentError::BAD_GAP:
      say_refusal(console,
                  {{"Bad block gap \""}, name(value), {"\": --gap takes a count from 0 to 32767"}});
      break;
    case ArgumentError::LEADER_TWICE:
      say_twice(console, line, "Leader size", "3 ", "--leader ");
      break;
    case ArgumentError::GAP_TWICE: say_twice(console, line, "Block gap", "4 ", "--gap "); break;
    case ArgumentError::IN_PLACE_WITH_TEST:
      say_refusal(console, {{"-i and -t cannot be used together"}});
      break;
    case ArgumentError::EMPTY_NAME: {
      char place[cassette::MOST_DECIMAL_DIGITS];
      std::string_view digits(
          place, static_cast<std::size_t>(cassette::put_decimal(place, line.error_at) - place));
      say_refusal(console, {{"Argument "}, {digits}, {" is an empty name"}});
      break;
    }
    case ArgumentError::NONE: break;
  }
  return EXIT_FAILURE;
}

}  // namespace cli
