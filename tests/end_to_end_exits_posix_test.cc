// How a run ends without cutting a file, where it takes POSIX: a failed fix into an output that
// is written where it stands leaves that output byte for byte as it was, and a run whose reader
// has gone ends after the image in hand. A signal during the copy into such an output ends the run
// only once the copy is done.
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// An output that cannot be replaced, because it has another hard link or its folder takes no new
// file (as nobody, in a folder of root's), is written where it stands only once the pass has
// ended well: a cut input, or a file system that fills on the way, leaves it and its other name
// byte for byte as they were. On a small tmpfs of the test's own mount namespace.
TEST_F(EndToEnd, AFailedFixLeavesAnOutputWrittenWhereItStandsAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a file system and set files up";
  ASSERT_TRUE(fs::create_directory(path("small")));
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", path("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs of a mount namespace of its own can be made here";
  }
  // Unmounted however the test ends (a skip below too), so that its folder can be removed.
  struct Unmounted {
    std::string at;
    ~Unmounted() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmounted{path("small")};
  const Bytes old(20000, 0xEE);
  Bytes cut = demo_file();
  cut.pop_back();  // the end block's checksum
  write_file("a.cas", demo_file());
  write_file("cut.cas", cut);
  write_file("large.cas", repeat(demo_file(), 20));  // its new image outgrows the file system
  ASSERT_TRUE(fs::create_directory(path("small/links")));
  ASSERT_TRUE(fs::create_directory(path("small/ro")));
  ASSERT_EQ(::chmod(path("small/ro").c_str(), 0555), 0);
  fs::permissions(folder_, fs::perms::all);  // nobody may read the inputs
  struct Setting {
    const char* what;
    const char* folder;  // of the output, on the small file system
    const char* output;
    const char* other;  // the output's other name, or nullptr
    bool as_nobody;
  };
  const Setting settings[] = {
      {"another hard link", "small/links/", "small/links/out.cas", "small/links/link.cas", false},
      {"a folder that takes no new file", "small/ro/", "small/ro/out.cas", nullptr, true},
  };
  struct Case {
    const char* input;
    std::string out;  // after the output's name, or whole when it has none
    Bytes left;       // in the output
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.what);
    const Case cases[] = {
        {"cut.cas", "Error: Premature EOF on data block\n", old},
        {"large.cas", std::string("Error: Unable to write file ") + setting.output + "\n", old},
        {"a.cas", "", fixed(demo_file(), 1000, 1000)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input);
      write_file(setting.output, old);  // the same file: its other name shows the same bytes
      ASSERT_EQ(::chmod(path(setting.output).c_str(), 0666), 0);
      if (setting.other != nullptr && !fs::exists(path(setting.other))) {
        fs::create_hard_link(path(setting.output), path(setting.other));
      }
      ToolRun result =
          run({"-q", c.input, setting.output, "1000", "1000"}, {.as_nobody = setting.as_nobody});
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH
                     << " from where it is built";
      }
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, c.out.empty() ? 0 : 1);
      std::map<std::string, Bytes> left;  // in the output's folder
      for (const auto& [name, bytes] : result.files) {
        if (name.rfind(setting.folder, 0) == 0 && name != setting.folder) left[name] = bytes;
      }
      std::map<std::string, Bytes> expected{{setting.output, c.left}};
      if (setting.other != nullptr) expected[setting.other] = c.left;
      EXPECT_TRUE(left == expected) << "files in " << setting.folder << ": " << left.size();
    }
  }
}

// The new image goes into an output written where it stands only after the pass, and its bytes
// past the old end first, since only they need more room: a disk that is full then leaves the old
// bytes as they were. A failure once the old bytes have begun to change (here, cutting the output
// to the new image's size) says what the output holds.
TEST_F(EndToEnd, ACopyIntoAnOutputWrittenWhereItStandsThatFails) {
  const Bytes image = fixed(demo_file());
  struct Case {
    const char* what;
    Bytes old;
    std::pair<long, int> failing;
    std::string out;
    Bytes left;
  };
  const Bytes large_old(20000, 0xEE);
  Bytes cut_left = image;
  cut_left.insert(cut_left.end(), large_old.begin() + static_cast<long>(image.size()),
                  large_old.end());
  const Case cases[] = {
      {"no room past the old end",
       Bytes(100, 0xEE),
       {SYS_pwrite64, ENOSPC},
       "Error: Unable to write file out.cas\n",
       Bytes(100, 0xEE)},
      {"the new image cannot be cut",
       large_old,
       {SYS_ftruncate, EIO},
       "Error: Unable to write file out.cas in full: it holds parts of the old image and the new\n",
       cut_left},
  };
  write_file("a.cas", demo_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("out.cas", c.old);
    if (!fs::exists(path("link.cas"))) fs::create_hard_link(path("out.cas"), path("link.cas"));
    ToolRun result = run({"-q", "a.cas", "out.cas"}, {.failing_calls = {c.failing}});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"a.cas", demo_file()}, {"out.cas", c.left}, {"link.cas", c.left}}));
  }
}

// The new image for an output written where it stands is made in a scratch file beside it, where
// its folder takes one, so that a temporary folder that is not there (TMPDIR) does not stop the
// run; where neither can take one (as nobody, in a folder of root's), the line names the
// temporary folder, and the output is as it was.
TEST_F(EndToEnd, TheScratchFileIsMadeBesideTheOutputOrItsFolderIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  write_file("a.cas", demo_file());
  const Bytes old(100, 0xEE);
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* what;
    bool as_nobody;
    std::string out;
    Bytes left;
  };
  const Case cases[] = {
      {"beside it", false, R"("error":null,"reason":null,"cause":null})", fixed(demo_file())},
      {"nowhere", true,
       R"("error":"Unable to make a scratch file in /nonexistent","reason":"no_scratch_file",)"
       R"("cause":"No such file or directory"})",
       old},
  };
  ASSERT_EQ(::setenv("TMPDIR", "/nonexistent", 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("out.cas", old);
    ASSERT_EQ(::chmod(path("out.cas").c_str(), 0666), 0);
    if (!fs::exists(path("link.cas"))) fs::create_hard_link(path("out.cas"), path("link.cas"));
    ToolRun result = run({"-q", "--json", "a.cas", "out.cas"}, {.as_nobody = c.as_nobody});
    if (result.status == tool_runner::SETUP_REFUSED) {
      ::unsetenv("TMPDIR");
      GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
    }
    EXPECT_TRUE(result.out.ends_with(c.out + "\n")) << result.out;
    EXPECT_EQ(result.status, c.as_nobody ? 1 : 0);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"a.cas", demo_file()}, {"out.cas", c.left}, {"link.cas", c.left}}));
  }
  ::unsetenv("TMPDIR");
  ToolRun text = run({"-q", "a.cas", "out.cas"}, {.as_nobody = true});  // TMPDIR unset: /tmp
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.status, 0);
}

// A signal that ends the run, sent while the new image is copied into an output written where it
// stands (held at a write of the copy, the old bytes begun to change or not yet), ends it only
// once the output and its other name hold the new image whole, the copy cut to its size.
TEST_F(EndToEnd, ASignalDuringTheCopyIntoAnOutputEndsTheRunAfterIt) {
  const Bytes big = join({repeat(block(0x01, Bytes(255, 0x41)), 20000), leader(3)});  // 5.2 MB
  struct Case {
    const char* what;
    Bytes old;
    int write;  // the write of the copy the run is held at
  };
  const Case cases[] = {
      {"past a short old end", Bytes(100, 0xEE), 3},
      {"over the old bytes", Bytes(100, 0xEE), 6},
      {"over a longer old output", Bytes(7000000, 0xEE), 3},
  };
  write_file("big.cas", big);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("out.cas", c.old);
    if (!fs::exists(path("link.cas"))) fs::create_hard_link(path("out.cas"), path("link.cas"));
    bool sent = false;
    ToolRun result =
        run({"-q", "big.cas", "out.cas"}, {.while_stopped =
                                               [&] {
                                                 pid_t tool = tool_in(folder_);
                                                 sent = tool > 0 && ::kill(tool, SIGINT) == 0;
                                               },
                                           .stop_at_call = {SYS_pwrite64, c.write}});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_TRUE(result.files ==
                (std::map<std::string, Bytes>{
                    {"big.cas", big}, {"out.cas", fixed(big)}, {"link.cas", fixed(big)}}))
        << "out.cas: " << result.files["out.cas"].size() << " bytes";
  }
}

// A reader that closes the pipe after two lines, as `head -2` does, ends the run once the image in
// hand is finished: one line on standard error, status 1, and every image whole. Under -i the
// images of the groups committed (a few, with the open files limited) are fixed, and the rest,
// not yet reached, are as they were, even the one whose admission committed the group that found
// the reader gone; without the stop each image after would say its error line on standard error.
// The reports fill the report's buffer long before the last image.
TEST_F(EndToEnd, ARunWhoseReaderHasGoneEndsAfterTheImageInHand) {
  constexpr int IMAGES = 50;
  const Bytes image = repeat(block(0x01, {}), 8000);  // no end block: a test fails
  std::vector<std::string> names;
  for (int i = 0; i < IMAGES; ++i) {
    names.push_back("t" + std::to_string(100 + i) + ".cas");
    write_file(names.back(), image);
  }
  for (const char* mode : {"-t", "-i"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> arguments{mode};
    arguments.insert(arguments.end(), names.begin(), names.end());
    ToolRun result = run(arguments, {.open_file_limit = 40, .close_after_lines = 2});
    EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
    EXPECT_EQ(result.status, 1);
    int fixed_images = 0;
    int untouched = 0;
    for (const std::string& name : names) {
      const Bytes& left = result.files.at(name);
      if (left == image) {
        ++untouched;
      } else {
        EXPECT_EQ(untouched, 0) << name << " fixed after one left as it was";
        EXPECT_TRUE(left == fixed(image)) << name << " is neither as it was nor fixed";
        ++fixed_images;
      }
    }
    EXPECT_EQ(result.files.size(), static_cast<std::size_t>(IMAGES));
    if (std::string(mode) == "-i") {
      EXPECT_GT(fixed_images, 0);
      EXPECT_GT(untouched, 0);
      // Whole groups only, none begun after the commit that found the reader gone: of the 37
      // descriptors free, 16 are kept and each image waiting holds 3.
      EXPECT_EQ(fixed_images % ((40 - 3 - 16) / 3), 0) << fixed_images << " images fixed";
    }
  }
}

// A closing object's "cause" is the system's own words for the error of the call that failed:
// an input the user may not read, an output the user may not write (as nobody), a write past the
// file size limit; null where no call failed, as for a cut input.
TEST_F(EndToEnd, TheCauseIsTheSystemsOwnWordsForTheFailedCall) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  write_file("a.cas", demo_file());
  write_file("secret.cas", demo_file());
  ASSERT_EQ(::chmod(path("secret.cas").c_str(), 0600), 0);
  write_file("theirs.cas", Bytes(10, 0xEE));
  ASSERT_EQ(::chmod(path("theirs.cas").c_str(), 0644), 0);
  Bytes cut = demo_file();
  cut.pop_back();
  write_file("cut.cas", cut);
  fs::permissions(folder_, fs::perms::all);
  struct Case {
    std::vector<std::string> arguments;
    RunSetup setup;
    std::string closing;  // the closing object's last fields
  };
  const Case cases[] = {
      {{"-t", "secret.cas"},
       {.as_nobody = true},
       R"("error":"Unable to open file secret.cas","reason":"cannot_open","cause":"Permission denied"})"},
      {{"a.cas", "theirs.cas"},
       {.as_nobody = true},
       R"("error":"Unable to write file theirs.cas","reason":"cannot_write","cause":"Permission denied"})"},
      {{"a.cas", "new.cas"},
       {.file_size_limit = 100},
       R"("error":"Unable to write file new.cas","reason":"cannot_write","cause":"File too large"})"},
      {{"cut.cas", "new.cas"},
       {},
       R"("error":"Premature EOF on data block","reason":"premature_end","cause":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"-q", "--json"});
    ToolRun result = run(arguments, c.setup);
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with(c.closing + "\n")) << result.out;
    fs::remove(path("new.cas"));
  }
}

}  // namespace
