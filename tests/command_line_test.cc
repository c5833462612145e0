// The command line's own rules: when the usage text is shown, name completion and count parsing.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace {

// The whole command line, one row per way of calling the tool; the arguments after argument 0.
TEST(ParseCommandLine, FromArgumentsToWhatTheRunDoes) {
  using cli::Action;
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    const char* input;
    const char* output;
    std::int16_t leader;
    std::int16_t gap;
  };
  const Case cases[] = {
      {{}, Action::USAGE, "", "", 512, 8},
      {{"game"}, Action::USAGE, "", "", 512, 8},       // one name only
      {{"/?", "out"}, Action::USAGE, "", "", 512, 8},  // '?' as the second character
      {{"-?", "out", "1"}, Action::USAGE, "", "", 512, 8},
      {{"a?", "out"}, Action::USAGE, "", "", 512, 8},
      {{"??", "out"}, Action::USAGE, "", "", 512, 8},
      {{"?", "out"}, Action::FIX, "?.CAS", "out.CAS", 512, 8},  // no second character
      {{"", "out"}, Action::FIX, ".CAS", "out.CAS", 512, 8},
      {{"game", "/?"}, Action::FIX, "game.CAS", "/?.CAS", 512, 8},  // only the first counts
      {{"GAME", "OUT"}, Action::FIX, "GAME.CAS", "OUT.CAS", 512, 8},
      {{"game.dat", "out."}, Action::FIX, "game.dat", "out.", 512, 8},
      {{"a.cas", "b.cas", "1000"}, Action::FIX, "a.cas", "b.cas", 1000, 8},
      {{"a.cas", "b.cas", "100", "0", "extra"}, Action::FIX, "a.cas", "b.cas", 100, 0},
      {{"a.cas", "b.cas", "abc"}, Action::FIX, "a.cas", "b.cas", 0, 8},
      {{"a.cas", "b.cas", "-1", "65535"}, Action::FIX, "a.cas", "b.cas", -1, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"./casleader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    cli::CommandLine line = cli::parse_command_line(arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.program, "./casleader");
    if (c.action == Action::FIX) {
      EXPECT_EQ(line.input_name, c.input);
      EXPECT_EQ(line.output_name, c.output);
      EXPECT_EQ(line.leader_size, c.leader);
      EXPECT_EQ(line.block_gap, c.gap);
    }
  }
  EXPECT_EQ(cli::parse_command_line({}).program, "casleader");  // no argument 0 at all
}

// Only the exact option words are options, wherever they stand; "--" ends them. Every other
// argument keeps its place among the positional ones.
TEST(ParseCommandLine, OptionsAreOnlyTheExactWords) {
  using cli::Action;
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    bool quiet;
    std::vector<std::string> names;  // input and output, or the names to test
    std::int16_t leader;
  };
  const Case cases[] = {
      {{"--help"}, Action::HELP, false, {}, 512},
      {{"a", "b", "--help", "--version"}, Action::HELP, false, {}, 512},
      {{"--version", "-q"}, Action::VERSION, false, {}, 512},  // asked for: not quiet
      {{"-q", "--help"}, Action::HELP, false, {}, 512},
      {{"-q", "a", "b"}, Action::FIX, true, {"a.CAS", "b.CAS"}, 512},
      {{"a", "--quiet", "b", "7"}, Action::FIX, true, {"a.CAS", "b.CAS"}, 7},
      {{"a", "b", "-1"}, Action::FIX, false, {"a.CAS", "b.CAS"}, -1},  // a count, not an option
      {{"a", "b", "-300"}, Action::FIX, false, {"a.CAS", "b.CAS"}, -300},
      {{"-Q", "b"}, Action::FIX, false, {"-Q.CAS", "b.CAS"}, 512},
      {{"--", "-q", "--help"}, Action::FIX, false, {"-q.CAS", "--help.CAS"}, 512},
      {{"a", "--", "--", "3"}, Action::FIX, false, {"a.CAS", "--.CAS"}, 3},
      {{"-t", "a", "b.cas", "c"}, Action::TEST, false, {"a.CAS", "b.cas", "c.CAS"}, 512},
      {{"x", "--test", "-q"}, Action::TEST, true, {"x.CAS"}, 512},
      {{"-t", "--", "-t"}, Action::TEST, false, {"-t.CAS"}, 512},
      {{"-t"}, Action::USAGE, false, {}, 512},
      {{"-t", "-?"}, Action::USAGE, false, {}, 512},
      {{"-q", "a"}, Action::USAGE, true, {}, 512},
      {{"--", "/?", "b"}, Action::USAGE, false, {}, 512},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"casleader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    cli::CommandLine line = cli::parse_command_line(arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.quiet, c.quiet);
    if (c.action == Action::FIX) {
      EXPECT_EQ((std::vector<std::string>{line.input_name, line.output_name}), c.names);
      EXPECT_EQ(line.leader_size, c.leader);
    } else if (c.action == Action::TEST) {
      EXPECT_EQ(line.names, c.names);
    }
  }
}

TEST(CompleteName, AppendsCasOnlyWhenTheNameHoldsNoDot) {
  struct Case {
    const char* argument;
    const char* name;
  };
  const Case cases[] = {
      {"GAME", "GAME.CAS"},
      {"game", "game.CAS"},
      {"game.dat", "game.dat"},  // any extension stays
      {"out.", "out."},
      {"../tapes/game", "../tapes/game"},      // a dot in a directory part counts
      {"..\\tapes\\game", "..\\tapes\\game"},  // the same with Windows separators
      {"dir/game", "dir/game.CAS"},
      {"", ".CAS"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::complete_name(c.argument), c.name) << c.argument;
  }
}

TEST(CompleteName, HoldsNamesOfAnyLength) {
  std::string long_name(5000, 'x');
  EXPECT_EQ(cli::complete_name(long_name), long_name + ".CAS");
}

TEST(ParseCount, FollowsAtoiAndWrapsToSixteenBits) {
  struct Case {
    const char* text;
    std::int16_t count;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"0", 0},
      {"abc", 0},  // no digits
      {"", 0},
      {"12abc", 12},          // trailing text ignored
      {" \t\n\v\f\r42", 42},  // every white space atoi skips
      {"+7", 7},
      {"-1", -1},
      {"- 1", 0},  // the sign must touch the digits
      {"+-1", 0},  // one sign only
      {"32767", 32767},
      {"32768", -32768},  // wraps below zero
      {"65535", -1},
      {"65536", 0},
      {"65537", 1},
      {"-32768", -32768},
      {"-32769", 32767},
      {"-65536", 0},
      {"100000000000000000000", 0},  // 10^20 = 2^20 * 5^20, a multiple of 65536
      {"18446744073709551617", 1},   // 2^64 + 1
      {"0008", 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::parse_count(c.text), c.count) << '"' << c.text << '"';
  }
}

}  // namespace
