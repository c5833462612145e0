// The tool's own texts: the banner, the usage line, the help, the version, the lines of a test
// run, and the one table from what became of a run to its error line and exit status.
#pragma once

#include <string>

#include "cassette/run_files.h"
#include "cassette/tally.h"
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
int say_outcome(Console& console, const cassette::FixOutcome& outcome);

// Says why the command line `line` (its action REFUSED) is refused, and returns status 1.
int say_refused(Console& console, const CommandLine& line);

// Says how the fix in place of the image `name` came out, and returns its exit status: 0 when it
// was replaced by its new image, or needed no change.
int say_in_place_outcome(Console& console, const cassette::FixOutcome& outcome, const char* name,
                         const cassette::PassTally& tally);

// Says how the test of the image `name` came out, with `verdict` when its pass ran, and returns
// its exit status: 0 only for a whole test that passed.
int say_test_outcome(Console& console, const cassette::FixOutcome& outcome, const char* name,
                     const cassette::PassTally& tally, cassette::Verdict verdict);

}  // namespace cli
