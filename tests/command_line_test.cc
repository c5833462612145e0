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
    std::uint16_t leader;
    std::uint16_t gap;
  };
  const Case cases[] = {
      {{}, Action::USAGE, "", "", 512, 8},
      {{"game"}, Action::USAGE, "", "", 512, 8},       // one name only
      {{"/?", "out"}, Action::USAGE, "", "", 512, 8},  // '?' as the second character
      {{"-?", "out", "1"}, Action::USAGE, "", "", 512, 8},
      {{"a?", "out"}, Action::USAGE, "", "", 512, 8},
      {{"??", "out"}, Action::USAGE, "", "", 512, 8},
      {{"?", "out"}, Action::FIX, "?.CAS", "out.CAS", 512, 8},      // no second character
      {{"game", "/?"}, Action::FIX, "game.CAS", "/?.CAS", 512, 8},  // only the first counts
      {{"GAME", "OUT"}, Action::FIX, "GAME.CAS", "OUT.CAS", 512, 8},
      {{"game.dat", "out."}, Action::FIX, "game.dat", "out.", 512, 8},
      {{"a.cas", "b.cas", "1000"}, Action::FIX, "a.cas", "b.cas", 1000, 8},
      {{"a.cas", "b.cas", "100", "0", "extra"}, Action::FIX, "a.cas", "b.cas", 100, 0},
      {{"a.cas", "b.cas", "abc"}, Action::FIX, "a.cas", "b.cas", 0, 8},
      {{"a.cas", "b.cas", "", ""}, Action::FIX, "a.cas", "b.cas", 0, 0},  // empty counts are 0
      {{"a.cas", "b.cas", "-1", "65535"}, Action::FIX, "a.cas", "b.cas", 0, 0},  // write none
      // --leader and --gap in every word form, at the edges of their values.
      {{"a", "b", "--leader", "0"}, Action::FIX, "a.CAS", "b.CAS", 0, 8},
      {{"--leader=32767", "a", "b"}, Action::FIX, "a.CAS", "b.CAS", 32767, 8},
      {{"a", "--gap", "007", "b"}, Action::FIX, "a.CAS", "b.CAS", 512, 7},  // leading zeros
      {{"a", "b", "--gap=00012", "--leader", "1"}, Action::FIX, "a.CAS", "b.CAS", 1, 12},
      {{"a", "b", "--gap", "0"}, Action::FIX, "a.CAS", "b.CAS", 512, 0},
      {{"a", "b", "--leader", "9"}, Action::FIX, "a.CAS", "b.CAS", 9, 8},  // the highest digit
      {{"a", "b", "--gap=19", "--leader=29999"}, Action::FIX, "a.CAS", "b.CAS", 29999, 19},
      {{"a", "b", "7", "--gap", "3"}, Action::FIX, "a.CAS", "b.CAS", 7, 3},  // each count once
      // After "--" the word is a positional count, read as atoi reads it.
      {{"a", "b", "--", "--leader", "5"}, Action::FIX, "a.CAS", "b.CAS", 0, 5},
      {{"a", "b", "--Leader", "5"}, Action::FIX, "a.CAS", "b.CAS", 0, 5},  // only the exact word
      {{"a", "b", "--leaders=5"}, Action::FIX, "a.CAS", "b.CAS", 0, 8},
      {{"a", "--gap5"}, Action::FIX, "a.CAS", "--gap5.CAS", 512, 8},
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
      EXPECT_EQ(line.job.leader_bytes, c.leader);
      EXPECT_EQ(line.job.gap_bytes, c.gap);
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
    std::vector<std::string> names;  // input and output, or the names to test or fix in place
    std::uint16_t leader;
    std::uint16_t gap = cli::DEFAULT_BLOCK_GAP;
  };
  const Case cases[] = {
      {{"--help"}, Action::HELP, false, {}, 512},
      {{"a", "b", "--help", "--version"}, Action::HELP, false, {}, 512},
      {{"--version", "-q"}, Action::VERSION, false, {}, 512},  // asked for: not quiet
      {{"-q", "--help"}, Action::HELP, false, {}, 512},
      {{"-q", "a", "b"}, Action::FIX, true, {"a.CAS", "b.CAS"}, 512},
      {{"a", "--quiet", "b", "7"}, Action::FIX, true, {"a.CAS", "b.CAS"}, 7},
      {{"a", "b", "-1"}, Action::FIX, false, {"a.CAS", "b.CAS"}, 0},  // a count, not an option
      {{"a", "b", "-300"}, Action::FIX, false, {"a.CAS", "b.CAS"}, 0},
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
      {{"--leader", "x", "a", "b", "--help"}, Action::HELP, false, {}, 512},
      {{"-i", "a", "--leader", "100", "--gap=0"}, Action::IN_PLACE, false, {"a.CAS"}, 100, 0},
      {{"--gap", "32767", "-i", "a", "b"}, Action::IN_PLACE, false, {"a.CAS", "b.CAS"}, 512, 32767},
      {{"-i", "--", "--leader", "5"}, Action::IN_PLACE, false, {"--leader.CAS", "5.CAS"}, 512},
      // A positional count is a name with -i and -t: with --leader, no count is given twice.
      {{"-i", "a", "7", "--leader", "5"}, Action::IN_PLACE, false, {"a.CAS", "7.CAS"}, 5},
      {{"-t", "a", "7", "--leader", "5", "--gap=1"}, Action::TEST, false, {"a.CAS", "7.CAS"}, 512},
      {{"/?", "b", "7", "--leader", "5"}, Action::USAGE, false, {}, 512},  // no counts either
      {{"--leader", "5", "--gap", "6"}, Action::USAGE, false, {}, 512},
      {{"-q", "--leader", "5", "a"}, Action::USAGE, true, {}, 512},
      // Too few names, or a first with '?' second, ask for the usage text even when one is empty.
      {{""}, Action::USAGE, false, {}, 512},
      {{"-t", "/?", ""}, Action::USAGE, false, {}, 512},
      {{"a", "b", "", "", "extra", ""}, Action::FIX, false, {"a.CAS", "b.CAS"}, 0, 0},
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
    } else if (c.action == Action::TEST || c.action == Action::IN_PLACE) {
      EXPECT_EQ(line.names, c.names);
    }
    if (c.action == Action::FIX || c.action == Action::IN_PLACE) {
      EXPECT_EQ(line.job.leader_bytes, c.leader);
      EXPECT_EQ(line.job.gap_bytes, c.gap);
    }
    EXPECT_EQ(line.error, cli::ArgumentError::NONE);
  }
}

// A refused run names the first argument that shows an error, left to right, even when too few
// names would ask for the usage text; nothing is to be opened. It keeps the values given.
TEST(ParseCommandLine, RefusesWrongArguments) {
  using cli::ArgumentError;
  struct Case {
    std::vector<std::string> arguments;
    ArgumentError error;
    const char* bad;
    const char* other;
    bool other_positional;
    bool quiet;
  };
  const Case cases[] = {
      {{"-i", "a", "-t"}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, false},
      {{"--test", "a", "--in-place"}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, false},
      {{"-t", "-q", "-i"}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, true},  // no name
      {{"-t", "/?", "-i"}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, false},
      // Decimal digits alone, worth 0 to 32767: no sign, no blank, never wrapped.
      {{"a", "b", "--leader", "32768"}, ArgumentError::BAD_LEADER, "32768", "", false, false},
      {{"a", "b", "--leader", "65536"}, ArgumentError::BAD_LEADER, "65536", "", false, false},
      {{"a", "b", "--leader", "99999999999999999999"},
       ArgumentError::BAD_LEADER,
       "99999999999999999999",
       "",
       false,
       false},
      {{"a", "b", "--gap=18446744073709551616"},  // 2^64
       ArgumentError::BAD_GAP,
       "18446744073709551616",
       "",
       false,
       false},
      {{"a", "b", "--leader", ""}, ArgumentError::BAD_LEADER, "", "", false, false},
      {{"a", "b", "--leader="}, ArgumentError::BAD_LEADER, "", "", false, false},
      {{"a", "b", "--gap", "+5"}, ArgumentError::BAD_GAP, "+5", "", false, false},
      {{"a", "b", "--gap=-1"}, ArgumentError::BAD_GAP, "-1", "", false, false},
      {{"a", "b", "--leader", " 5"}, ArgumentError::BAD_LEADER, " 5", "", false, false},
      {{"a", "b", "--leader=5 "}, ArgumentError::BAD_LEADER, "5 ", "", false, false},
      {{"a", "b", "--gap", "5x"}, ArgumentError::BAD_GAP, "5x", "", false, false},
      {{"a", "b", "--gap=0x10"}, ArgumentError::BAD_GAP, "0x10", "", false, false},
      {{"a", "b", "--leader"}, ArgumentError::BAD_LEADER, "", "", false, false},  // no value
      {{"-q", "a", "b", "--gap"}, ArgumentError::BAD_GAP, "", "", false, true},
      // The next argument is the value, whatever it looks like.
      {{"a", "b", "--leader", "-q"}, ArgumentError::BAD_LEADER, "-q", "", false, false},
      {{"--leader", "--help", "a", "b"}, ArgumentError::BAD_LEADER, "--help", "", false, false},
      // A "--" taken as a value ends no options: -q after it is still one.
      {{"--gap", "--", "a", "b", "-q"}, ArgumentError::BAD_GAP, "--", "", false, true},
      {{"a", "b", "--leader", "--gap", "5"}, ArgumentError::BAD_LEADER, "--gap", "", false, false},
      {{"-t", "a", "--leader", "x"}, ArgumentError::BAD_LEADER, "x", "", false, false},
      // A count given twice, even with the same value.
      {{"a", "b", "--leader", "5", "--leader", "6"},
       ArgumentError::LEADER_TWICE,
       "6",
       "5",
       false,
       false},
      {{"a", "--leader=5", "b", "--leader", "5"},
       ArgumentError::LEADER_TWICE,
       "5",
       "5",
       false,
       false},
      {{"--gap=1", "-i", "a", "--gap=2"}, ArgumentError::GAP_TWICE, "2", "1", false, false},
      {{"-t", "a", "--gap", "1", "--gap", "1"}, ArgumentError::GAP_TWICE, "1", "1", false, false},
      // The two-name form's third and fourth arguments with the option for the same count.
      {{"a", "b", "7", "--leader", "5"}, ArgumentError::LEADER_TWICE, "5", "7", true, false},
      {{"--leader", "5", "a", "b", "7"}, ArgumentError::LEADER_TWICE, "5", "7", true, false},
      {{"a", "b", "7", "8", "--gap=3"}, ArgumentError::GAP_TWICE, "3", "8", true, false},
      {{"a", "b", "", "", "--gap=3"}, ArgumentError::GAP_TWICE, "3", "", true, false},
      // Several errors: the leftmost argument that shows one decides; a bad value before a
      // count given twice.
      {{"--leader", "x", "--leader", "5"}, ArgumentError::BAD_LEADER, "x", "", false, false},
      {{"--leader", "5", "--leader", "x"}, ArgumentError::BAD_LEADER, "x", "", false, false},
      {{"a", "b", "--gap", "x", "--leader", "y"}, ArgumentError::BAD_GAP, "x", "", false, false},
      {{"a", "b", "7", "--leader", "5", "--leader", "6"},
       ArgumentError::LEADER_TWICE,
       "5",
       "7",
       true,
       false},
      {{"a", "b", "--leader", "5", "--leader", "6", "7"},
       ArgumentError::LEADER_TWICE,
       "6",
       "5",
       false,
       false},
      {{"a", "b", "7", "8", "--gap", "3", "--leader", "4"},
       ArgumentError::GAP_TWICE,
       "3",
       "8",
       true,
       false},
      {{"-i", "a", "-t", "--leader", "x"}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, false},
      {{"--leader", "x", "-i", "a", "-t"}, ArgumentError::BAD_LEADER, "x", "", false, false},
      // An empty name is an error of its argument, in its place among the others.
      {{"a", "", "--leader", "x"}, ArgumentError::EMPTY_NAME, "", "", false, false},
      {{"a", "--gap", "x", ""}, ArgumentError::BAD_GAP, "x", "", false, false},
      {{"-i", "-t", ""}, ArgumentError::IN_PLACE_WITH_TEST, "", "", false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"casleader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    cli::CommandLine line = cli::parse_command_line(arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(line.action, cli::Action::REFUSED);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.bad_value, c.bad);
    EXPECT_EQ(line.other_value, c.other);
    EXPECT_EQ(line.other_positional, c.other_positional);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_TRUE(line.names.empty());
    EXPECT_EQ(line.input_name, "");
  }
}

// An empty name, which would become the hidden file ".CAS", refuses the run: either name of the
// two-name form, any name of -t or -i. The place counts every argument after argument 0.
TEST(ParseCommandLine, RefusesAnEmptyNameAtItsPlace) {
  struct Case {
    std::vector<std::string> arguments;
    std::size_t at;
  };
  const Case cases[] = {
      {{"", "out"}, 1},
      {{"a", ""}, 2},
      {{"", ""}, 1},  // the leftmost
      {{"-q", "--leader", "5", "a", "--", ""}, 6},
      {{"a", "--gap=1", "", "7"}, 3},
      {{"-t", "a", "", "b"}, 3},
      {{"--in-place", "a", "b", "", ""}, 4},  // with -i, what would be a count is a name
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"casleader"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    cli::CommandLine line = cli::parse_command_line(arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(line.action, cli::Action::REFUSED);
    EXPECT_EQ(line.error, cli::ArgumentError::EMPTY_NAME);
    EXPECT_EQ(line.error_at, c.at);
    EXPECT_TRUE(line.names.empty());
    EXPECT_EQ(line.output_name, "");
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
