// The tool's own texts: the banner, the usage line, and the one table from what became of a run
// to its error line and exit status.
#pragma once

#include "cassette/fix_image.h"
#include "cli/command_line.h"
#include "cli/console.h"

namespace cli {

// The banner, first on every run.
inline constexpr char BANNER[] =
    "\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n";

void print_banner(Console& console);
void print_usage(Console& console, const std::string& program);

// Says the error line of `outcome`, if it has one, and returns the run's exit status: 0 for a
// whole fix, 1 for anything else.
int say_outcome(Console& console, const cassette::FixOutcome& outcome, const CommandLine& line);

}  // namespace cli
