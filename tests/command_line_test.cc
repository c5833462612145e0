// The command line's own rules: when the usage text is shown, name completion and count parsing.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(WantsUsage, FewerThanTwoNamesOrAQuestionMarkSecond) {
  struct Case {
    std::vector<const char*> argv;
    bool usage;
  };
  const Case cases[] = {
      {{"casleader"}, true},
      {{"casleader", "game"}, true},       // one name only
      {{"casleader", "/?", "out"}, true},  // '?' as the second character
      {{"casleader", "-?", "out", "1"}, true},
      {{"casleader", "a?", "out"}, true},
      {{"casleader", "?", "out"}, false},  // no second character
      {{"casleader", "", "out"}, false},
      {{"casleader", "??", "out"}, true},
      {{"casleader", "game", "/?"}, false},  // only the first argument counts
      {{"casleader", "game", "out"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::wants_usage(static_cast<int>(c.argv.size()), c.argv.data()), c.usage)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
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
      {"../tapes/game", "../tapes/game"},  // a dot in a directory part counts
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
  EXPECT_EQ(cli::complete_name(long_name.c_str()), long_name + ".CAS");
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
