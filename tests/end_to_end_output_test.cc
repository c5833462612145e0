// Outputs written whole or not at all, and images fixed in place: what each run leaves in the
// folder, byte for byte, and that no temporary file is left behind. The cases here hold on every
// platform; those that need POSIX are in the end_to_end_*_posix_test.cc files.
#include <chrono>
#include <map>

#include "tests/end_to_end.h"

namespace {

using namespace end_to_end;

// A fix replaces an old output whole, and a failed one leaves nothing new: no temporary file is
// ever left in the folder.
TEST_F(EndToEnd, AFixReplacesTheOutputWholeAndLeavesNothingElse) {
  write_file("a.cas", demo_file());
  write_file("b.cas", Bytes(9000, 0xEE));
  ToolRun result = run({"a.cas", "b.cas"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
  // Cut inside a block: a new output holds the blocks before the cut, all that could be saved,
  // but a file that stood there stays as it was. The status says the run failed either way.
  Bytes cut_short = cut(demo_file(), 45);
  write_file("cut.cas", cut_short);
  ToolRun over_old = run({"cut.cas", "b.cas", "4", "2"});
  EXPECT_EQ(over_old.out, BANNER + fixing("cut.cas", "b.cas", 4, 2) + block_lines(cut_short) +
                              "Error: Premature EOF on data block\n");
  EXPECT_EQ(over_old.status, 1);
  EXPECT_EQ(over_old.files,
            (std::map<std::string, Bytes>{
                {"a.cas", demo_file()}, {"cut.cas", cut_short}, {"b.cas", fixed(demo_file())}}));
  ToolRun new_output = run({"cut.cas", "c.cas", "4", "2"});
  EXPECT_EQ(new_output.status, 1);
  EXPECT_EQ(new_output.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                            {"cut.cas", cut_short},
                                                            {"b.cas", fixed(demo_file())},
                                                            {"c.cas", fixed(cut_short, 4, 2)}}));
}

// An output with another hard link cannot be replaced without parting the two names: it is
// written where it stands, and both names show the new image.
TEST_F(EndToEnd, AnOutputWithAnotherNameIsWrittenWhereItStands) {
  write_file("a.cas", demo_file());
  write_file("b.cas", Bytes(9000, 0xEE));
  fs::create_hard_link(file_path("b.cas"), file_path("other.cas"));
  ToolRun result = run({"a.cas", "b.cas"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                        {"b.cas", fixed(demo_file())},
                                                        {"other.cas", fixed(demo_file())}}));
}

// Written where it stands, an output takes an empty image (an input without blocks) whole: what
// it held is gone, its first byte too, and through both names. An output that is empty already is
// left alone, its modification time with it.
TEST_F(EndToEnd, AnOutputWithAnotherNameTakesAnEmptyImageWhole) {
  write_file("noise.cas", {0x55, 0x55, 0x00, 0x3B});
  for (const Bytes& old : {Bytes{}, Bytes{'x'}, Bytes{'o', 'l', 'd'}}) {
    SCOPED_TRACE(old.size());
    fs::remove(file_path("b.cas"));
    fs::remove(file_path("other.cas"));
    write_file("b.cas", old);
    fs::create_hard_link(file_path("b.cas"), file_path("other.cas"));
    const fs::file_time_type long_ago =
        fs::last_write_time(file_path("b.cas")) - std::chrono::hours(24 * 400);
    fs::last_write_time(file_path("b.cas"), long_ago);
    ToolRun result = run({"-q", "noise.cas", "b.cas"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"noise.cas", {0x55, 0x55, 0x00, 0x3B}}, {"b.cas", {}}, {"other.cas", {}}}));
    if (old.empty()) {
      EXPECT_TRUE(fs::last_write_time(file_path("b.cas")) == long_ago);
    }
  }
}

// The counts as options: the same as the positional ones, strict, and never both for one count.
// A refused run touches no file.
TEST_F(EndToEnd, LeaderAndGapOptions) {
  write_file("a.cas", demo_file());
  struct Case {
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    int status;
    bool writes_b;  // b.cas with the counts 4 and 2
  };
  const std::string fixing_4_2 = fixing("a.cas", "b.cas", 4, 2) + block_lines(demo_file());
  const Case cases[] = {
      {{"--leader", "4", "--gap", "2", "a.cas", "b.cas"}, fixing_4_2, 0, true},
      {{"a.cas", "b.cas", "--leader=4", "--gap=2"}, fixing_4_2, 0, true},
      {{"a.cas", "b.cas", "4", "--gap", "2"}, fixing_4_2, 0, true},
      {{"--leader", "x4", "a.cas", "b.cas"},
       "Error: Bad leader size \"x4\": --leader takes a count from 0 to 32767\n",
       1,
       false},
      {{"--gap=32768", "a.cas", "b.cas"},
       "Error: Bad block gap \"32768\": --gap takes a count from 0 to 32767\n",
       1,
       false},
      {{"a.cas", "b.cas", "--leader"},
       "Error: Bad leader size \"\": --leader takes a count from 0 to 32767\n",
       1,
       false},
      {{"--leader", "4", "a.cas", "b.cas", "5"},
       "Error: Leader size given twice: argument 3 5 and --leader 4\n",
       1,
       false},
      {{"--gap", "1", "--gap", "2", "a.cas", "b.cas"},
       "Error: Block gap given twice: --gap 1 and --gap 2\n",
       1,
       false},
      {{"-i", "-t", "a.cas"}, "Error: -i and -t cannot be used together\n", 1, false},
      // An empty name, an unset variable in a script: no hidden ".CAS" is written.
      {{"--gap", "2", "a.cas", ""}, "Error: Argument 4 is an empty name\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::error_code ignored;
    fs::remove(file_path("b.cas"), ignored);
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, BANNER + c.out);
    EXPECT_EQ(result.status, c.status);
    std::map<std::string, Bytes> files{{"a.cas", demo_file()}};
    if (c.writes_b) files["b.cas"] = fixed(demo_file(), 4, 2);
    EXPECT_EQ(result.files, files);
  }
}

// In place: every image in order, each replaced by its new image only when its pass ended cleanly
// with a block and the new image differs; every other one stays byte for byte, with a line that
// names it, and the run goes on.
TEST_F(EndToEnd, InPlaceFixesEachImageThatCanBeFixedAndLeavesTheRest) {
  Bytes cut_short = cut(demo_file(), 45);
  Bytes already = fixed(demo_file(), 4, 2);
  Bytes bad = join({block(0x00, name_data("BAD", 1, 0, 0)), block_with_checksum(0x01, {7}, 0)});
  std::map<std::string, Bytes> before = {{"good.cas", demo_file()},
                                         {"cut.cas", cut_short},
                                         {"empty.cas", leader(30)},
                                         {"fixed.cas", already},
                                         {"bad.cas", bad}};
  for (const auto& [name, bytes] : before) write_file(name, bytes);
  ASSERT_TRUE(fs::create_directory(file_path("tapes.d")));
  before["tapes.d/"] = {};

  ToolRun result = run({"-i", "--leader", "4", "--gap=2", "good.cas", "cut.cas", "empty.cas",
                        "missing", "tapes.d", "fixed.cas", "bad.cas"});
  auto opening = [](const std::string& name) {
    return "Fixing " + name + " in place with 4 byte leader, 2 byte block gap\n";
  };
  EXPECT_EQ(result.out,
            BANNER + opening("good.cas") + block_lines(demo_file()) +
                "Fixed good.cas: 5 blocks, 0 failing checksums\n" + opening("cut.cas") +
                block_lines(cut_short) + "Error: cut.cas ends inside a block: left as it was\n" +
                opening("empty.cas") + "Error: empty.cas holds no block: left as it was\n" +
                opening("missing.CAS") + "Error: Unable to open file missing.CAS\n" +
                opening("tapes.d") + "Error: tapes.d is not a regular file: left as it was\n" +
                opening("fixed.cas") + block_lines(already) +
                "Unchanged fixed.cas: 5 blocks, 0 failing checksums\n" + opening("bad.cas") +
                block_lines(bad) + "Fixed bad.cas: 2 blocks, 1 failing checksum\n" +
                "7 images: 2 fixed, 1 unchanged, 3 left as they were, 1 failed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  std::map<std::string, Bytes> after = before;
  after["good.cas"] = already;
  after["bad.cas"] = fixed(bad, 4, 2);
  EXPECT_EQ(result.files, after);

  // Fixed already with the same counts: nothing to do, status 0.
  ToolRun again = run({"-i", "--leader=4", "--gap=2", "good.cas", "bad.cas"});
  EXPECT_EQ(again.out, BANNER + opening("good.cas") + block_lines(already) +
                           "Unchanged good.cas: 5 blocks, 0 failing checksums\n" +
                           opening("bad.cas") + block_lines(after["bad.cas"]) +
                           "Unchanged bad.cas: 2 blocks, 1 failing checksum\n" +
                           "2 images: 0 fixed, 2 unchanged, 0 left as they were, 0 failed\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.files, after);

  ToolRun quiet = run({"-q", "-i", "good.cas", "cut.cas"});
  EXPECT_EQ(quiet.out, "Error: cut.cas ends inside a block: left as it was\n");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.files.at("good.cas"), fixed(already));
}

// In place, an image is Unchanged only when it holds the new image's bytes and no more, across
// every buffer of it: images fixed with 0/0 already, some with a leader byte made 0x00 or a tail
// the fix drops, several over a MiB, and one whose old bytes are all the start of its new image.
TEST_F(EndToEnd, InPlaceComparesTheWholeImage) {
  constexpr std::size_t MIB = 1u << 20;
  // Fixed with 0/0, a block of n data bytes takes n + 6 bytes: one leader byte on each side.
  constexpr std::size_t UNIT = 255 + 6;
  auto fixed_of_size = [](std::size_t size) {
    Bytes image = repeat(join({leader(1), block(0x01, Bytes(255, 0x11)), leader(1)}), size / UNIT);
    return join({image, leader(1), block(0x01, Bytes(size % UNIT - 6, 0x22)), leader(1)});
  };
  auto with_byte = [](Bytes image, std::size_t at, std::uint8_t byte) {
    EXPECT_EQ(image.at(at), cassette::LEADER_BYTE);
    image.at(at) = byte;
    return image;
  };
  const Bytes small = fixed(demo_file(), 0, 0);
  const Bytes mib = fixed_of_size(MIB);
  const Bytes mib_and_one = fixed_of_size(MIB + 1);
  const Bytes mib_and_a_half = fixed_of_size(MIB + MIB / 2);
  const Bytes two_mib_and_a_half = fixed_of_size(2 * MIB + MIB / 2);
  const Bytes unit = join({leader(1), block(0x01, Bytes(255, 0x11)), leader(1)});  // UNIT bytes
  struct Case {
    const char* name;
    Bytes image;  // on disk before the run
    Bytes fixed;  // what the fix makes of it
  };
  const Case cases[] = {
      {"first-byte.cas", with_byte(small, 0, 0x00), small},
      {"inside.cas", with_byte(small, 21, 0x00), small},  // the leader byte before block 2
      {"mib.cas", mib, mib},
      {"mib-tail.cas", join({mib, leader(100)}), mib},  // the same first MiB, then more
      {"mib-and-one.cas", mib_and_one, mib_and_one},    // a last buffer of one byte
      {"last-byte.cas", with_byte(mib_and_one, MIB, 0x00), mib_and_one},  // and that one differs
      {"mib-and-a-half.cas", mib_and_a_half, mib_and_a_half},
      {"late.cas", with_byte(mib_and_a_half, UNIT * 4100, 0x00), mib_and_a_half},  // past a MiB
      {"later.cas", with_byte(two_mib_and_a_half, UNIT * 8100, 0x00), two_mib_and_a_half},
      // the whole old image is the start of the new one: a leader byte is all it lacks
      {"prefix.cas", join({unit, leader(1), block(0x01, Bytes(255, 0x11))}), repeat(unit, 2)},
      // the new image past a MiB, then bytes the fix drops: copied in more than one buffer
      {"past-mib-tail.cas", join({repeat(unit, 5000), Bytes(100, 0x00)}), repeat(unit, 5000)},
      {"mib-and-one-tail.cas", join({mib_and_one, Bytes(100, 0x00)}), mib_and_one},
  };
  std::vector<std::string> arguments{"-i", "--leader=0", "--gap=0"};
  std::string out = BANNER;
  std::map<std::string, Bytes> after;
  int unchanged = 0;
  for (const Case& c : cases) {
    unchanged += c.image == c.fixed ? 1 : 0;
    ASSERT_TRUE(fixed(c.image, 0, 0) == c.fixed) << c.name;
    write_file(c.name, c.image);
    arguments.push_back(c.name);
    std::string lines = block_lines(c.image);
    std::size_t blocks = 0;
    for (std::size_t at = 0; (at = lines.find(": Type ", at)) != std::string::npos; ++at) ++blocks;
    out += std::string("Fixing ") + c.name + " in place with 0 byte leader, 0 byte block gap\n" +
           lines + (c.image == c.fixed ? "Unchanged " : "Fixed ") + c.name + ": " +
           std::to_string(blocks) + " blocks, 0 failing checksums\n";
    after[c.name] = c.fixed;
  }
  ASSERT_EQ(unchanged, 3);
  out += std::to_string(std::size(cases)) +
         " images: " + std::to_string(std::size(cases) - unchanged) +
         " fixed, 3 unchanged, 0 left as they were, 0 failed\n";
  ToolRun result = run(arguments);
  EXPECT_TRUE(result.out == out);  // not printed: thousands of block lines
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.size(), after.size());
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(result.files.at(name) == bytes) << name;
  }
}

// In place, each image's lines and closing line come together and in order, and each image is
// replaced, however long one image's report is: here far longer than a report buffer.
TEST_F(EndToEnd, InPlaceKeepsEachImageWithItsLinesWhateverTheirLength) {
  const std::pair<const char*, Bytes> images[] = {
      {"first.cas", demo_file()},
      {"long.cas", repeat(block(0x01, {}), 40000)},
      {"last.cas", demo_file()},
  };
  std::vector<std::string> arguments{"-i", "--leader=4", "--gap=2"};
  std::string out = BANNER;
  std::map<std::string, Bytes> after;
  for (const auto& [name, image] : images) {
    write_file(name, image);
    arguments.push_back(name);
    std::string lines = block_lines(image);
    std::size_t blocks = 0;
    for (std::size_t at = 0; (at = lines.find(": Type ", at)) != std::string::npos; ++at) ++blocks;
    out += std::string("Fixing ") + name + " in place with 4 byte leader, 2 byte block gap\n" +
           lines + "Fixed " + name + ": " + std::to_string(blocks) +
           " blocks, 0 failing checksums\n";
    after[name] = fixed(image, 4, 2);
  }
  out += "3 images: 3 fixed, 0 unchanged, 0 left as they were, 0 failed\n";
  ASSERT_GT(out.size(), 1u << 20);
  ToolRun result = run(arguments);
  EXPECT_TRUE(result.out == out);  // not printed: thousands of block lines
  EXPECT_EQ(result.out.substr(result.out.rfind("Fixed ")),
            "Fixed last.cas: 5 blocks, 0 failing checksums\n"
            "3 images: 3 fixed, 0 unchanged, 0 left as they were, 0 failed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.size(), after.size());  // no temporary file left
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(result.files.at(name) == bytes) << name;
  }
}

// An image named twice is fixed once: the second time it is read as the first left it, whether
// the two stand in one group (into a pipe) or not (under -q and a terminal alike).
TEST_F(EndToEnd, AnImageNamedTwiceIsFixedOnce) {
  const Bytes once = fixed(demo_file(), 4, 2);
  // The names, each as fixed (else as found unchanged): named again anywhere in the group.
  const std::vector<std::pair<std::string, bool>> rows[] = {
      {{"a.cas", true}, {"./a.cas", false}},
      {{"a.cas", true}, {"c.cas", true}, {"c.cas", false}},
      {{"c.cas", true}, {"a.cas", true}, {"./c.cas", false}, {"a.cas", false}},
  };
  for (const auto& names : rows) {
    write_file("a.cas", demo_file());
    write_file("c.cas", demo_file());
    std::vector<std::string> arguments{"-i", "--leader=4", "--gap=2"};
    std::string out = BANNER;
    for (const auto& [name, changed] : names) {
      arguments.push_back(name);
      out += "Fixing " + name + " in place with 4 byte leader, 2 byte block gap\n" +
             block_lines(changed ? demo_file() : once) + (changed ? "Fixed " : "Unchanged ") +
             name + ": 5 blocks, 0 failing checksums\n";
    }
    std::size_t fixed_count = 0;
    for (const auto& name : names) fixed_count += name.second ? 1 : 0;
    out += std::to_string(names.size()) + " images: " + std::to_string(fixed_count) + " fixed, " +
           std::to_string(names.size() - fixed_count) +
           " unchanged, 0 left as they were, 0 failed\n";
    SCOPED_TRACE(testing::PrintToString(arguments));
    ToolRun result = run(arguments);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 0);
    bool c_named = names.size() > 2;
    EXPECT_EQ(result.files, (std::map<std::string, Bytes>{
                                {"a.cas", once}, {"c.cas", c_named ? once : demo_file()}}));
  }
}

// An image with another name would be parted from it: it is left as it is.
TEST_F(EndToEnd, InPlaceLeavesAnImageWithOtherNames) {
  write_file("a.cas", demo_file());
  fs::create_hard_link(file_path("a.cas"), file_path("b.cas"));
  ToolRun result = run({"-q", "-i", "a.cas"});
  EXPECT_EQ(result.out, "Error: a.cas has other hard links: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", demo_file()}}));
}

#ifdef _WIN32
// A file replaced keeps its Hidden and System marks, each alone, both, and none, by a fix in place
// and a fix into it alike; it is marked Archive whatever it was, as any write marks a file.
TEST_F(EndToEnd, AReplacedFileKeepsItsHiddenAndSystemMarks) {
  using tool_runner::FileMarks;
  const FileMarks rows[] = {
      {true, false, false}, {false, true, false}, {false, false, true},
      {true, true, false},  {true, true, true},   {false, false, false},
  };
  write_file("a.cas", demo_file());
  for (const FileMarks& marks : rows) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(marks.hidden ? "Hidden " : "") + (marks.system ? "System " : "") +
                   (marks.archive ? "Archive " : "") + (in_place ? "in place" : "into it"));
      fs::remove(file_path("b.cas"));
      write_file("b.cas", in_place ? demo_file() : Bytes(100, 0xEE));
      ASSERT_TRUE(tool_runner::set_file_marks(path("b.cas"), marks));
      ToolRun result = in_place ? run({"-q", "-i", "b.cas"}) : run({"-q", "a.cas", "b.cas"});
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                            {"b.cas", fixed(demo_file())}}));
      EXPECT_EQ(tool_runner::file_marks(path("b.cas")),
                (FileMarks{marks.hidden, marks.system, true}));
    }
  }
}
#endif

}  // namespace
