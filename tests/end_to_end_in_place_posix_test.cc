// Fixes in place where it takes POSIX: a group written whole before it is renamed, a report too
// large for a group, a lost report, a failing call or a lost attribute in a group, images that
// need no change or cannot be changed, and folders that cannot be synced.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// Whether the time `first` is no later than `then`.
bool no_later(const timespec& first, const timespec& then) {
  return first.tv_sec < then.tv_sec ||
         (first.tv_sec == then.tv_sec && first.tv_nsec <= then.tv_nsec);
}

// A fix in place commits a group whole: every new image of the group is written before the first
// is renamed (the first image's change time, which its rename sets, is no earlier than the last
// one's modification time), into a pipe and under -q alike, and its closing lines come once it
// is renamed. A group ends once its new images reach 64 MiB, and the next one holds the images
// after it; on a terminal each image is a group of its own, renamed before the next is written.
TEST_F(EndToEnd, InPlaceWritesAGroupWholeBeforeRenamingIt) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> images;
    RunSetup setup;
    bool quiet;
    std::size_t renamed;  // the image compared with the last
    bool one_group;       // else that image is renamed before the last is written
  };
  const Bytes big = repeat(block(0x01, Bytes(255, 0x11)), 260000);  // a new image over 64 MiB
  const std::vector<std::pair<std::string, Bytes>> three = {
      {"a.cas", demo_file()}, {"c.cas", demo_file()}, {"d.cas", demo_file()}};
  const Row rows[] = {
      {"into a pipe", three, {}, false, 0, true},
      {"quiet", three, {}, true, 0, true},
      {"on a terminal", three, {.screen = Screen::TERMINAL}, false, 0, false},
      {"over 64 MiB", {{"a.cas", big}, {"c.cas", demo_file()}}, {}, true, 0, false},
      // the group after that one holds the rest
      {"after 64 MiB",
       {{"a.cas", big}, {"c.cas", demo_file()}, {"d.cas", demo_file()}},
       {},
       true,
       1,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> arguments{"-i", "--leader=0", "--gap=0"};
    if (row.quiet) arguments.insert(arguments.begin(), "-q");
    std::string out = row.quiet ? "" : BANNER;
    for (const auto& [name, image] : row.images) {
      write_file(name, image);
      arguments.push_back(name);
      if (!row.quiet) {
        out += "Fixing " + name + " in place with 0 byte leader, 0 byte block gap\n" +
               block_lines(image) + "Fixed " + name + ": 5 blocks, 0 failing checksums\n";
      }
    }
    if (!row.quiet) {
      out += std::to_string(row.images.size()) + " images: " + std::to_string(row.images.size()) +
             " fixed, 0 unchanged, 0 left as they were, 0 failed\n";
    }
    // The first image is in place once its closing line is seen.
    const std::string& first = row.images.front().first;
    bool first_in_place = false;
    RunSetup setup = row.setup;
    setup.on_output = [&](const std::string& seen) {
      if (!first_in_place && seen.find("Fixed " + first) != std::string::npos) {
        first_in_place =
            tool_runner::folder_files(folder_).at(first) == fixed(row.images.front().second, 0, 0);
      }
    };
    ToolRun result = run(arguments, setup);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 0);
    for (const auto& [name, image] : row.images) {
      EXPECT_TRUE(result.files.at(name) == fixed(image, 0, 0)) << name;
    }
    EXPECT_EQ(result.files.size(), row.images.size());
    EXPECT_EQ(first_in_place, !row.quiet);  // its closing line comes once it is renamed
    const timespec renamed = status_of(path(row.images.at(row.renamed).first)).st_ctim;
    const timespec last_written = status_of(path(row.images.back().first)).st_mtim;
    EXPECT_TRUE(row.one_group ? no_later(last_written, renamed) : no_later(renamed, last_written));
    for (const auto& [name, image] : row.images) fs::remove(path(name));
  }
}

// An image whose report could outgrow the memory a group keeps for its report lines (judged from
// its size before its pass) is fixed after the group before it is in place, its lines written
// as they come: here the first image is fixed on disk by the time the second's temporary file is
// made, though the second's lines would have fitted.
TEST_F(EndToEnd, AnImageWithALargeReportFollowsItsGroupInPlace) {
  const Bytes big = repeat(block(0x01, Bytes(255, 0x41)), 8000);  // 2 MB, 8000 lines
  write_file("a.cas", demo_file());
  write_file("big.cas", big);
  write_file("c.cas", demo_file());
  Bytes first_then;
  ToolRun result = run({"-i", "--leader=4", "--gap=2", "a.cas", "big.cas", "c.cas"},
                       {.stop_when_made = ".big.cas.", .while_stopped = [&] {
                          std::ifstream file(path("a.cas"), std::ios::binary);
                          first_then.assign(std::istreambuf_iterator<char>(file), {});
                        }});
  EXPECT_TRUE(first_then == fixed(demo_file(), 4, 2));
  const std::string fixing = " in place with 4 byte leader, 2 byte block gap\n";
  EXPECT_TRUE(result.out == BANNER + "Fixing a.cas" + fixing + block_lines(demo_file()) +
                                "Fixed a.cas: 5 blocks, 0 failing checksums\n" + "Fixing big.cas" +
                                fixing + block_lines(big) +
                                "Fixed big.cas: 8000 blocks, 0 failing checksums\n" +
                                "Fixing c.cas" + fixing + block_lines(demo_file()) +
                                "Fixed c.cas: 5 blocks, 0 failing checksums\n" +
                                "3 images: 3 fixed, 0 unchanged, 0 left as they were, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.files == (std::map<std::string, Bytes>{{"a.cas", fixed(demo_file(), 4, 2)},
                                                            {"big.cas", fixed(big, 4, 2)},
                                                            {"c.cas", fixed(demo_file(), 4, 2)}}));
}

// A lost report changes nothing of what a fix in place decides: an image without a block is still
// left as it was, and a good one is still replaced.
TEST_F(EndToEnd, InPlaceWithTheReportLostDecidesAsBefore) {
  // Its report too long to be kept back: lost in the middle of its pass, not after it.
  const Bytes big = repeat(block(0x01, Bytes(255, 0x41)), 4000);
  write_file("noise.cas", leader(40));
  write_file("good.cas", demo_file());
  write_file("big.cas", big);
  ToolRun result = run({"-i", "noise.cas", "good.cas", "big.cas"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(result.err,
            "Error: Unable to write standard output\n"
            "Error: noise.cas holds no block: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.files == (std::map<std::string, Bytes>{{"noise.cas", leader(40)},
                                                            {"good.cas", fixed(demo_file())},
                                                            {"big.cas", fixed(big)}}));
}

// Images on two file systems, each a group of its own (few descriptors free), are each fixed:
// the folder of the second, opened where the first's was, is not taken for the first's. The
// small file system is a tmpfs of this test's own mount namespace.
TEST_F(EndToEnd, ImagesOnTwoFileSystemsInGroupsOfOneAreFixed) {
  ASSERT_TRUE(fs::create_directory(path("A")));
  ASSERT_TRUE(fs::create_directory(path("B")));
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", path("B").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs of a mount namespace of its own can be made here";
  }
  write_file("A/a.cas", demo_file());
  write_file("B/b.cas", demo_file());
  ToolRun result = run({"-q", "-i", "A/a.cas", "B/b.cas"}, {.open_file_limit = 30});
  std::map<std::string, Bytes> files = tool_runner::folder_files(folder_);
  EXPECT_EQ(::umount2(path("B").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"A/", {}},
                                                 {"A/a.cas", fixed(demo_file())},
                                                 {"B/", {}},
                                                 {"B/b.cas", fixed(demo_file())}}));
}

// An image of a group whose attribute is lost is left as it was; the images after it in the
// group, in the same folder, are fixed, and their folder synced, as if it had not been there.
TEST_F(EndToEnd, AnImageWhoseAttributeIsLostLeavesTheRestOfItsGroupFixed) {
  for (const char* name : {"a.cas", "b.cas", "c.cas"}) write_file(name, demo_file());
  if (set_attribute(path("a.cas"), "user.origin", {'t', 'a', 'p', 'e'}) != 0) {
    GTEST_SKIP() << "no user attributes on the temporary folder's file system: "
                 << std::strerror(errno);
  }
  ToolRun result =
      run({"-q", "-i", "a.cas", "b.cas", "c.cas"}, {.failing_calls = {{SYS_fsetxattr, ENOSPC}}});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no seccomp filter can be set for a run here";
  }
  EXPECT_EQ(result.out,
            "Error: a.cas: its extended attributes could not be kept: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                        {"b.cas", fixed(demo_file())},
                                                        {"c.cas", fixed(demo_file())}}));
  EXPECT_EQ(attributes_of(path("a.cas")),
            (std::map<std::string, Bytes>{{"user.origin", {'t', 'a', 'p', 'e'}}}));
}

// A call that fails while a group is committed (a fault of the disk: the new images cannot be
// synced, or renamed) leaves every image as it was, with a line for each, and no temporary file:
// images that differ early and late, in groups of two (few descriptors free).
TEST_F(EndToEnd, InPlaceAFailingCallLeavesEachImageAsItWas) {
  struct Row {
    const char* what;
    std::vector<std::pair<long, int>> failing;
    const char* error;  // the line for each image, after its name
  };
  const Row rows[] = {
      {"no sync", {{SYS_fsync, EIO}}, "Error: Unable to write file "},
      {"no rename",
       {{SYS_rename, EIO}, {SYS_renameat, EIO}, {SYS_renameat2, EIO}},
       "Error: Unable to write file "},
  };
  const Bytes done = fixed(demo_file(), 4, 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> arguments{"-q", "-i", "--leader=4", "--gap=2"};
    std::string out;
    std::map<std::string, Bytes> before;
    for (int i = 0; i < 30; ++i) {
      std::string name = "s" + std::to_string(i) + ".cas";
      Bytes image = i % 3 == 0 ? join({done, leader(7)}) : demo_file();  // every third differs late
      write_file(name, image);
      before[name] = image;
      arguments.push_back(name);
      out += row.error + name + "\n";
    }
    ToolRun result = run(arguments, {.open_file_limit = 24, .failing_calls = row.failing});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files, before);
  }
  // One image of a group refused (its access list cannot be given) leaves the next in its folder,
  // which needs no attribute, replaced and told nothing.
  for (const auto& [name, bytes] : tool_runner::folder_files(folder_)) fs::remove(path(name));
  write_file("listed.cas", demo_file());
  write_file("plain.cas", demo_file());
  if (set_attribute(path("listed.cas"), ACCESS_LIST, nobody_may_write()) != 0) {
    GTEST_SKIP() << "no access lists on the temporary folder's file system: "
                 << std::strerror(errno);
  }
  ToolRun one_refused =
      run({"-q", "-i", "listed.cas", "plain.cas"}, {.failing_calls = {{SYS_fsetxattr, ENOSPC}}});
  EXPECT_EQ(one_refused.out, "Error: Unable to write file listed.cas\n");
  EXPECT_EQ(one_refused.status, 1);
  EXPECT_EQ(one_refused.files, (std::map<std::string, Bytes>{{"listed.cas", demo_file()},
                                                             {"plain.cas", fixed(demo_file())}}));
}

// A read-only image is left as it is by root too, unless it needs no change. An image that needs
// none is never written, so it passes where nothing may be written (a folder or a file the user
// may not write), and its folder's modification time stays.
TEST_F(EndToEnd, InPlaceWritesNothingForAnImageThatWouldNotChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  const Bytes done = fixed(demo_file(), 4, 2);
  ASSERT_TRUE(fs::create_directory(path("kept")));
  write_file("kept/done.cas", done);
  write_file("kept/todo.cas", demo_file());
  write_file("protected.cas", demo_file());
  write_file("protected-done.cas", done);
  for (const char* name : {"protected.cas", "protected-done.cas"}) {
    ASSERT_EQ(::chmod(path(name).c_str(), 0444), 0);
  }
  ToolRun as_root =
      run({"-q", "-i", "--leader=4", "--gap=2", "protected.cas", "protected-done.cas"});
  EXPECT_EQ(as_root.out, "Error: protected.cas is read-only: left as it was\n");
  EXPECT_EQ(as_root.status, 1);
  EXPECT_EQ(as_root.files.at("protected.cas"), demo_file());
  ASSERT_EQ(::chmod(path("kept").c_str(), 0755), 0);  // root's: nobody may write in it
  struct stat folder_before = status_of(path("kept"));
  ToolRun unchanged = run({"-i", "--leader=4", "--gap=2", "kept/done.cas"}, {.as_nobody = true});
  if (unchanged.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(unchanged.out, BANNER +
                               "Fixing kept/done.cas in place with 4 byte leader, 2 byte "
                               "block gap\n" +
                               block_lines(done) +
                               "Unchanged kept/done.cas: 5 blocks, 0 failing checksums\n");
  EXPECT_EQ(unchanged.status, 0);
  ToolRun changed =
      run({"-q", "-i", "--leader=4", "--gap=2", "kept/todo.cas"}, {.as_nobody = true});
  EXPECT_EQ(changed.out, "Error: Unable to write file kept/todo.cas\n");
  EXPECT_EQ(changed.status, 1);
  struct stat folder_after = status_of(path("kept"));
  EXPECT_EQ(folder_after.st_mtim.tv_sec, folder_before.st_mtim.tv_sec);
  EXPECT_EQ(folder_after.st_mtim.tv_nsec, folder_before.st_mtim.tv_nsec);
  EXPECT_EQ(changed.files.at("kept/done.cas"), done);
  EXPECT_EQ(changed.files.at("kept/todo.cas"), demo_file());
}

// An image that cannot be replaced is still read and reported whole, however far past its first
// difference (here past the first MiB of its new image) the end lies.
TEST_F(EndToEnd, AnImageLeftAsItWasIsReportedWhole) {
  const Bytes big = repeat(block(0x01, Bytes(255, 0x41)), 5000);  // 1.3 MB
  write_file("big.cas", big);
  ASSERT_EQ(::chmod(path("big.cas").c_str(), 0444), 0);
  ToolRun result = run({"-i", "--leader=4", "--gap=2", "big.cas"});
  EXPECT_TRUE(result.out == BANNER +
                                "Fixing big.cas in place with 4 byte leader, 2 byte block gap\n" +
                                block_lines(big) + "Error: big.cas is read-only: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.files.at("big.cas") == big);
}

// Once the rename has happened the image is replaced: a folder that can be written but not read
// (mode 0333) cannot be opened to be synced, which the line says, and the next run finds the
// image fixed.
TEST_F(EndToEnd, AnImageReplacedInAFolderThatCannotBeSyncedSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  ASSERT_TRUE(fs::create_directory(path("wx")));
  write_file("wx/a.cas", demo_file());
  ASSERT_EQ(::chown(path("wx").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chown(path("wx/a.cas").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("wx").c_str(), 0333), 0);
  ToolRun first = run({"-q", "-i", "wx/a.cas"}, {.as_nobody = true});
  if (first.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(first.out,
            "Error: wx/a.cas was fixed, but its folder could not be synced: a power cut may undo "
            "it\n");
  EXPECT_EQ(first.status, 1);
  ToolRun second = run({"-i", "wx/a.cas"}, {.as_nobody = true});
  EXPECT_EQ(second.out.substr(second.out.rfind("Unchanged")),
            "Unchanged wx/a.cas: 5 blocks, 0 failing checksums\n");
  EXPECT_EQ(second.status, 0);
  ASSERT_EQ(::chmod(path("wx").c_str(), 0755), 0);
  EXPECT_EQ(run({"-t", "-q", "wx/a.cas"}).status, 0);
  EXPECT_EQ(tool_runner::folder_files(path("wx")),
            (std::map<std::string, Bytes>{{"a.cas", fixed(demo_file())}}));
}

// In a group, each image replaced in such a folder is told so, and only those: here after an
// image left unchanged and one replaced in a folder that is synced.
TEST_F(EndToEnd, EachImageOfAGroupInAFolderThatCannotBeSyncedIsTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  const Bytes done = fixed(demo_file());
  ASSERT_TRUE(fs::create_directory(path("wx")));
  const std::pair<const char*, Bytes> images[] = {{"done.cas", done},
                                                  {"a.cas", demo_file()},
                                                  {"wx/b.cas", demo_file()},
                                                  {"wx/c.cas", demo_file()}};
  std::vector<std::string> arguments{"-q", "-i"};
  for (const auto& [name, image] : images) {
    write_file(name, image);
    ASSERT_EQ(::chown(path(name).c_str(), NOBODY, NOBODY), 0);
    arguments.push_back(name);
  }
  fs::permissions(folder_, fs::perms::all);  // nobody may replace a.cas
  ASSERT_EQ(::chown(path("wx").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("wx").c_str(), 0333), 0);
  ToolRun result = run(arguments, {.as_nobody = true});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  const std::string unsynced =
      " was fixed, but its folder could not be synced: a power cut may "
      "undo it\n";
  EXPECT_EQ(result.out, "Error: wx/b.cas" + unsynced + "Error: wx/c.cas" + unsynced);
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(::chmod(path("wx").c_str(), 0755), 0);
  EXPECT_EQ(tool_runner::folder_files(folder_), (std::map<std::string, Bytes>{{"done.cas", done},
                                                                              {"a.cas", done},
                                                                              {"wx/", {}},
                                                                              {"wx/b.cas", done},
                                                                              {"wx/c.cas", done}}));
}

}  // namespace
