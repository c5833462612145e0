// The console in memory: which of standard output and standard error each kind of line reaches,
// as the facts main finds out decide, and what closing it says.
#include "cli/console.h"

#include <gtest/gtest.h>

#include "harness/memory_sink.h"

namespace {

using cli::ConsoleFacts;

// What a run says, in order: report text, then an error line or a refusal, or neither.
enum class Ending { NONE, ERROR, REFUSED, ERROR_OFF_STANDARD_ERROR };

// One row of the table: the facts and the ending go in, the remaining fields are what both sinks
// and close_console must show afterwards.
struct Route {
  const char* what;
  ConsoleFacts facts;
  Ending ending;
  bool out_fails;  // standard output takes nothing
  std::string out;
  std::string err;
  bool closed;             // what close_console returns
  std::size_t out_writes;  // calls of standard output's sink
};

const std::string REPORT = "Block 001\nBlock 002\n";
// The name holds a raw escape byte here, while SHOWN_ERROR spells it as four visible characters.
// Comparing the two tells whether a route made the name fit for a terminal.
const std::string ERROR = "Error: Unable to open file n\x1b.cas\n";
const std::string SHOWN_ERROR = "Error: Unable to open file n\\x1b.cas\n";
const std::string LOST = "Error: Unable to write standard output\n";

// Every row says the same two report lines and then its ending, so differences in the result come
// from the facts, the ending and a failing standard output. The err_terminal row expects both
// spellings of one error: raw in the file, shown on the terminal.
TEST(Console, EachLineTakesTheRouteItsFactsGive) {
  //                                quiet  out tty  err tty  err=out  out closed
  const ConsoleFacts file{false, false, false, false, false};
  const ConsoleFacts terminal{false, true, false, false, false};
  const ConsoleFacts quiet{true, false, false, false, false};
  const ConsoleFacts err_terminal{false, false, true, false, false};
  const ConsoleFacts both_terminals{false, true, true, false, false};
  const ConsoleFacts err_is_out{false, false, false, true, false};
  // Quiet as well, so there is no report text to write. The loss must still be found at the close,
  // without a single call of the sink.
  const ConsoleFacts closed{true, false, false, false, true};
  const Route routes[] = {
      {"report to a file: one write at the end", file, Ending::NONE, false, REPORT, "", true, 1},
      {"report on a terminal: a write per line, names shown", terminal, Ending::ERROR, false,
       REPORT + SHOWN_ERROR, "", true, 3},
      {"quiet: error lines only", quiet, Ending::ERROR, false, ERROR, "", true, 1},
      {"an error line also to a terminal standard error", err_terminal, Ending::ERROR, false,
       REPORT + ERROR, SHOWN_ERROR, true, 1},
      {"not copied when standard output is a terminal too", both_terminals, Ending::ERROR, false,
       REPORT + SHOWN_ERROR, "", true, 3},
      {"standard output lost: told once, then the line", file, Ending::ERROR, true, "",
       LOST + ERROR, false, 1},
      {"standard output lost at the close", file, Ending::NONE, true, "", LOST, false, 1},
      {"a refused run: nothing on standard output, the line on standard error", file,
       Ending::REFUSED, false, "", ERROR, true, 0},
      {"a refused run whose standard error is standard output: nothing at all", err_is_out,
       Ending::REFUSED, false, "", "", true, 0},
      {"standard error kept off: the lost output is not told", file,
       Ending::ERROR_OFF_STANDARD_ERROR, true, "", "", false, 1},
      {"standard output closed: lost, though quiet wrote nothing", closed, Ending::NONE, false, "",
       LOST, false, 0},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.what);
    MemorySink out;
    MemorySink err;
    // Taking 0 bytes makes the very first write fail. The call is still counted, which is why
    // these rows expect one write and no second try.
    if (r.out_fails) out.fails_after = 0;
    // Large enough for all the text of a row: 20 bytes of report and a 34 byte error line. A write
    // before the end therefore comes from the route, not from a full buffer.
    std::uint8_t room[4096];
    cli::Console console{};
    cli::open_console(console, sink_of(out), room, sizeof room, sink_of(err), r.facts);
    cli::say(console, "Block 001\n");
    // The second line enters through the report itself instead of say, and must take the same
    // route. 10 is its length with the line end.
    cassette::put_line_end(cli::report(console), "Block 002\n", 10);
    switch (r.ending) {
      case Ending::NONE: break;
      // Must come before the error is said, so it falls through to the same say_error call. With
      // standard output failing as well, neither the loss nor the error may reach err.
      case Ending::ERROR_OFF_STANDARD_ERROR: cli::keep_off_standard_error(console); [[fallthrough]];
      case Ending::ERROR:
        cli::say_error(console, {{"Error: Unable to open file "}, cli::name("n\x1b.cas"), {"\n"}});
        break;
      case Ending::REFUSED:
        // The two report lines were already said, yet both refused rows expect no write to
        // standard output, not even at the close.
        cli::say_error_elsewhere(console,
                                 {{"Error: Unable to open file "}, cli::name("n\x1b.cas"), {"\n"}});
        break;
    }
    // Closing comes before the sinks are compared, since a report to a file may reach its sink
    // only here.
    EXPECT_EQ(cli::close_console(console), r.closed);
    EXPECT_EQ(out.bytes, r.out);
    EXPECT_EQ(err.bytes, r.err);
    // The bytes alone can't tell a write per line from one write at the end: the terminal row
    // expects 3 calls, the file row 1.
    EXPECT_EQ(out.writes, r.out_writes);
  }
}

}  // namespace
