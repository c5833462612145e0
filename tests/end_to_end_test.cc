// The real executable, run in a fresh folder on images made here: standard output, standard
// error, the exit status and every file the run left behind, byte for byte. The cases here hold
// on every platform; those that need POSIX are in the end_to_end_*_posix_test.cc files.
#include "tests/end_to_end.h"

#include <cstdio>
#include <map>

namespace {

using namespace end_to_end;

TEST_F(EndToEnd, UsageTextWithoutTwoNamesOrWithAQuestionMark) {
  const std::vector<std::string> cases[] = {
      {}, {"game"}, {"/?", "out"}, {"-?", "out", "7"}, {"/?", ""}, {"-t"}, {"-t", "/?", "b"}};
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

// An empty first argument has no second character: it asks for no usage text, it is an empty
// name, and the run is refused.
TEST_F(EndToEnd, AnEmptyFirstArgumentIsAnEmptyName) {
  ToolRun result = run({"", "?"});
  EXPECT_EQ(result.out, BANNER + "Error: Argument 1 is an empty name\n");
  EXPECT_EQ(result.status, 1);
}

// An existing output holds the new image and nothing of what it held, whether it was longer or
// shorter, and when the new image is empty too.
TEST_F(EndToEnd, ReplacesAnExistingOutputWhole) {
  const std::pair<Bytes, Bytes> cases[] = {
      {small_image(), join({leader(1), block(0x01, {0x41, 0x42}), leader(1)})},
      {Bytes{0x55, 0x55, 0x00, 0x3B}, {}},  // no block
  };
  for (const auto& [input, image] : cases) {
    write_file("a.cas", input);
    for (std::size_t size : {5000u, 1u}) {
      SCOPED_TRACE(testing::Message() << image.size() << " bytes over " << size);
      write_file("b.cas", Bytes(size, 0xEE));
      ToolRun result = run({"a.cas", "b.cas", "0", "0"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files.at("b.cas"), image);
    }
  }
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

  // A folder is refused as soon as it is opened, before the output is opened: no output is
  // created, and an existing one keeps every byte.
  ASSERT_TRUE(fs::create_directory(path("tapes.d")));
  ToolRun folder = run({"tapes.d", "out.cas"});
  EXPECT_EQ(folder.out, BANNER + "Error: Unable to read file tapes.d\n");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "");
  EXPECT_EQ(folder.files, (std::map<std::string, Bytes>{{"tapes.d/", {}}}));

  write_file("precious.cas", small_image());
  ToolRun kept = run({"tapes.d", "precious.cas"});
  EXPECT_EQ(kept.out, BANNER + "Error: Unable to read file tapes.d\n");
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.files.at("precious.cas"), small_image());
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
    bool premature = expected.result == cassette::PassResult::PREMATURE_END;
    SCOPED_TRACE(length);
    EXPECT_EQ(result.out,
              BANNER + expected.report + (premature ? "Error: Premature EOF on data block\n" : ""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, premature ? 1 : 0);
    EXPECT_EQ(result.files.at("out.cas"), expected.image);
  }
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

// Standard streams closed by the caller: the files the run opens must not take their places, or
// the report would be written into the new image. A closed standard output is a lost report, even
// under -q.
TEST_F(EndToEnd, ClosedStandardStreamsAreNotTakenByTheFiles) {
  write_file("a.cas", demo_file());
  ModelRun expected = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2});
  const std::string lost = "Error: Unable to write standard output\n";
  struct Case {
    std::vector<int> closed;
    std::string out;
    std::string err;
    int status;
    bool quiet = false;  // -q: nothing is written to standard output
  };
  const Case cases[] = {
      {{0, 1}, "", lost, 1},
      {{1}, "", lost, 1},
      {{1, 2}, "", "", 1},
      {{0, 1, 2}, "", "", 1},
      {{0, 2}, BANNER + expected.report, "", 0},
      {{1}, "", lost, 1, true},
      {{1, 2}, "", "", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed) + (c.quiet ? " -q" : ""));
    std::remove(path("b.cas").c_str());
    std::vector<std::string> arguments{"a.cas", "b.cas", "4", "2"};
    if (c.quiet) arguments.insert(arguments.begin(), "-q");
    ToolRun result = run(arguments, {.closed = c.closed});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at("b.cas"), expected.image);
  }
}

// ---- Options ----

TEST_F(EndToEnd, OptionsAreOnlyTheExactWordsAndStandAnywhere) {
  write_file("a.cas", demo_file());
  ModelRun fixed = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2});
  ModelRun no_runs = reference_fix(demo_file(), {"a.cas", "b.cas", -1, -300});
  const std::map<std::string, Bytes> input_only = {{"a.cas", demo_file()}};  // nothing created
  const std::map<std::string, Bytes> fixed_b = {{"a.cas", demo_file()}, {"b.cas", fixed.image}};
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
    std::map<std::string, Bytes> files;  // every file of the folder after the run
  };
  const std::string missing = "Error: Unable to open file ";
  const Case cases[] = {
      {{"--version"}, "casleader 1.0\n", 0, input_only},
      {{"-q", "--version"}, "casleader 1.0\n", 0, input_only},  // asked for: printed under -q too
      {{"a.cas", "b.cas", "--version"}, "casleader 1.0\n", 0, input_only},
      {{"-q", "a.cas", "b.cas", "4", "2"}, "", 0, fixed_b},
      {{"a.cas", "--quiet", "b.cas", "4", "-q", "2"}, "", 0, fixed_b},
      {{"a.cas", "b.cas", "4", "2"}, BANNER + fixed.report, 0, fixed_b},
      {{"-q", "missing.cas", "b.cas"}, missing + "missing.cas\n", 1, input_only},
      {{"--", "-q", "b.cas"}, BANNER + missing + "-q.CAS\n", 1, input_only},
      {{"-x", "b.cas"}, BANNER + missing + "-x.CAS\n", 1, input_only},
      {{"---", "b.cas"}, BANNER + missing + "---.CAS\n", 1, input_only},
      {{"-Q", "b.cas"}, BANNER + missing + "-Q.CAS\n", 1, input_only},
      {{"-q"}, "", 0, input_only},        // the usage text, but quiet
      {{"a.cas", "b.cas", "-1", "-300"},  // counts, not options: no leader and no gap
       BANNER + no_runs.report,
       0,
       {{"a.cas", demo_file()}, {"b.cas", no_runs.image}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::remove(path("b.cas").c_str());
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files, c.files);
  }

  // The help text: the usage line and the other forms under it, each with the program's name,
  // then a summary that names every option and the statuses, and the manual.
  const std::string program = CASLEADER_PATH;
  const std::string help_start =
      BANNER + "Usage: " + program +
      " [-q] [--json] [--leader N] [--gap N] filename[.CAS] outputname[.CAS] [leader size "
      "[interblocksize]]\n       " +
      program + " -t [-q] [--json] filename[.CAS]...\n       " + program +
      " -i [-q] [--json] [--leader N] [--gap N] filename[.CAS]...\n       " + program +
      " --help | --version\n\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"a.cas", "--help"}}) {  // no "--help.CAS"
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::remove(path("b.cas").c_str());
    ToolRun result = run(arguments);
    EXPECT_EQ(result.out.substr(0, help_start.size()), help_start);
    for (const char* word :
         {"-q, --quiet", "-t, --test", "-i, --in-place", "--leader N", "--gap N", "--json",
          "--help", "--version", "--  ", "Exit status: 0", "man casleader"}) {
      EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(result.out.find('`'), std::string::npos);  // plain text, no Markdown
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files, input_only);
  }
}

// The test mode: every image in order, each with its block lines and a closing line, then the
// count of the images that passed and failed; a failed image does not stop the run, and nothing
// is created or changed. An image passes when it is read
// to its end, holds a block, no failing checksum, no name block after a block other than an end
// block, and ends with an end block; a failed one's line names the first reason that holds.
TEST_F(EndToEnd, TestModeChecksEachImageAndWritesNothing) {
  const Bytes name = block(0x00, name_data("ONE", 1, 0, 0));
  const Bytes data = block(0x01, {0x41});
  const Bytes end = block(0xFF, {});
  const Bytes one_file = join({name, data, data, data, data, end});
  enum class Made { IMAGE, FOLDER, NOTHING };
  struct Case {
    const char* argument;
    const char* file;  // the name completed: the file the run reads, made as `made` says
    Made made;
    Bytes image;
    std::string verdict;  // the closing line
  };
  const std::string ends_wrong = ", last block is not an end block\n";
  const Case cases[] = {
      {"good.cas", "good.cas", Made::IMAGE, demo_file(),
       "Passed good.cas: 5 blocks, 0 failing checksums\n"},
      {"bad.cas", "bad.cas", Made::IMAGE,
       join({block(0x01, {0x41}), block_with_checksum(0x01, {0x42}, 0x00),
             block_with_checksum(0x02, {}, 0x07)}),
       "Error: bad.cas: 3 blocks, 2 failing checksums" + ends_wrong},
      {"one-bad.cas", "one-bad.cas", Made::IMAGE, join({name, block_with_checksum(0x01, {}, 0x02)}),
       "Error: one-bad.cas: 2 blocks, 1 failing checksum" + ends_wrong},
      {"no-end.cas", "no-end.cas", Made::IMAGE, join({name, data, data}),
       "Error: no-end.cas: 3 blocks, 0 failing checksums" + ends_wrong},
      {"late-name.cas", "late-name.cas", Made::IMAGE,
       join({name, data, name, data}),  // no end block either
       "Error: late-name.cas: 4 blocks, 0 failing checksums, name block after a block that is not "
       "an end block\n"},
      {"empty.cas", "empty.cas", Made::IMAGE, leader(20),
       "Error: empty.cas: 0 blocks, 0 failing checksums, no block\n"},
      {"cut.cas", "cut.cas", Made::IMAGE, cut(demo_file(), 45),  // inside the second block
       "Error: cut.cas: 1 block, 0 failing checksums, premature EOF on data block\n"},
      {"missing.cas", "missing.cas", Made::NOTHING, {}, "Error: Unable to open file missing.cas\n"},
      {"tapes.d", "tapes.d", Made::FOLDER, {}, "Error: Unable to read file tapes.d\n"},
      {"twelve.cas", "twelve.cas", Made::IMAGE,
       join({one_file, one_file}),  // two files on one tape
       "Passed twelve.cas: 12 blocks, 0 failing checksums\n"},
      {"ONE", "ONE.CAS", Made::IMAGE, end, "Passed ONE.CAS: 1 block, 0 failing checksums\n"},
  };
  std::vector<std::string> arguments{"-t"};
  std::string tests;
  std::string errors;
  std::vector<std::string> passing{"-t"};
  std::string passed;
  for (const Case& c : cases) {
    if (c.made == Made::FOLDER) {
      ASSERT_TRUE(fs::create_directory(path(c.file)));
    } else if (c.made == Made::IMAGE) {
      write_file(c.file, c.image);
    }
    arguments.push_back(c.argument);
    std::string lines = std::string("Testing ") + c.file + "\n" + block_lines(c.image) + c.verdict;
    tests += lines;
    if (c.verdict.starts_with("Error: ")) {
      errors += c.verdict;
    } else {
      passing.push_back(c.argument);
      passed += lines;
    }
  }
  std::map<std::string, Bytes> files_before = tool_runner::folder_files(folder_);

  ToolRun result = run(arguments);
  EXPECT_EQ(result.out, BANNER + tests + "11 images: 3 passed, 8 failed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, files_before);

  arguments[0] = "--quiet";
  arguments.push_back("--test");
  ToolRun quiet = run(arguments);
  EXPECT_EQ(quiet.out, errors);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.files, files_before);

  ToolRun all_passed = run(passing);
  EXPECT_EQ(all_passed.out, BANNER + passed + "3 images: 3 passed, 0 failed\n");
  EXPECT_EQ(all_passed.status, 0);
  EXPECT_EQ(run({"-q", "-t", "good.cas"}).out, "");
}

}  // namespace
