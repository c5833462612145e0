// The tool's own texts besides the report: the banner, the usage line, the help, the version, and
// every line that says how a run or an image came out, with the exit status it gives.
#pragma once

#include <string>

#include "cassette/run_files.h"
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

// Says the error line of `outcome`, if it has one, and returns the run's exit status: 0 for a
// whole fix, 1 for anything else.
int say_outcome(Console& console, const cassette::RunOutcome& outcome);

// Says why the command line `line` (its action REFUSED) is refused, and returns status 1.
int say_refused(Console& console, const CommandLine& line);

// Says how the fix in place of the image `name` came out: "Fixed" or "Unchanged" and its counts,
// or its error line. Returns 0 when it was replaced by its new image or needed no change.
int say_in_place_outcome(Console& console, const cassette::RunOutcome& outcome, const char* name);

// Says how the test of the image `name` came out: "Passed" and its counts, or its error line.
// Returns 0 only for a whole test that passed.
int say_test_outcome(Console& console, const cassette::RunOutcome& outcome, const char* name);

}  // namespace cli
