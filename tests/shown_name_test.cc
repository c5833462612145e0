// How names are shown where a person watches: a file name read as UTF-8, its characters whole and
// its controls and stray bytes as text; a name block's file name byte by byte. Elsewhere every
// byte stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "cassette/report.h"
#include "harness/memory_sink.h"

namespace {

// What put_name puts for `name`, shown as on a terminal or not.
std::string put_name_of(const std::string& name, bool shown) {
  MemorySink sink;
  std::uint8_t room[64];  // smaller than some names: a character may be cut between two writes
  cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), false, shown};
  cassette::put_name(report, name.data(), name.size());
  cassette::flush(report.out);
  return sink.bytes;
}

struct Shown {
  std::string name;
  std::string shown;
};

void expect_shown(const Shown& c) {
  EXPECT_EQ(put_name_of(c.name, true), c.shown) << testing::PrintToString(c.name);
  EXPECT_EQ(put_name_of(c.name, false), c.name) << testing::PrintToString(c.name);  // raw
}

// Every well-formed character that is not a control is shown whole: the first and last of each
// length, and the second-byte limits after E0, ED, F0 and F4.
TEST(PutName, WellFormedCharactersAreShownWhole) {
  const Shown cases[] = {
      {"plain.cas", "plain.cas"},
      {" ~", " ~"},                              // the ends of printable ASCII
      {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0, the first after the C1 controls
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF, the last of two bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800, E0 then A0
      {"\xE0\xBF\xBF", "\xE0\xBF\xBF"},          // E0 then BF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, ED then 9F
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF, the last of three
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000, F0 then 90
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, F4 then 8F
      {"\xE7\xA3\x81\xE5\xB8\xA6.cas",
       "\xE7\xA3\x81\xE5\xB8\xA6.cas"},  // 磁带: 81 inside a character
      {"b\xC3\xA5nd", "b\xC3\xA5nd"},
      {"\xC3\x80", "\xC3\x80"},                  // U+00C0: 0x80 second, where the lead allows it
      {"\xE1\x80\x80", "\xE1\x80\x80"},          // U+1000
      {"\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},  // U+40000
      // The neighbours of the controls of the text's direction are shown as they are.
      {"\xD8\x9B\xD8\x9D", "\xD8\x9B\xD8\x9D"},                       // U+061B, U+061D
      {"\xE2\x80\x8D\xE2\x80\x90", "\xE2\x80\x8D\xE2\x80\x90"},       // U+200D, U+2010
      {"\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA9\xE2\x80\xAF"},       // U+2029, U+202F
      {"\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA5\xE2\x81\xAA"},       // U+2065, U+206A
      {std::string(30, 'x') + "\xE7\xA3\x81" + std::string(40, 'y'),  // cut by the buffer's end
       std::string(30, 'x') + "\xE7\xA3\x81" + std::string(40, 'y')},
  };
  for (const Shown& c : cases) expect_shown(c);
}

// Controls, the backslash, and every byte of an ill-formed sequence are shown as text.
TEST(PutName, ControlsAndIllFormedBytesAreShownAsText) {
  const Shown cases[] = {
      {std::string("\x00", 1), "\\x00"},
      {"\x1F\x7F", "\\x1f\\x7f"},
      {"a\x1b[2J\\", "a\\x1b[2J\\\\"},
      {"\xC2\x80", "\\xc2\\x80"},  // U+0080, the first C1 control
      {"\xC2\x9F", "\\xc2\\x9f"},  // U+009F, the last
      {"\x80", "\\x80"},           // a continuation byte with no lead
      {"\xBF", "\\xbf"},
      {"\xC0\xAF", "\\xc0\\xaf"},  // an overlong '/'
      {"\xC1\xBF", "\\xc1\\xbf"},
      {"\xE0\x9F\xBF", "\\xe0\\x9f\\xbf"},           // an overlong three-byte form
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate, U+D800
      {"\xF0\x8F\xBF\xBF", "\\xf0\\x8f\\xbf\\xbf"},  // an overlong four-byte form
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xF5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
      {"\xFF", "\\xff"},
      {"\xE5", "\\xe5"},           // a lead byte alone
      {"\xE7\xA3", "\\xe7\\xa3"},  // a lead with too few continuation bytes at the end
      {"\xF0\x9F\x8E", "\\xf0\\x9f\\x8e"},
      {"\xE7"
       "a",
       "\\xe7a"},  // a continuation that is no continuation
      {"\xE7\xA3\xC0", "\\xe7\\xa3\\xc0"},
      // Just outside the continuation range, 0x7F and 0xC0, in each place after the lead.
      {"\xC3\x7F", "\\xc3\\x7f"},
      {"\xC3\xC0", "\\xc3\\xc0"},
      {"\xE7\xA3\x7F", "\\xe7\\xa3\\x7f"},
      {"\xF0\x9F\x8E\x7F", "\\xf0\\x9f\\x8e\\x7f"},
      {"\xF0\x9F\x8E\xC0", "\\xf0\\x9f\\x8e\\xc0"},
      // The controls of the text's direction, each byte as text as a C1 control's: a name
      // cannot make the rest of its line read backwards.
      {"\xE2\x80\xAE"
       "3pm.cas",
       "\\xe2\\x80\\xae"
       "3pm.cas"},                 // U+202E: "sac.mp3" otherwise
      {"\xD8\x9C", "\\xd8\\x9c"},  // U+061C
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},  // U+200E, U+200F
      {"\xE2\x80\xAA", "\\xe2\\x80\\xaa"},  // U+202A, the first of its run
      {"\xE2\x80\xAD", "\\xe2\\x80\\xad"},
      {"\xE2\x81\xA6", "\\xe2\\x81\\xa6"},  // U+2066, the first of its run
      {"\xE2\x81\xA9", "\\xe2\\x81\\xa9"},  // U+2069, the last
      {"a\xE2\x81\xA7z\xE7\xA3\x81", "a\\xe2\\x81\\xa7z\xE7\xA3\x81"},
  };
  for (const Shown& c : cases) expect_shown(c);
}

// A tape's name is in its machine's own character set: on a terminal every byte that is not
// printable ASCII is shown as \x and two digits, even where it would make a UTF-8 character.
TEST(PutName, ANameBlocksFileNameIsShownByteByByte) {
  struct Case {
    std::string bytes;  // the eight bytes of the file name
    std::string shown;  // the "Filename" line on a terminal
  };
  const Case cases[] = {
      {std::string("\x1b\\\x7f\x9b\xe5\xa0"
                   "A\0",
                   8),
       "\tFilename: \"\\x1b\\\\\\x7f\\x9b\\xe5\\xa0A\\x00\"\n"},
      // A well-formed UTF-8 character, the ends of the C1 controls and of the upper half.
      {"\xe7\xa3\x81\x80\x9f\xff~ ", "\tFilename: \"\\xe7\\xa3\\x81\\x80\\x9f\\xff~ \"\n"},
  };
  for (const Case& c : cases) {
    cassette::NameBlock name{};
    std::copy(c.bytes.begin(), c.bytes.end(), name.file_name);
    for (bool shown : {true, false}) {
      MemorySink sink;
      std::uint8_t room[256];
      cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), false,
                              shown};
      cassette::report_name_block(report, name);
      cassette::flush(report.out);
      std::string first = sink.bytes.substr(0, sink.bytes.find('\n') + 1);
      EXPECT_EQ(first, shown ? c.shown : "\tFilename: \"" + c.bytes + "\"\n");
    }
  }
}

// The last byte of each range shown as text, 0x1F and 0x9F, beside bytes that are shown as they
// are.
TEST(PutName, ANameBlocksFileNameShowsEachControlRangeToItsEnd) {
  const std::uint8_t bytes[] = {'A', 0x9F, 0x9E, 'B', ' ', '~', 0x1F, 0x80};
  const std::string raw(std::begin(bytes), std::end(bytes));
  const std::pair<bool, std::string> cases[] = {
      {true, "A\\x9f\\x9eB ~\\x1f\\x80"},
      {false, raw},
  };
  for (const auto& [shown, file_name] : cases) {
    cassette::NameBlock name{};
    std::copy(std::begin(bytes), std::end(bytes), name.file_name);
    MemorySink sink;
    std::uint8_t room[256];
    cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), false, shown};
    cassette::report_name_block(report, name);
    cassette::flush(report.out);
    EXPECT_EQ(sink.bytes.substr(0, sink.bytes.find('\n') + 1),
              "\tFilename: \"" + file_name + "\"\n");
  }
}

}  // namespace
