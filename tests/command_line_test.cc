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
      // Counts are names too: every positional argument is an image fixed into itself.
      {{"-i", "a", "b.cas", "7"}, Action::IN_PLACE, false, {"a.CAS", "b.cas", "7.CAS"}, 512},
      {{"x", "--in-place", "-q", "-i"}, Action::IN_PLACE, true, {"x.CAS"}, 512},
      {{"-i", "--", "-t", "--in-place"},
       Action::IN_PLACE,
       false,
       {"-t.CAS", "--in-place.CAS"},
       512},
      {{"-I", "b"}, Action::FIX, false, {"-I.CAS", "b.CAS"}, 512},
      {{"-i"}, Action::USAGE, false, {}, 512},
      {{"--in-place", "/?", "b"}, Action::USAGE, false, {}, 512},
      {{"-i", "-t", "--version"}, Action::VERSION, false, {}, 512},  // outranks a refusal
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
    } else if (c.action == Action::TEST || c.action == Action::IN_PLACE) {
      EXPECT_EQ(line.names, c.names);
    }
    EXPECT_EQ(line.error, cli::ArgumentError::NONE);
  }
}

// A refused run names the first argument that shows an error, left to right, even when too few
// names would ask for the usage text; nothing is to be opened.
TEST(ParseCommandLine, RefusesWrongArguments) {
  using cli::ArgumentError;
  struct Case {
    std::vector<std::string> arguments;
    ArgumentError error;
  };
  const Case cases[] = {
      {{"-i", "a", "-t"}, ArgumentError::IN_PLACE_WITH_TEST},
      {{"--test", "a", "--in-place"}, ArgumentError::IN_PLACE_WITH_TEST},
      {{"-t", "-q", "-i"}, ArgumentError::IN_PLACE_WITH_TEST},  // no name at all
      {{"-t", "/?", "-i"}, ArgumentError::IN_PLACE_WITH_TEST},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"casleader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    cli::CommandLine line = cli::parse_command_line(arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(line.action, cli::Action::REFUSED);
    EXPECT_EQ(line.error, c.error);
    EXPECT_TRUE(line.names.empty());
    EXPECT_EQ(line.input_name, "");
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
