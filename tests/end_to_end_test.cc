// The real executable, run in a fresh folder on images made here: standard output, standard
// error, the exit status and every file the run left behind, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "tests/image_builder.h"
#include "tests/reference_model.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using tool_runner::RunSetup;
using tool_runner::Screen;
using tool_runner::ToolRun;

const std::string BANNER =
    "\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n";
const std::string USAGE = std::string("Usage: ") + CASLEADER_PATH +
                          " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n";

class EndToEnd : public ::testing::Test {
 protected:
  // A fresh scratch folder in the temporary folder (TMPDIR, else /tmp), removed after the test
  // whatever its result.
  void SetUp() override {
    std::random_device random;
    for (int tries = 0; tries < 100 && folder_.empty(); ++tries) {
      fs::path folder = fs::temp_directory_path() / ("casleader-test-" + std::to_string(random()));
      if (fs::create_directory(folder)) folder_ = folder.string();
    }
    ASSERT_FALSE(folder_.empty());
  }

  void TearDown() override {
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder_, error);
    EXPECT_FALSE(error) << folder_ << ": " << error.message();
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // The same file for std::filesystem and the streams: its name read as UTF-8 on every platform.
  fs::path file_path(const std::string& name) const {
    std::string utf8 = path(name);
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }

  void write_file(const std::string& name, const Bytes& bytes) const {
    std::ofstream file(file_path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }

  // Runs casleader with these arguments in the folder, set up as `setup` says.
  ToolRun run(const std::vector<std::string>& arguments, const RunSetup& setup = {}) const {
    return tool_runner::run_tool(CASLEADER_PATH, folder_, arguments, setup);
  }

  std::string folder_;
};

std::string fixing(const std::string& in, const std::string& out, int leader, int gap) {
  return "Fixing " + in + " to " + out + " with " + std::to_string(leader) + " byte leader, " +
         std::to_string(gap) + " byte block gap\n";
}

Bytes small_image() { return join({leader(2), block(0x01, {0x41, 0x42}), leader(1)}); }

TEST_F(EndToEnd, UsageTextWithoutTwoNamesOrWithAQuestionMark) {
  const std::vector<std::string> cases[] = {{}, {"game"}, {"/?", "out"}, {"-?", "out", "7"}};
  for (const auto& arguments : cases) {
    ToolRun result = run(arguments);
    EXPECT_EQ(result.out, BANNER + USAGE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.files.empty());  // nothing opened, nothing created
  }
}

TEST_F(EndToEnd, FixesTheDemoFileWithTheDefaultCounts) {
  Bytes name = block(0x00, name_data("DEMO", 2, 0x0E1F, 0x0E00));
  Bytes data = block(0x01, {0x41, 0x42});
  Bytes bad = block_with_checksum(0x01, {0x3C}, 0x00);
  Bytes end = block(0xFF, {});
  write_file("demo.cas",
             join({leader(5), name, leader(3), data, Bytes{0x12}, bad, end, leader(9)}));
  ToolRun result = run({"demo.cas", "fixed.cas"});
  EXPECT_EQ(result.out, BANNER + fixing("demo.cas", "fixed.cas", 512, 8) +
                            "Block 001: Type 00 Length 015\n"
                            "\tFilename: \"DEMO    \"\n"
                            "\tFiletype: BINARY\n"
                            "\tAscii flag: 00\n"
                            "\tGap flag  : 00\n"
                            "\tStart Addr: 0e1f\n"
                            "\tLoad Addr : 0e00\n"
                            "Block 002: Type 01 Length 002\n"
                            "Block 003: Type 01 Length 001\n"
                            "Block 003: Fails checksum\n"
                            "Block 004: Type ff Length 000\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("fixed.cas"),
            join({leader(521), name, leader(513), leader(9), data, leader(1), leader(9), bad,
                  leader(1), leader(9), end, leader(1)}));
}

TEST_F(EndToEnd, CompletesNamesAndReadsCounts) {
  struct Case {
    std::vector<std::string> arguments;
    const char* input;   // the file the run must read
    const char* output;  // the file it must write
    int leader;
    int gap;
  };
  const Case cases[] = {
      {{"GAME", "OUT"}, "GAME.CAS", "OUT.CAS", 512, 8},
#ifndef _WIN32  // Windows drops a final dot from a file's name: "out." makes "out"
      {{"game.dat", "out."}, "game.dat", "out.", 512, 8},
#else
      {{"tapes\\..\\game", "out"}, "tapes\\..\\game", "out.CAS", 512, 8},  // ".." holds a dot
#endif
      {{"bånd", "磁带 copy"}, "bånd.CAS", "磁带 copy.CAS", 512, 8},  // names of any characters
      {{"my tape.cas", "new tape.cas"}, "my tape.cas", "new tape.cas", 512, 8},
      {{"a.cas", "b.cas", "1000"}, "a.cas", "b.cas", 1000, 8},
      {{"a.cas", "b.cas", "100", "0", "extra"}, "a.cas", "b.cas", 100, 0},
      {{"a.cas", "b.cas", "abc"}, "a.cas", "b.cas", 0, 8},
      {{"a.cas", "b.cas", "-1", "65535"}, "a.cas", "b.cas", 0, 0},
      {{"a.cas", "b.cas", "65537", " +3x"}, "a.cas", "b.cas", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    write_file(c.input, small_image());
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, BANNER + fixing(c.input, c.output, c.leader, c.gap) +
                              "Block 001: Type 01 Length 002\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at(c.output), join({leader(static_cast<std::size_t>(c.gap) + 1),
                                               block(0x01, {0x41, 0x42}), leader(1)}));
    fs::remove(file_path(c.input));
    fs::remove(file_path(c.output));
  }
}

// The image is bytes on every platform: its 0x0A, 0x0D and 0x1A bytes pass unchanged, and a 0x1A
// does not end the input. The report is text: its lines end as LINE_END says, and every other
// byte is the same on every platform, the CR and the LF inside a name block's name too.
TEST_F(EndToEnd, TheImageIsBytesAndTheReportIsText) {
  Bytes name = block(0x00, name_data("\x1A\r\n\n\r", 0x0A, 0x0D0A, 0x1A1A, 0x0D, 0x0A));
  Bytes line_ends = repeat({0x0D, 0x0A, 0x1A, 0x0A, 0x0A, 0x0D, 0x0D}, 36);
  Bytes image = join({Bytes{0x1A, 0x0D, 0x0A}, leader(3), name, Bytes{0x0A, 0x1A},
                      block(0x0A, line_ends), block(0x1A, {0x0D}), block(0x0D, {0x1A, 0x1A}),
                      block_with_checksum(0x0A, {0x0D, 0x0A}, 0x1A), leader(2), Bytes{0x1A}});
  write_file("a.cas", image);
  ToolRun result = run({"a.cas", "b.cas", "13", "10"});
  ModelRun expected = reference_fix(image, {"a.cas", "b.cas", 13, 10});
  std::string text;
  for (char c : BANNER + expected.report)
    text += c == '\n' ? tool_runner::LINE_END : std::string(1, c);
  EXPECT_EQ(result.out_bytes, text);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("b.cas"), expected.image);
}

TEST_F(EndToEnd, ReplacesAnExistingOutputWhole) {
  write_file("a.cas", small_image());
  write_file("b.cas", Bytes(5000, 0xEE));
  ToolRun result = run({"a.cas", "b.cas", "0", "0"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("b.cas"), join({leader(1), block(0x01, {0x41, 0x42}), leader(1)}));
}

TEST_F(EndToEnd, AnInputWithoutBlocksGivesAnEmptyImage) {
  write_file("noise.cas", {0x55, 0x55, 0x00, 0x3B});
  ToolRun result = run({"noise.cas", "out.cas"});
  EXPECT_EQ(result.out, BANNER + fixing("noise.cas", "out.cas", 512, 8));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("out.cas"), Bytes{});
}

TEST_F(EndToEnd, InputThatCannotBeOpenedOrRead) {
  ToolRun missing = run({"missing.cas", "out.cas"});
  EXPECT_EQ(missing.out, BANNER + "Error: Unable to open file missing.cas\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.files.empty());  // no output created

  ASSERT_TRUE(fs::create_directory(path("tapes.d")));
  ToolRun folder = run({"tapes.d", "out.cas"});
  EXPECT_EQ(folder.out, BANNER + "Error: Unable to read file tapes.d\n");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "");
  // Refused as soon as it is opened: no output created.
  EXPECT_EQ(folder.files, (std::map<std::string, Bytes>{{"tapes.d/", {}}}));
}

TEST_F(EndToEnd, OutputThatCannotBeCreated) {
  write_file("a.cas", small_image());
  const char* outputs[] = {"no/such/folder/out.cas", "."};
  for (const char* output : outputs) {
    ToolRun result = run({"a.cas", output});
    EXPECT_EQ(result.out, BANNER + "Error: Unable to write file " + output + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files.at("a.cas"), small_image());
  }
}

TEST_F(EndToEnd, RefusesToWriteOverItsInput) {
  write_file("a.cas", small_image());
#ifndef _WIN32  // the C++ library makes no symbolic links on Windows
  fs::create_symlink("a.cas", path("link.cas"));
#endif
  fs::create_hard_link(path("a.cas"), path("hard.cas"));
  ASSERT_TRUE(fs::create_directory(path("sub.d")));
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"a.cas", "a.cas"}, "Error: a.cas and a.cas are the same file\n"},
      {{"a.cas", "./a.cas"}, "Error: a.cas and ./a.cas are the same file\n"},
      {{"a.cas", "sub.d/../a.cas"}, "Error: a.cas and sub.d/../a.cas are the same file\n"},
      {{"a.cas", "hard.cas"}, "Error: a.cas and hard.cas are the same file\n"},
#ifdef _WIN32
      {{"a.cas", ".\\a.cas"}, "Error: a.cas and .\\a.cas are the same file\n"},
      {{"a.cas", "sub.d\\..\\a.cas"}, "Error: a.cas and sub.d\\..\\a.cas are the same file\n"},
      {{"a.cas", "A.CAS"}, "Error: a.cas and A.CAS are the same file\n"},  // case-blind names
      {{"a", "a.cas"}, "Error: a.CAS and a.cas are the same file\n"},
#else
      {{"a.cas", "link.cas"}, "Error: a.cas and link.cas are the same file\n"},
      {{"link.cas", "hard.cas"}, "Error: link.cas and hard.cas are the same file\n"},
      {{"a", "a.cas"}, nullptr},  // "a" reads a.CAS, which does not exist
#endif
  };
  for (const Case& c : cases) {
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, BANNER + (c.message ? c.message : "Error: Unable to open file a.CAS\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.size(), tool_runner::ON_WINDOWS ? 3u : 4u);  // nothing created
    EXPECT_EQ(result.files.at("a.cas"), small_image());
    EXPECT_EQ(result.files.at("hard.cas"), small_image());
  }
}

TEST_F(EndToEnd, AFullDiskIsAWriteError) {
  // A small image fails at the last flush, a large one with long leaders in the middle of the pass.
  Bytes many = repeat(demo_file(), 40);
  struct Case {
    Bytes image;
    std::vector<std::string> counts;
  };
  const Case cases[] = {{small_image(), {"0", "0"}}, {many, {"32767", "32767"}}};
  for (const Case& c : cases) {
    write_file("a.cas", c.image);
    std::vector<std::string> arguments{"a.cas", "/dev/./full"};
    arguments.insert(arguments.end(), c.counts.begin(), c.counts.end());
    ToolRun result = run(arguments);
    const std::string error = "Error: Unable to write file /dev/./full\n";
    EXPECT_EQ(result.out.substr(0, BANNER.size()), BANNER);
    ASSERT_GE(result.out.size(), error.size());
    EXPECT_EQ(result.out.substr(result.out.size() - error.size()), error);
    EXPECT_EQ(result.out.find("Error:"), result.out.size() - error.size());  // reported once
    EXPECT_EQ(result.status, 1);
  }
}

TEST_F(EndToEnd, AReportThatCannotBeWrittenFailsTheRunButNotTheImage) {
  write_file("a.cas", demo_file());
  ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files.at("b.cas"), reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2}).image);

  ToolRun usage = run({}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(usage.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(usage.status, 1);
}

// A reader of the report that goes away, before the run or in the middle of it: the image is
// still written in full. The second image's report fills the report buffer long before its image
// fills the image buffer, so the failed write comes while the image is still all in memory.
TEST_F(EndToEnd, AReaderOfTheReportThatGoesAwayLeavesTheImageWhole) {
  Bytes many_blocks = repeat(block(0x01, {}), 40000);
  for (const Bytes& image : {demo_file(), many_blocks}) {
    write_file("a.cas", image);
    ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.screen = Screen::GONE});
    EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.at("b.cas"), reference_fix(image, {"a.cas", "b.cas", 4, 2}).image);
  }
}

// A file that reaches the size limit (`ulimit -f`) is a failed write, not the end of the process:
// the image keeps what the limit let through and the report says so; a report that reaches it
// is a lost report, and the image is still written in full.
TEST_F(EndToEnd, AFileSizeLimitIsAFailedWrite) {
  if (tool_runner::ON_WINDOWS) GTEST_SKIP() << "Windows has no file size limit";
  constexpr std::uint64_t LIMIT = 1u << 20;
  Bytes long_leaders = repeat(demo_file(), 40);  // an image of over 2 MiB with these counts
  ModelRun image_too_long = reference_fix(long_leaders, {"a.cas", "b.cas", 32767, 32767});
  ASSERT_GT(image_too_long.image.size(), 2 * LIMIT);
  write_file("a.cas", long_leaders);
  ToolRun image_cut = run({"a.cas", "b.cas", "32767", "32767"}, {.file_size_limit = LIMIT});
  const std::string error = "Error: Unable to write file b.cas\n";
  ASSERT_GE(image_cut.out.size(), error.size());
  EXPECT_EQ(image_cut.out.substr(image_cut.out.size() - error.size()), error);
  EXPECT_EQ(image_cut.err, "");
  EXPECT_EQ(image_cut.status, 1);
  EXPECT_EQ(image_cut.files.at("b.cas"), cut(image_too_long.image, LIMIT));

  Bytes many_blocks =
      repeat(block(0x01, {}), 100000);  // a report of over 2 MiB, an image under 1 MiB
  ModelRun report_too_long = reference_fix(many_blocks, {"c.cas", "d.cas", 0, 0});
  ASSERT_GT(report_too_long.report.size(), 2 * LIMIT);
  ASSERT_LT(report_too_long.image.size(), LIMIT);
  write_file("c.cas", many_blocks);
  write_file("report.txt", {});
  std::string report_path = path("report.txt");
  ToolRun report_cut = run({"c.cas", "d.cas", "0", "0"},
                           {.stdout_path = report_path.c_str(), .file_size_limit = LIMIT});
  EXPECT_EQ(report_cut.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(report_cut.status, 1);
  EXPECT_EQ(report_cut.files.at("d.cas"), report_too_long.image);
  EXPECT_EQ(report_cut.files.at("report.txt").size(), LIMIT);
}

// With the report lost, the error line it would have carried goes to standard error, after the
// line that says standard output failed.
TEST_F(EndToEnd, AnErrorIsStillToldWhenTheReportIsLost) {
  write_file("a.cas", small_image());
  write_file("cut.cas", cut(demo_file(), 30));
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"missing.cas", "b.cas"}, "Error: Unable to open file missing.cas\n"},
      {{"a.cas", "a.cas"}, "Error: a.cas and a.cas are the same file\n"},
      {{"a.cas", "/dev/./full"}, "Error: Unable to write file /dev/./full\n"},
      {{"cut.cas", "b.cas"}, "Error: Premature EOF on data block\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (const char* lost : {"/dev/full", static_cast<const char*>(nullptr)}) {
      ToolRun result = run(c.arguments, {.stdout_path = lost, .screen = Screen::GONE});
      EXPECT_EQ(result.err, "Error: Unable to write standard output\n" + c.error);
      EXPECT_EQ(result.status, 1);
    }
  }
}

// Standard streams closed by the caller: the files the run opens must not take their places, or
// the report would be written into the new image. A closed standard output is a lost report.
TEST_F(EndToEnd, ClosedStandardStreamsAreNotTakenByTheFiles) {
  write_file("a.cas", demo_file());
  ModelRun expected = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2});
  const std::string lost = "Error: Unable to write standard output\n";
  struct Case {
    std::vector<int> closed;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{0, 1}, "", lost, 1},
      {{1}, "", lost, 1},
      {{1, 2}, "", "", 1},
      {{0, 1, 2}, "", "", 1},
      {{0, 2}, BANNER + expected.report, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed));
    std::remove(path("b.cas").c_str());
    ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.closed = c.closed});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at("b.cas"), expected.image);
  }
}

TEST_F(EndToEnd, AReportOnATerminalIsTheSameReport) {
  if (tool_runner::ON_WINDOWS) GTEST_SKIP() << "no pseudo-terminal on Windows";
  write_file("a.cas", demo_file());
  ToolRun piped = run({"a.cas", "b.cas", "4", "2"});
  ToolRun shown = run({"a.cas", "c.cas", "4", "2"}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(shown.status, 0);
  std::string expected = piped.out;
  expected.replace(expected.find("b.cas"), 5, "c.cas");
  EXPECT_EQ(shown.out, expected);
  EXPECT_EQ(shown.files.at("c.cas"), piped.files.at("b.cas"));
}

TEST_F(EndToEnd, NamesOfFiveThousandCharacters) {
  std::string long_name(5000, 'n');
  write_file("a.cas", small_image());
  ToolRun in = run({long_name, "b.cas"});
  EXPECT_EQ(in.out, BANNER + "Error: Unable to open file " + long_name + ".CAS\n");
  EXPECT_EQ(in.status, 1);
  ToolRun out = run({"a.cas", long_name + ".cas"});
  EXPECT_EQ(out.out, BANNER + "Error: Unable to write file " + long_name + ".cas\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.files.size(), 1u);
}

// The demo file cut at every length: inside a block the run fails with the premature-end line
// after the report of the blocks before, and the image holds exactly those blocks.
TEST_F(EndToEnd, AnImageCutAtEveryLength) {
  Bytes image = demo_file();
  for (std::size_t length = 0; length <= image.size(); ++length) {
    write_file("cut.cas", cut(image, length));
    ToolRun result = run({"cut.cas", "out.cas", "4", "2"});
    ModelRun expected = reference_fix(cut(image, length), {"cut.cas", "out.cas", 4, 2});
    bool premature = expected.result == cassette::FixResult::PREMATURE_END;
    SCOPED_TRACE(length);
    EXPECT_EQ(result.out,
              BANNER + expected.report + (premature ? "Error: Premature EOF on data block\n" : ""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, premature ? 1 : 0);
    EXPECT_EQ(result.files.at("out.cas"), expected.image);
  }
}

}  // namespace
