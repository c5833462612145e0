// The tool's own texts besides the report: the banner, the usage line, the help, the version, and
// every line that says how a run or an image came out, with the exit status it gives.
#pragma once

#include <string>

#include "cassette/closing.h"
#include "cli/command_line.h"
#include "cli/console.h"

namespace cli {

// The banner, first on every run but a quiet one and --version.
inline constexpr char BANNER[] =
    "\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n";

void print_banner(Console& console);
void print_usage(Console& console, const std::string& program);
// The usage line, then what the arguments, the options and the exit statuses mean.
void print_help(Console& console, const std::string& program);
// "casleader 1.0": the name and the version of the tool.
void print_version(Console& console);

// Says how the image of a run came out: its closing line, if it has one (an error line where
// error lines go), and under JSON its closing object; counts it into `count` when given. Returns
// 0 when it went well (fixed, passed, unchanged), else 1.
int say_image_end(Console& console, const cassette::ImageEnd& end,
                  cassette::RunCount* count = nullptr);

// Says how the fix of an image into a second name came out, as say_image_end, then the temporary
// file it left behind, if any; returns its status.
int say_outcome(Console& console, const cassette::ImageEnd& end);

// Says why the command line `line` (its action REFUSED) is refused, and returns status 1. Under
// JSON the line is an object, {"error": its text after "Error: "}.
int say_refused(Console& console, const CommandLine& line);

// Says how the fix in place of an image came out: "Fixed" or "Unchanged" and its counts, or its
// error line, then the temporary file it left behind, if any. Returns 0 when it was replaced by
// its new image or needed no change.
int say_in_place_outcome(Console& console, const cassette::ImageEnd& end,
                         cassette::RunCount& count);

// Says how the test of an image came out: "Passed" and its counts, or its error line. Returns 0
// only for a whole test that passed.
int say_test_outcome(Console& console, const cassette::ImageEnd& end, cassette::RunCount& count);

// Says the summary of a run in `mode` over the images of `count`, when it had more than one: its
// line (not when quiet), and under JSON its object.
void say_summary(Console& console, const cassette::RunCount& count, cassette::RunMode mode);

}  // namespace cli
