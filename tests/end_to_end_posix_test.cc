// End-to-end cases that need POSIX: terminals, FIFOs, closed descriptors, file size limits and
// limits on open files, /dev/full and /proc, signals, users and mount namespaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// A file that reaches the size limit (`ulimit -f`) is a failed write, not the end of the process:
// the report says so and no new output is left; a report that reaches it is a lost report, and
// the image is still written in full.
TEST_F(EndToEnd, AFileSizeLimitIsAFailedWrite) {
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
  EXPECT_EQ(image_cut.files.count("b.cas"), 0u);  // a new output is not created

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
    if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
    const std::string error = "Error: Unable to write file /dev/./full\n";
    EXPECT_EQ(result.out.substr(0, BANNER.size()), BANNER);
    ASSERT_GE(result.out.size(), error.size());
    EXPECT_EQ(result.out.substr(result.out.size() - error.size()), error);
    EXPECT_EQ(result.out.find("Error:"), result.out.size() - error.size());  // reported once
    EXPECT_EQ(result.status, 1);
  }
}

// A report lost to a full disk: the image is still written in full and the run fails, which
// standard error says, unless it is the input or the output: the tool never writes into either,
// and the status alone tells.
TEST_F(EndToEnd, AReportThatCannotBeWrittenFailsTheRunButNotTheImage) {
  const Bytes image = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2}).image;
  const std::map<std::string, Bytes> fixed = {{"a.cas", demo_file()}, {"b.cas", image}};
  struct Case {
    const char* stderr_file;  // standard error to this file of the folder, else to a pipe
    bool append;              // `2>>`, else `2>`, which empties the file before the run
    std::string err;
    bool old_output = false;  // b.cas there before the run, else made by it
  };
  const Case cases[] = {
      {nullptr, false, "Error: Unable to write standard output\n"},
      {"a.cas", true, ""},        // the input
      {"b.cas", false, ""},       // the output
      {"a.cas", true, "", true},  // the input, with an output that replaces an old one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_file ? c.stderr_file : "pipe");
    fs::remove(path("b.cas"));
    if (c.old_output) write_file("b.cas", {'o', 'l', 'd'});
    write_file("a.cas", demo_file());
    std::string stderr_path = c.stderr_file ? path(c.stderr_file) : "";
    ToolRun result = run({"a.cas", "b.cas", "4", "2"},
                         {.stdout_path = "/dev/full",
                          .stderr_path = c.stderr_file ? stderr_path.c_str() : nullptr,
                          .stderr_append = c.append});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files, fixed);
  }

  // An old output that is standard error, its fix cut short by the file size limit: it stays as
  // it was, with no error line in it.
  write_file("b.cas", {'O', 'L', 'D'});
  std::string old_path = path("b.cas");
  ToolRun cut_short = run({"a.cas", "b.cas", "32767", "32767"}, {.stdout_path = "/dev/full",
                                                                 .stderr_path = old_path.c_str(),
                                                                 .stderr_append = true,
                                                                 .file_size_limit = 8192});
  EXPECT_EQ(cut_short.status, 1);
  EXPECT_EQ(cut_short.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", {'O', 'L', 'D'}}}));

  // A fix's counts are no names: a standard error named like one still takes the error line.
  fs::remove(path("b.cas"));
  ToolRun counts = run({"a.cas", "b.cas", "4", "2"},
                       {.stdout_path = "/dev/full", .stderr_path = path("4.CAS").c_str()});
  EXPECT_EQ(counts.status, 1);
  const std::string lost = "Error: Unable to write standard output\n";
  EXPECT_EQ(
      counts.files,
      (std::map<std::string, Bytes>{
          {"a.cas", demo_file()}, {"b.cas", image}, {"4.CAS", Bytes(lost.begin(), lost.end())}}));
  fs::remove(path("4.CAS"));

  ToolRun usage = run({}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(usage.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(usage.status, 1);

  // A standard error that is any image named is kept off from the first line: the lines of the
  // images before it do not go into it either. It passes a test, and a fix in place fixes it.
  for (const std::string mode : {"-t", "-i"}) {
    SCOPED_TRACE(mode);
    write_file("t.cas", image);
    ToolRun later = run(
        {"-q", mode, "x<y.cas", "t.cas"},
        {.stdout_path = "/dev/full", .stderr_path = path("t.cas").c_str(), .stderr_append = true});
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.files.at("t.cas"), mode == "-t" ? image : ::end_to_end::fixed(image));
  }
}

// With the report lost, the error line it would have carried goes to standard error, after the
// line that says standard output failed.
TEST_F(EndToEnd, AnErrorIsStillToldWhenTheReportIsLost) {
  write_file("a.cas", demo_file());  // an image that passes a test
  write_file("cut.cas", cut(demo_file(), 30));
  write_file("bad.cas", block_with_checksum(0x01, {}, 0x00));
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"missing.cas", "b.cas"}, "Error: Unable to open file missing.cas\n"},
      {{"-t", "bad.cas"},  // the test's verdict
       "Error: bad.cas: 1 block, 1 failing checksum, last block is not an end block\n"},
      {{"-t", "a.cas", "missing.cas"}, "Error: Unable to open file missing.cas\n"},
      {{"a.cas", "a.cas"}, "Error: a.cas and a.cas are the same file\n"},
      {{"a.cas", "/dev/./full"}, "Error: Unable to write file /dev/./full\n"},
      {{"cut.cas", "b.cas"}, "Error: Premature EOF on data block\n"},
  };
  bool refused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (const char* lost : {"/dev/full", static_cast<const char*>(nullptr)}) {
      ToolRun result = run(c.arguments, {.stdout_path = lost, .screen = Screen::GONE});
      if (result.status == tool_runner::SETUP_REFUSED) {
        refused = true;
        continue;
      }
      EXPECT_EQ(result.err, "Error: Unable to write standard output\n" + c.error);
      EXPECT_EQ(result.status, 1);
    }
  }
  if (refused) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
}

// A read that fails inside the pass ends the fix and the test with the read error, which names
// the input. /proc/self/mem opens, but reading it at offset 0, where no process maps memory, fails
// with EIO.
TEST_F(EndToEnd, AReadErrorInThePassNamesTheInput) {
  const std::string input = "/proc/self/./mem";  // the dot keeps ".CAS" off the name
  const std::string error = "Error: Unable to read file " + input + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::map<std::string, Bytes> files;
  };
  const Case cases[] = {
      {{input, "out.cas"}, BANNER + fixing(input, "out.cas", 512, 8) + error, {{"out.cas", {}}}},
      {{"-t", input}, BANNER + "Testing " + input + "\n" + error, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    fs::remove(path("out.cas"));
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files, c.files);
  }
}

// Every image the test refuses or fails to read is closed before the next is opened: with room
// for one open file beside the standard streams, each folder and each read error is still told
// as such, and the good image after them still passes.
TEST_F(EndToEnd, EveryImageRefusedIsClosedBeforeTheNext) {
  write_file("good.cas", demo_file());
  std::vector<std::string> arguments{"-t"};
  std::string expected = BANNER;
  for (const char* name : {"one.d", "two.d", "/proc/self/./mem", "three.d", "four.d"}) {
    if (std::string(name).ends_with(".d")) {
      ASSERT_TRUE(fs::create_directory(path(name)));
    }
    arguments.push_back(name);
    expected += std::string("Testing ") + name + "\nError: Unable to read file " + name + "\n";
  }
  arguments.push_back("good.cas");
  expected += "Testing good.cas\n" + block_lines(demo_file()) +
              "Passed good.cas: 5 blocks, 0 failing checksums\n6 images: 1 passed, 5 failed\n";
  ToolRun result = run(arguments, {.open_file_limit = 4});
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

// Standard input is no file of the run's until an image names it: a test, or an image refused
// before its files are opened, leaves it alone, and an image named /dev/./stdin after it is read
// from it (and in place, replaced).
TEST_F(EndToEnd, StandardInputIsLeftAloneUntilAnImageNamesIt) {
  ASSERT_EQ(::mkfifo(path("tape.fifo").c_str(), 0600), 0);  // nobody writes to it
  write_file("good.cas", demo_file());
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
    Bytes input_after;  // standard input's file, demo_file() before the run
  };
  const Case cases[] = {
      {{"-q", "-t", "good.cas"}, "", 0, demo_file()},
      {{"-q", "-t", "missing.cas", "/dev/./stdin"},
       "Error: Unable to open file missing.cas\n",
       1,
       demo_file()},
      {{"-q", "-i", "tape.fifo", "/dev/./stdin"},
       "Error: tape.fifo is not a regular file: left as it was\n",
       1,
       fixed(demo_file())},
  };
  const std::string input_path = path("in.cas");
  bool refused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    write_file("in.cas", demo_file());
    ToolRun result = run(c.arguments, {.stdin_path = input_path.c_str()});
    if (result.status == tool_runner::SETUP_REFUSED) {
      refused = true;
      continue;
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"tape.fifo|", {}}, {"good.cas", demo_file()}, {"in.cas", c.input_after}}));
  }
  if (refused) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
}

// In place too, every image is closed before the next: with room for three open files beside the
// standard streams (the image, its temporary file, its folder), images unchanged, without a block,
// cut and replaced each come out as they would alone.
TEST_F(EndToEnd, EveryImageInPlaceIsClosedBeforeTheNext) {
  const Bytes already = fixed(demo_file(), 4, 2);
  const std::pair<const char*, Bytes> images[] = {
      {"f1.cas", already},
      {"f2.cas", already},
      {"f3.cas", already},
      {"n1.cas", leader(9)},
      {"n2.cas", leader(9)},
      {"c1.cas", cut(demo_file(), 45)},
      {"c2.cas", cut(demo_file(), 45)},
      {"s1.cas", demo_file()},
      {"s2.cas", demo_file()},
      {"s3.cas", demo_file()},
      {"s4.cas", demo_file()},
  };
  std::vector<std::string> arguments{"-q", "-i", "--leader=4", "--gap=2"};
  std::map<std::string, Bytes> after;
  for (const auto& [name, image] : images) {
    write_file(name, image);
    arguments.push_back(name);
    after[name] = image == demo_file() ? already : image;
  }
  ToolRun result = run(arguments, {.open_file_limit = 6});
  EXPECT_EQ(result.out,
            "Error: n1.cas holds no block: left as it was\n"
            "Error: n2.cas holds no block: left as it was\n"
            "Error: c1.cas ends inside a block: left as it was\n"
            "Error: c2.cas ends inside a block: left as it was\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, after);
}

// Descriptors the run inherits count against its limit on open files too: a group of images fixed
// in place is bounded by what is left, so that every image still gets its temporary file. One
// above the soft limit takes no room below it: counted, it would leave less than none. Counted
// from the system's listing of open descriptors, and without it (its reading fails).
TEST_F(EndToEnd, InheritedDescriptorsLeaveRoomForTheGroup) {
  struct Row {
    const char* what;
    std::uint64_t limit;
    int inherited;
    int inherited_from;
  };
  const Row rows[] = {
      {"below the limit", 128, 71, 0},
      {"above the limit", 64, 100, 200},
  };
  std::vector<std::string> arguments{"-q", "-i", "--leader=4", "--gap=2"};
  for (int i = 0; i < 60; ++i) arguments.push_back("s" + std::to_string(i) + ".cas");
  for (const Row& row : rows) {
    for (bool listed : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (listed ? ", listed" : ", polled"));
      for (std::size_t i = 4; i < arguments.size(); ++i) write_file(arguments[i], demo_file());
      RunSetup setup{.open_file_limit = row.limit,
                     .inherited = row.inherited,
                     .inherited_from = row.inherited_from};
      if (!listed) setup.failing_calls = {{SYS_getdents64, EIO}};
      ToolRun result = run(arguments, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "no seccomp filter can be set for a run here";
      }
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files.size(), 60u);  // no temporary file left
      EXPECT_EQ(result.files.at("s59.cas"), fixed(demo_file(), 4, 2));
    }
  }
}

// However many descriptors are free, a group holds every image it can and at least one: with
// room for 256 images, with room for one only (17 free), and with descriptors inherited above the
// limit, which take no room below it. More changing images than a group holds are all fixed.
TEST_F(EndToEnd, AGroupFitsTheDescriptorsFreeWhateverTheyAre) {
  struct Row {
    const char* what;
    std::size_t images;
    std::uint64_t open_file_limit;
    int inherited;
    int inherited_from;
  };
  const Row rows[] = {
      {"room for 256", 300, 1024, 0, 0},
      {"room for one", 20, 21, 1, 0},  // four open at the start: 17 free
      {"inherited above the limit", 40, 30, 40, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> arguments{"-q", "-i", "--leader=4", "--gap=2"};
    std::map<std::string, Bytes> after;
    for (std::size_t i = 0; i < row.images; ++i) {
      arguments.push_back("s" + std::to_string(i) + ".cas");
      write_file(arguments.back(), demo_file());
      after[arguments.back()] = fixed(demo_file(), 4, 2);
    }
    ToolRun result = run(arguments, {.open_file_limit = row.open_file_limit,
                                     .inherited = row.inherited,
                                     .inherited_from = row.inherited_from});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.files == after);  // each fixed, no temporary file left
    for (const auto& [name, bytes] : after) fs::remove(path(name));
  }
}

// A long run in place holds no descriptor past the image it is for, with few free: hundreds of
// images each in a folder of its own, or reached through a link to one, or refused (in a sticky
// folder of root's, as nobody; read-only, found only at its end, where its new image is a prefix
// of the old). Each image comes out as it would alone.
TEST_F(EndToEnd, ALongRunInPlaceHoldsNoDescriptorPastItsImage) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  enum class Kind { PLAIN, LINKED, EVERY_OTHER_STICKY, READ_ONLY_PREFIX };
  struct Row {
    const char* what;
    Kind kind;
    int images;
    std::uint64_t open_file_limit;
  };
  const Row rows[] = {
      {"300 folders", Kind::PLAIN, 300, 64},
      {"60 folders, a group from 40 descriptors", Kind::PLAIN, 60, 40},
      {"300 links", Kind::LINKED, 300, 40},
      {"every other folder sticky", Kind::EVERY_OTHER_STICKY, 300, 64},
      {"read-only at the end", Kind::READ_ONLY_PREFIX, 300, 64},
  };
  const Bytes image = block(0x01, {});
  const Bytes longer = join({fixed(image), leader(1)});  // its new image is all but its last byte
  fs::permissions(folder_, fs::perms::all);              // a user of its own can reach it
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    std::vector<std::string> arguments{"-q", "-i"};
    std::string out;
    std::map<std::string, Bytes> after;
    for (int i = 1; i <= row.images; ++i) {
      const std::string folder = "f" + std::to_string(i) + "/";
      const std::string name = folder + "i.cas";
      ASSERT_TRUE(fs::create_directory(path(folder)));
      const Bytes& before = row.kind == Kind::READ_ONLY_PREFIX ? longer : image;
      write_file(name, before);
      after[folder] = {};
      after[name] = fixed(image);
      arguments.push_back(name);
      if (row.kind == Kind::LINKED) {
        arguments.back() = "l" + std::to_string(i) + ".cas";
        fs::create_symlink(name, path(arguments.back()));
        after[arguments.back() + "@"] = {};
      } else if (row.kind == Kind::EVERY_OTHER_STICKY && i % 2 == 1) {
        ASSERT_EQ(::chmod(path(folder).c_str(), 01777), 0);  // root's, as its image
        ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0);
        out += "Error: Unable to write file " + name + "\n";
        after[name] = before;
      } else if (row.kind == Kind::EVERY_OTHER_STICKY) {
        ASSERT_EQ(::chown(path(folder).c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(::chown(path(name).c_str(), NOBODY, NOBODY), 0);
      } else if (row.kind == Kind::READ_ONLY_PREFIX) {
        ASSERT_EQ(::chmod(path(name).c_str(), 0444), 0);
        out += "Error: " + name + " is read-only: left as it was\n";
        after[name] = before;
      }
    }
    ToolRun result = run(arguments, {.open_file_limit = row.open_file_limit,
                                     .as_nobody = row.kind == Kind::EVERY_OTHER_STICKY});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
    }
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, out.empty() ? 0 : 1);
    EXPECT_TRUE(result.files == after);  // each as it should be, no temporary file left
  }
}

// A write that fails (past the file size limit) closes only its own image's files: every third
// image grows past the limit, and only those are told, the images after them fixed.
TEST_F(EndToEnd, AFailedWriteInPlaceClosesOnlyItsOwnImage) {
  const Bytes small = repeat(block(0x01, {}), 2);
  const Bytes large = repeat(block(0x01, {}), 4000);  // its new image past 32 KiB
  std::vector<std::string> arguments{"-q", "-i"};
  std::string out;
  std::map<std::string, Bytes> after;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "i%02d.cas", i);
    const Bytes& image = i % 3 == 0 ? large : small;
    write_file(name, image);
    arguments.push_back(name);
    after[name] = i % 3 == 0 ? large : fixed(small);
    if (i % 3 == 0) out += std::string("Error: Unable to write file ") + name + "\n";
  }
  ToolRun result = run(arguments, {.file_size_limit = std::uint64_t{64} * 512,
                                   .stdin_path = "/dev/null"});  // ulimit -f 64
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.files == after);
}

// A report far longer than the lines a group keeps back goes out whole and in order, into a file
// as into a pipe; and the group committed in the middle of that image's pass (when its lines
// outgrew the group's memory for them) is followed by groups that start where it stopped, with
// few descriptors free.
TEST_F(EndToEnd, AReportLongerThanTheGroupHoldsGoesOutWholeAndInOrder) {
  struct Row {
    const char* what;
    std::size_t images;   // demo files, but for the long one
    std::size_t long_at;  // where the image with 120,000 empty blocks stands among them
    std::uint64_t open_file_limit;
  };
  const Row rows[] = {
      {"two images", 2, 1, tool_runner::NO_LIMIT},
      {"a long one among many, 64 descriptors", 25, 10, 64},
  };
  const Bytes long_image = repeat(block(0x01, {}), 120000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> arguments{"-i", "--leader=4", "--gap=2"};
    std::string out = BANNER;
    std::map<std::string, Bytes> after;
    for (std::size_t i = 0; i < row.images; ++i) {
      std::string name = "s" + std::to_string(i) + ".cas";
      const Bytes& image = i == row.long_at ? long_image : demo_file();
      write_file(name, image);
      arguments.push_back(name);
      out += "Fixing " + name + " in place with 4 byte leader, 2 byte block gap\n" +
             block_lines(image) + "Fixed " + name + ": " + (i == row.long_at ? "120000" : "5") +
             " blocks, 0 failing checksums\n";
      after[name] = fixed(image, 4, 2);
    }
    out += std::to_string(row.images) + " images: " + std::to_string(row.images) +
           " fixed, 0 unchanged, 0 left as they were, 0 failed\n";
    after["log.txt"] = Bytes(out.begin(), out.end());
    write_file("log.txt", {});
    const std::string log = path("log.txt");
    ToolRun result =
        run(arguments, {.stdout_path = log.c_str(), .open_file_limit = row.open_file_limit});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.size(), after.size());  // no temporary file left
    for (const auto& [name, bytes] : after) {
      EXPECT_TRUE(result.files.at(name) == bytes) << name;  // not printed: megabytes
    }
    for (const auto& [name, bytes] : after) fs::remove(path(name));
  }
}

// A write that standard output takes only part of goes on from where it stopped, and a pipe that
// is full is waited for: when the run is stopped in the middle of a write larger than the pipe
// holds (the write then returns short), and when standard output is a non-blocking pipe that the
// test reads only once it is full, and slowly then. The report is several times as large as the
// tool's report buffer, so that its writes are far larger than the pipe.
TEST_F(EndToEnd, AWriteStandardOutputTakesInPartGoesOnWhereItStopped) {
  Bytes many_blocks = repeat(block(0x01, {}), 100000);
  ModelRun expected = reference_fix(many_blocks, {"a.cas", "b.cas", 0, 0});
  ASSERT_GT(expected.report.size(), 3u << 20);
  write_file("a.cas", many_blocks);
  auto slowly = [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const RunSetup setups[] = {
      {.stop_when_full = true},
      {.stdout_nonblocking = true, .read_when_full = true, .on_output = slowly},
  };
  for (const RunSetup& setup : setups) {
    SCOPED_TRACE(setup.stop_when_full ? "stopped and continued" : "non-blocking");
    ToolRun result = run({"a.cas", "b.cas", "0", "0"}, setup);
    EXPECT_EQ(result.out.size(), BANNER.size() + expected.report.size());
    EXPECT_TRUE(result.out == BANNER + expected.report);  // not printed: megabytes of lines
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.files.at("b.cas") == expected.image);
  }
}

// On a terminal every text is the same text as into a pipe, byte for byte and to its last line
// end, though it goes out line by line: a fix, a test, the usage text and the version.
TEST_F(EndToEnd, AReportOnATerminalIsTheSameReport) {
  write_file("a.cas", demo_file());
  const std::vector<std::string> cases[] = {
      {"a.cas", "b.cas", "4", "2"}, {"-t", "a.cas"}, {}, {"--version"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    fs::remove(path("b.cas"));
    ToolRun piped = run(arguments);
    fs::remove(path("b.cas"));
    ToolRun shown = run(arguments, {.screen = Screen::TERMINAL});
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(shown.status, piped.status);
    EXPECT_EQ(shown.files, piped.files);
  }
  EXPECT_EQ(run({"--version"}, {.screen = Screen::TERMINAL}).out, "casleader 1.0\n");
}

// The report must never be written into the image or the input. Such a run is refused before
// anything is created or emptied, and standard output gets nothing: its error goes to standard
// error, or nowhere when standard error is that same file. /dev/null is no file of the run's; a
// pipe is, unless -q leaves the image alone on it. Under -q the image may go to standard output,
// and is then written through it, where it stands: after what an appended file holds, and before
// an error line that ends the run; a file opened in place holds the image and nothing after it.
TEST_F(EndToEnd, StandardOutputIsNeverTheImageOrTheInput) {
  const Bytes old_output(1000, 0xEE);  // longer than the new image
  const Bytes log = {'L', 'O', 'G', '\n'};
  Bytes cut_short = cut(demo_file(), 45);  // a name block, then a block cut off
  ModelRun fixed = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2});
  ModelRun cut_fixed = reference_fix(cut_short, {"cut.cas", "o.cas", 0, 0});
  const std::string premature = "Error: Premature EOF on data block\n";
  struct Case {
    std::vector<std::string> arguments;
    const char* redirect;  // ">", ">>" or "<>" (`1<>`) on a file of the folder, nullptr for a pipe
    const char* stdout_file;
    bool stderr_too;  // 2>&1
    std::string err;
    int status;
    std::map<std::string, Bytes> changed;  // the files that end other than they began
    std::uint64_t file_size_limit = tool_runner::NO_LIMIT;
  };
  const std::string same = " and standard output are the same file\n";
  const Bytes no_block = {0x55, 0x55, 0x00, 0x3B};
  const Bytes long_image = reference_fix(demo_file(), {"a.cas", "b.cas", 32767, 32767}).image;
  const std::string cut_off =
      "Error: Unable to write standard output\nError: Unable to write file /dev/./stdout\n";
  const Case cases[] = {
      {{"a.cas", "b.cas", "4", "2"},
       ">",
       "b.cas",
       false,
       "Error: b.cas" + same,
       1,
       {{"b.cas", {}}}},
      {{"a.cas", "b.cas", "4", "2"}, ">>", "a.cas", false, "Error: a.cas" + same, 1, {}},
      {{"a.cas", "b.cas", "4", "2"}, ">>", "a.cas", true, "", 1, {}},
      {{"-t", "b.cas", "a.cas"}, ">>", "a.cas", false, "Error: a.cas" + same, 1, {}},
      {{"-t", "a.cas"}, ">>", "a.cas", true, "", 1, {}},
      {{"-q", "a.cas", "b.cas", "4", "2"}, ">>", "a.cas", false, "Error: a.cas" + same, 1, {}},
      {{"-i", "a.cas", "b.cas"}, ">>", "b.cas", false, "Error: b.cas" + same, 1, {}},
      {{"a.cas", "/dev/./stdout", "4", "2"},
       nullptr,
       nullptr,
       false,
       "Error: /dev/./stdout" + same,
       1,
       {}},
      {{"a.cas", "/dev/./stdout", "4", "2"}, nullptr, nullptr, true, "", 1, {}},
      // Under --json standard output carries the objects: the image may not go there, quiet or not.
      {{"-q", "--json", "a.cas", "/dev/./stdout", "4", "2"},
       ">>",
       "log.txt",
       false,
       "Error: /dev/./stdout" + same,
       1,
       {}},
      {{"--json", "-t", "b.cas", "a.cas"}, ">>", "a.cas", false, "Error: a.cas" + same, 1, {}},
      {{"a.cas", "b.cas", "4", "2"}, "<>", "b.cas", false, "Error: b.cas" + same, 1, {}},
      {{"-q", "a.cas", "b.cas", "4", "2"}, "<>", "b.cas", false, "", 0, {{"b.cas", fixed.image}}},
      {{"-q", "a.cas", "b.cas", "4", "2"}, ">", "b.cas", false, "", 0, {{"b.cas", fixed.image}}},
      {{"-q", "a.cas", "/dev/./stdout", "4", "2"},
       ">>",
       "log.txt",
       false,
       "",
       0,
       {{"log.txt", join({log, fixed.image})}}},
      {{"-q", "cut.cas", "o.cas", "0", "0"},
       ">",
       "o.cas",
       false,
       "",
       1,
       {{"o.cas", join({cut_fixed.image, Bytes(premature.begin(), premature.end())})}}},
      // An empty image: a file emptied by the shell stays so, one appended to keeps all it held.
      {{"-q", "noise.cas", "/dev/./stdout"}, ">", "b.cas", false, "", 0, {{"b.cas", {}}}},
      {{"-q", "noise.cas", "/dev/./stdout"}, ">>", "log.txt", false, "", 0, {}},
      // Cut short by the file size limit, the image stops there and the old bytes after it stay.
      {{"-q", "a.cas", "/dev/./stdout", "32767", "32767"},
       "<>",
       "b.cas",
       false,
       cut_off,
       1,
       {{"b.cas", join({cut(long_image, 500), Bytes(500, 0xEE)})}},
       500},
  };
  ASSERT_GT(old_output.size(), fixed.image.size());
  bool refused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + (c.redirect ? c.redirect : "|") + " " +
                 (c.stdout_file ? c.stdout_file : "") + (c.stderr_too ? " 2>&1" : ""));
    std::map<std::string, Bytes> files = {{"a.cas", demo_file()},
                                          {"b.cas", old_output},
                                          {"cut.cas", cut_short},
                                          {"log.txt", log},
                                          {"noise.cas", no_block}};
    if (c.stdout_file && std::string(c.redirect) == ">") files[c.stdout_file] = {};  // as a shell
    for (const auto& [name, bytes] : files) write_file(name, bytes);
    std::string stdout_path = c.stdout_file ? path(c.stdout_file) : "";
    std::string redirect = c.redirect ? c.redirect : "";
    ToolRun result = run(c.arguments, {.stdout_path = c.stdout_file ? stdout_path.c_str() : nullptr,
                                       .stdout_append = redirect == ">>",
                                       .stdout_in_place = redirect == "<>",
                                       .stderr_to_stdout = c.stderr_too,
                                       .file_size_limit = c.file_size_limit});
    if (result.status == tool_runner::SETUP_REFUSED) {
      refused = true;
      continue;
    }
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    for (const auto& [name, bytes] : c.changed) files[name] = bytes;
    EXPECT_EQ(result.files, files);
    std::filesystem::remove(path("o.cas"));
  }

  ToolRun to_null = run({"a.cas", "b.cas", "4", "2"}, {.stdout_path = "/dev/null"});
  EXPECT_EQ(to_null.status, 0);
  EXPECT_EQ(to_null.files.at("b.cas"), fixed.image);
  ToolRun piped = run({"-q", "a.cas", "/dev/./stdout", "4", "2"});
  if (refused || piped.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  }
  EXPECT_EQ(piped.out, std::string(fixed.image.begin(), fixed.image.end()));
  EXPECT_EQ(piped.status, 0);
}

// An empty image through standard output into a file that is empty already leaves the file alone,
// its modification time with it, opened in place (`1<>`) or for writing.
TEST_F(EndToEnd, AnEmptyImageThroughStandardOutputLeavesAnEmptyFileAlone) {
  write_file("noise.cas", {0x55, 0x55, 0x00, 0x3B});
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "1<>" : ">");
    write_file("e.cas", {});
    const fs::file_time_type long_ago =
        fs::last_write_time(file_path("e.cas")) - std::chrono::hours(24 * 400);
    fs::last_write_time(file_path("e.cas"), long_ago);
    std::string stdout_path = path("e.cas");
    ToolRun result = run({"-q", "noise.cas", "/dev/./stdout"},
                         {.stdout_path = stdout_path.c_str(), .stdout_in_place = in_place});
    if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.at("e.cas"), Bytes{});
    EXPECT_TRUE(fs::last_write_time(file_path("e.cas")) == long_ago);
  }
}

// ---- A terminal ----

// On a terminal, the bytes of names that could drive it are shown as text, in the report and its
// closing lines alike; into a pipe they stay as they are.
TEST_F(EndToEnd, NamesAreShownSafelyOnATerminalOnly) {
  const Bytes name_bytes = {0x1B, '[', '2', 'J', '\\', 0x7F, 0x9B, 0xE5};
  Bytes image = block(0x00, join({name_bytes, Bytes(7, 0x00)}));
  const std::string file = "t\x07\x1b.cas";
  write_file(file, image);
  const std::string raw_name(name_bytes.begin(), name_bytes.end());
  const std::string lines = "Block 001: Type 00 Length 015\n\tFilename: \"";
  const std::string fields =
      "\"\n\tFiletype: BASIC\n\tAscii flag: 00\n\tGap flag  : 00\n"
      "\tStart Addr: 0000\n\tLoad Addr : 0000\n";

  ToolRun piped = run({file, "b.cas", "0", "0"});
  EXPECT_EQ(piped.out, BANNER + fixing(file, "b.cas", 0, 0) + lines + raw_name + fields);
  ToolRun shown = run({file, "b.cas", "0", "0"}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(shown.out, BANNER + fixing("t\\x07\\x1b.cas", "b.cas", 0, 0) + lines +
                           "\\x1b[2J\\\\\\x7f\\x9b\\xe5" + fields);
  EXPECT_EQ(shown.files.at("b.cas"), piped.files.at("b.cas"));

  ToolRun missing = run({"no\x1b]0;x\x07", "b.cas"}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(missing.out, BANNER + "Error: Unable to open file no\\x1b]0;x\\x07.CAS\n");
  ToolRun missing_piped = run({"no\x1b]0;x\x07", "b.cas"});
  EXPECT_EQ(missing_piped.out, BANNER + "Error: Unable to open file no\x1b]0;x\x07.CAS\n");

  // A closing line names its image as the report does: fixed, unchanged and passed.
  const std::string shown_file = "t\\x07\\x1b.cas";
  const std::string report = lines + "\\x1b[2J\\\\\\x7f\\x9b\\xe5" + fields;
  const std::string in_place = BANNER + "Fixing " + shown_file +
                               " in place with 512 byte leader, 8 byte block gap\n" + report;
  ToolRun fixed_in_place = run({"-i", file}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(fixed_in_place.out,
            in_place + "Fixed " + shown_file + ": 1 block, 0 failing checksums\n");
  EXPECT_EQ(fixed_in_place.status, 0);
  ToolRun unchanged = run({"-i", file}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(unchanged.out,
            in_place + "Unchanged " + shown_file + ": 1 block, 0 failing checksums\n");
  EXPECT_EQ(unchanged.status, 0);
  write_file(file, join({image, block(0xFF, {})}));
  ToolRun passed = run({"-t", file}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(passed.out, BANNER + "Testing " + shown_file + "\n" + report +
                            "Block 002: Type ff Length 000\nPassed " + shown_file +
                            ": 2 blocks, 0 failing checksums\n");
  EXPECT_EQ(passed.status, 0);
}

// A file name on a terminal is read as UTF-8: each well-formed character that is no control is
// shown whole, and each control (C0, DEL, C1) and each byte of an ill-formed sequence as \x and
// two hex digits per byte, a backslash as \\. Into a pipe or a file every byte stays raw.
TEST_F(EndToEnd, TheFixingLineShowsBothNamesByCharacterOnATerminal) {
  const std::string input = "磁带.cas";                        // 磁 is E7 A3 81, 带 E5 B8 A6
  const std::string output = "o\x1b\xe5\xc2\x9b\\\x7f带.cas";  // a lone E5, C2 9B a C1 control
  const std::string shown = "o\\x1b\\xe5\\xc2\\x9b\\\\\\x7f带.cas";
  write_file(input, small_image());
  const std::string lines = "Block 001: Type 01 Length 002\n";
  const Bytes image = join({leader(1), block(0x01, {0x41, 0x42}), leader(1)});
  const std::pair<Screen, std::string> cases[] = {
      {Screen::TERMINAL, BANNER + fixing(input, shown, 0, 0) + lines},
      {Screen::PIPE, BANNER + fixing(input, output, 0, 0) + lines},
  };
  for (const auto& [screen, out] : cases) {
    SCOPED_TRACE(screen == Screen::TERMINAL ? "terminal" : "pipe");
    fs::remove(file_path(output));
    ToolRun result = run({input, output, "0", "0"}, {.screen = screen});
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{{input, small_image()}, {output, image}}));
  }
}

// An error line is seen even when the report goes elsewhere: with standard error on a terminal
// and standard output not, the line goes to both. Its names are shown as on a terminal standard
// output: whole characters, controls and the bytes of ill-formed sequences as \x.. .
TEST_F(EndToEnd, ErrorLinesReachATerminalStandardError) {
  const std::string folder = "d\xe7\xa3\x1b\xe5\\\xc2\x9b磁.d";  // E7 A3 cut short
  ASSERT_TRUE(fs::create_directory(file_path(folder)));
  struct Case {
    std::string name;
    const char* stdout_path;
    Screen screen;
    bool stderr_terminal;
    std::string out;
    std::string err;
  };
  const std::string error = "Error: Unable to open file no\\x01.cas\n";
  const std::string raw_error = "Error: Unable to open file no\x01.cas\n";
  const std::string characters = "Error: Unable to open file 磁带.cas\n";
  const std::string folder_error =
      "Error: Unable to read file d\\xe7\\xa3\\x1b\\xe5\\\\\\xc2\\x9b磁.d\n";
  const std::string raw_folder_error = "Error: Unable to read file " + folder + "\n";
  const Case cases[] = {
      {"no\x01.cas", "/dev/null", Screen::PIPE, true, "", error},
      {"no\x01.cas", nullptr, Screen::PIPE, true, BANNER + raw_error, error},
      {"no\x01.cas", nullptr, Screen::TERMINAL, true, BANNER + error, ""},
      {"no\x01.cas", "/dev/null", Screen::PIPE, false, "", ""},
      {"磁带.cas", "/dev/null", Screen::PIPE, true, "", characters},
      {"磁带.cas", nullptr, Screen::TERMINAL, false, BANNER + characters, ""},
      {folder, "/dev/null", Screen::PIPE, true, "", folder_error},
      {folder, nullptr, Screen::TERMINAL, false, BANNER + folder_error, ""},
      {folder, nullptr, Screen::PIPE, false, BANNER + raw_folder_error, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << " " << (c.stdout_path ? c.stdout_path : "pipe or terminal") << " "
                 << c.stderr_terminal);
    ToolRun result = run(
        {c.name, "x.cas"},
        {.stdout_path = c.stdout_path, .screen = c.screen, .stderr_terminal = c.stderr_terminal});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
  }
}

// Runs the tool by `start`, its input the FIFO `fifo_path`, made here: a writer opens it as the
// tool does, gives it `bytes` and holds it until `awaited` has come on standard output (or the run
// ended, or some seconds passed). `seen_while_open` tells whether it came while the FIFO was open.
ToolRun run_over_open_fifo(const std::string& fifo_path, const Bytes& bytes,
                           const std::string& awaited,
                           const std::function<ToolRun(const RunSetup&)>& start,
                           bool& seen_while_open) {
  seen_while_open = false;
  EXPECT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool awaited_seen = false;
  bool run_ended = false;
  bool input_ended = false;
  std::thread writer([&] {
    sigset_t pipe_signal;  // a run that has gone before the write makes it fail, not end the test
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    int fifo = ::open(fifo_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0) {
      ADD_FAILURE() << fifo_path << " does not open for writing";
      return;
    }
    EXPECT_EQ(::write(fifo, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return awaited_seen || run_ended; });
    ::close(fifo);
    input_ended = true;
  });
  auto watch = [&](const std::string& out) {
    if (out.find(awaited) == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    seen_while_open = seen_while_open || !input_ended;
    awaited_seen = true;
    changed.notify_all();
  };
  ToolRun result = start({.screen = Screen::TERMINAL, .on_output = watch});
  {
    std::lock_guard<std::mutex> lock(mutex);
    run_ended = true;
    changed.notify_all();
  }
  // A run that never opened the FIFO leaves the writer waiting in its open: a reader lets it on.
  int reader = ::open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader, 0);
  writer.join();
  if (reader >= 0) ::close(reader);
  return result;
}

// On a terminal the report appears while the pass runs: with an input that has delivered one
// block and stays open, that block's line is on the screen before the input ends; and a test's
// "Testing" line is there before the input has given anything.
TEST_F(EndToEnd, OnATerminalTheReportComesAsThePassRuns) {
  Bytes first = block(0x01, {0x41, 0x42});
  const std::string line = "Block 001: Type 01 Length 002\n";
  bool seen_while_open = false;
  ToolRun result = run_over_open_fifo(
      path("tape.fifo"), first, line,
      [&](const RunSetup& setup) {
        return run({"tape.fifo", "b.cas", "0", "0"}, setup);
      },
      seen_while_open);
  EXPECT_TRUE(seen_while_open);
  EXPECT_EQ(result.out, BANNER + fixing("tape.fifo", "b.cas", 0, 0) + line);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("b.cas"), join({leader(1), first, leader(1)}));
}

TEST_F(EndToEnd, OnATerminalATestSaysWhatItTestsAtOnce) {
  const std::string line = "Testing tape.fifo\n";
  bool seen_while_open = false;
  ToolRun result = run_over_open_fifo(
      path("tape.fifo"), {}, line,
      [&](const RunSetup& setup) {
        return run({"-t", "tape.fifo"}, setup);
      },
      seen_while_open);
  EXPECT_TRUE(seen_while_open);
  EXPECT_EQ(result.out,
            BANNER + line + "Error: tape.fifo: 0 blocks, 0 failing checksums, no block\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"tape.fifo|", {}}}));
}

// A user who may not write the input, naming it as the output, is told it is the same file: the
// name is looked at before the output is opened, which would fail first.
TEST_F(EndToEnd, AnInputTheUserCannotWriteNamedAsTheOutputIsTheSameFile) {
  write_file("a.cas", small_image());
  fs::permissions(path("a.cas"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder_, fs::perms::all);  // a user of its own can reach it
  ToolRun result = run({"a.cas", "./a.cas"}, {.as_nobody = true});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(result.out, BANNER + "Error: a.cas and ./a.cas are the same file\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files.at("a.cas"), small_image());
}

// An existing output that its user may write but not read is fixed: the new image is written into
// a file of its own and takes the old one's name and mode, nothing of the old one read; or, with
// another hard link, written where it stands.
TEST_F(EndToEnd, AnOutputTheUserMayOnlyWriteIsFixed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the output to another user";
  write_file("a.cas", small_image());
  write_file("b.cas", Bytes(5000, 0xEE));
  ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, NOBODY), 0);
  fs::permissions(path("b.cas"), fs::perms::owner_write);
  fs::permissions(folder_, fs::perms::all);  // a user of its own can reach it
  ToolRun result = run({"a.cas", "b.cas", "0", "0"}, {.as_nobody = true});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(result.out, BANNER + fixing("a.cas", "b.cas", 0, 0) + block_lines(small_image()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("b.cas"), join({leader(1), block(0x01, {0x41, 0x42}), leader(1)}));

  // With another hard link it is written where it stands, and still not read.
  write_file("w.cas", Bytes(5000, 0xEE));
  fs::create_hard_link(path("w.cas"), path("w2.cas"));
  ASSERT_EQ(::chmod(path("w.cas").c_str(), 0222), 0);
  ToolRun linked = run({"-q", "a.cas", "w.cas", "0", "0"}, {.as_nobody = true});
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.files.at("w.cas"), fixed(small_image(), 0, 0));
  EXPECT_EQ(linked.files.at("w2.cas"), fixed(small_image(), 0, 0));
}

// Two files with one inode number on two file systems are two files: a file's identity is its
// device and its inode number.
TEST_F(EndToEnd, FilesOfOneInodeNumberOnTwoFileSystemsAreNotTheSameFile) {
  ToolRun result =
      run({"m1/a.cas", "m2/a.cas", "0", "0"},
          {.on_own_file_systems = {{"m1/a.cas", small_image()}, {"m2/a.cas", Bytes(300, 0xEE)}}});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no two fresh file systems giving one inode number can be mounted here";
  }
  EXPECT_EQ(result.out, BANNER + fixing("m1/a.cas", "m2/a.cas", 0, 0) + block_lines(small_image()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The file systems are gone with the run, and the folders they stood on are left empty.
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"m1/", {}}, {"m2/", {}}}));
}

// After a failed write the pass stops at the block it was writing: the report ends with that
// block's line and the error, long before the last block, at the end of the first image buffer.
TEST_F(EndToEnd, AFailedWriteStopsThePassAtTheBlockBeingWritten) {
  constexpr std::size_t BLOCKS = 20000;  // an image of about 5 MiB, far more than one buffer
  write_file("a.cas", repeat(block(0x01, Bytes(255, 0x11)), BLOCKS));
  ToolRun result = run({"a.cas", "/dev/./full"});
  if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  const std::string error = "Error: Unable to write file /dev/./full\n";
  ASSERT_GE(result.out.size(), error.size());
  EXPECT_EQ(result.out.substr(result.out.size() - error.size()), error);
  std::size_t lines_seen = 0;
  for (std::size_t at = 0; (at = result.out.find("\nBlock ", at)) != std::string::npos; ++at) {
    ++lines_seen;
  }
  EXPECT_GE(lines_seen, 1u);
  EXPECT_LT(lines_seen, BLOCKS / 2);
  // The first write, which fails, is of a full image buffer (1 MiB): the block being written is
  // the one whose bytes cross its end.
  constexpr std::size_t IMAGE_BUFFER = 1u << 20;
  const std::size_t block_size = fixed(block(0x01, Bytes(255, 0x11))).size();
  ASSERT_NE(IMAGE_BUFFER % block_size, 0u);
  EXPECT_EQ(lines_seen, IMAGE_BUFFER / block_size + 1);
  std::string last_line = "Block " + std::to_string(lines_seen) + ": Type 01 Length 255\n";
  EXPECT_EQ(result.out.substr(result.out.size() - error.size() - last_line.size()),
            last_line + error);
  EXPECT_EQ(result.status, 1);
}

// A new output is created for reading and writing by everyone, less the file creation mask.
TEST_F(EndToEnd, ANewOutputHasTheModeTheUmaskLeaves) {
  write_file("a.cas", small_image());
  const std::pair<int, fs::perms> cases[] = {
      {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read},
      {077, fs::perms::owner_read | fs::perms::owner_write},
      {0, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write},
  };
  for (const auto& [mask, mode] : cases) {
    std::remove(path("b.cas").c_str());
    ToolRun result = run({"a.cas", "b.cas"}, {.umask = mask});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::status(path("b.cas")).permissions(), mode) << mask;
  }
}

// A usage text that does not fit under the file size limit is a lost report, even when the
// banner before it fits.
TEST_F(EndToEnd, AUsageTextCutByTheFileSizeLimitIsALostReport) {
  write_file("usage.txt", {});
  std::string usage_path = path("usage.txt");
  ToolRun result =
      run({}, {.stdout_path = usage_path.c_str(), .file_size_limit = BANNER.size() + 5});
  EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(result.status, 1);
  const std::string kept = BANNER + USAGE.substr(0, 5);
  EXPECT_EQ(result.files.at("usage.txt"), Bytes(kept.begin(), kept.end()));
}

// A closed standard stream named as a file: the null device holds its place, so that a closed
// standard input reads as an empty image, a closed standard error takes the image and is never
// the input, and a closed standard output, though it takes the image, is a lost report, as in
// every run with a closed standard output.
TEST_F(EndToEnd, ClosedStandardStreamsNamedAsFiles) {
  write_file("a.cas", demo_file());
  struct Case {
    std::vector<std::string> arguments;
    int closed;
    std::string out;
    std::string err;
    int status;
    std::map<std::string, Bytes> files;
  };
  const Case cases[] = {
      {{"/dev/./stdin", "o.cas"},
       0,
       BANNER + fixing("/dev/./stdin", "o.cas", 512, 8),
       "",
       0,
       {{"a.cas", demo_file()}, {"o.cas", {}}}},
      {{"-q", "a.cas", "/dev/./stdout"},
       1,
       "",
       "Error: Unable to write standard output\n",
       1,
       {{"a.cas", demo_file()}}},
      {{"a.cas", "/dev/./stderr"},
       2,
       BANNER + fixing("a.cas", "/dev/./stderr", 512, 8) + block_lines(demo_file()),
       "",
       0,
       {{"a.cas", demo_file()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    fs::remove(path("o.cas"));
    ToolRun result = run(c.arguments, {.closed = {c.closed}});
    if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files, c.files);
  }
}

// With a standard stream closed and no null device to hold its place, the run stops before it
// opens anything.
TEST_F(EndToEnd, AClosedStreamThatCannotBeHeldStopsTheRun) {
  write_file("a.cas", small_image());
  ToolRun result = run({"a.cas", "b.cas"}, {.closed = {1}, .without_null_device = true});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no mount namespace with an empty /dev can be made here";
  }
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files.size(), 1u);  // nothing created
}

}  // namespace
