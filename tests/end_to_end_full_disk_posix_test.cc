// Writes that fail, where it takes POSIX: the file size limit, a full file system, one without
// inodes, a read-only mount, a file mounted on its own, and a temporary file that cannot be
// removed. The old output or image stays as it was.
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// A write that fails (the file size limit) leaves an old output byte for byte as it was, and
// creates no new one.
TEST_F(EndToEnd, AFailedWriteLeavesTheOldOutputAsItWas) {
  write_file("a.cas", repeat(demo_file(), 40));
  write_file("old.cas", Bytes(5000, 0xEE));
  for (const char* output : {"old.cas", "new.cas"}) {
    ToolRun result = run({"-q", "a.cas", output, "32767", "32767"}, {.file_size_limit = 1u << 20});
    EXPECT_EQ(result.out, std::string("Error: Unable to write file ") + output + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", repeat(demo_file(), 40)},
                                                          {"old.cas", Bytes(5000, 0xEE)}}));
  }
  ToolRun in_place =
      run({"-q", "-i", "--leader=32767", "--gap=32767", "a.cas"}, {.file_size_limit = 1u << 20});
  EXPECT_EQ(in_place.out, "Error: Unable to write file a.cas\n");
  EXPECT_EQ(in_place.files.at("a.cas"), repeat(demo_file(), 40));
  EXPECT_EQ(in_place.files.size(), 2u);
}

// In place, a write that fails while the bytes the old image shares with the new one are copied
// (past the file size limit) leaves the image as it was, and the pass still reports all of it.
TEST_F(EndToEnd, AFailedCopyOfTheEqualBytesLeavesTheImageAsItWas) {
  const Bytes done = repeat(join({leader(1), block(0x01, Bytes(255, 0x11)), leader(1)}), 5000);
  const Bytes unfixed = block(0x01, Bytes(255, 0x22));  // without its leader bytes
  const std::pair<const char*, Bytes> images[] = {
      {"last.cas", join({done, unfixed})},
      {"middle.cas", join({done, unfixed, done})},
  };
  const std::string opening = "Fixing x.cas in place with 0 byte leader, 0 byte block gap\n";
  const std::string error = "Error: Unable to write file x.cas\n";
  for (const auto& [what, image] : images) {
    for (bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(what) + (quiet ? " -q" : ""));
      write_file("x.cas", image);
      std::vector<std::string> arguments{"-i", "--leader=0", "--gap=0", "x.cas"};
      if (quiet) arguments.insert(arguments.begin(), "-q");
      ToolRun result = run(arguments, {.file_size_limit = 512u << 10});
      EXPECT_TRUE(result.out == (quiet ? error : BANNER + opening + block_lines(image) + error))
          << "ends: " << result.out.substr(result.out.size() > 200 ? result.out.size() - 200 : 0);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.files.size(), 1u);
      EXPECT_TRUE(result.files.at("x.cas") == image);
    }
  }
}

// A full file system: the old output stays whole, in a fix and in place. The small file system is
// a tmpfs of this test's own mount namespace, where the test can make one.
TEST_F(EndToEnd, AFullFileSystemLeavesTheOldOutputAsItWas) {
  ASSERT_TRUE(fs::create_directory(path("small")));
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", path("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs of a mount namespace of its own can be made here";
  }
  Bytes image = repeat(demo_file(), 20);
  write_file("a.cas", image);
  write_file("small/old.cas", Bytes(20000, 0xEE));
  write_file("small/in.cas", image);
  ToolRun fix = run({"-q", "a.cas", "small/old.cas", "1000", "1000"});
  EXPECT_EQ(fix.out, "Error: Unable to write file small/old.cas\n");
  EXPECT_EQ(fix.status, 1);
  ToolRun in_place = run({"-q", "-i", "--leader=1000", "small/in.cas"});
  EXPECT_EQ(in_place.out, "Error: Unable to write file small/in.cas\n");
  EXPECT_EQ(in_place.status, 1);
  std::map<std::string, Bytes> files = tool_runner::folder_files(folder_);
  EXPECT_EQ(::umount2(path("small").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"a.cas", image},
                                                 {"small/", {}},
                                                 {"small/old.cas", Bytes(20000, 0xEE)},
                                                 {"small/in.cas", image}}));
}

// A file mounted on its own (a bind mount, as a container's one-file volume) cannot be renamed
// over: it is written where it stands. No inode left for a temporary file (a full disk of
// another kind) leaves the old output as it was. Both in a mount namespace of the test's own.
TEST_F(EndToEnd, AMountedFileAndAFileSystemWithoutInodes) {
  ASSERT_TRUE(fs::create_directory(path("tiny")));
  write_file("a.cas", demo_file());
  write_file("volume.cas", Bytes(100, 0xEE));
  write_file("mounted.cas", {});
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(path("volume.cas").c_str(), path("mounted.cas").c_str(), nullptr, MS_BIND, nullptr) !=
          0 ||
      ::mount("none", path("tiny").c_str(), "tmpfs", 0, "size=64k,nr_inodes=3") != 0) {
    GTEST_SKIP() << "no mount namespace of its own can be made here";
  }
  ToolRun mounted = run({"-q", "a.cas", "mounted.cas"});
  EXPECT_EQ(mounted.out, "");
  EXPECT_EQ(mounted.status, 0);
  EXPECT_EQ(tool_runner::folder_files(folder_).at("mounted.cas"), fixed(demo_file()));

  write_file("tiny/old.cas", Bytes(2000, 0xEE));
  for (int i = 0; i < 10; ++i) {  // every inode taken
    std::ofstream(file_path("tiny/filler" + std::to_string(i)));
  }
  ToolRun no_inode = run({"-q", "a.cas", "tiny/old.cas"});
  EXPECT_EQ(no_inode.out, "Error: Unable to write file tiny/old.cas\n");
  EXPECT_EQ(no_inode.status, 1);
  Bytes old = tool_runner::folder_files(folder_).at("tiny/old.cas");
  EXPECT_EQ(::umount2(path("tiny").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(::umount2(path("mounted.cas").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(old, Bytes(2000, 0xEE));
}

// An image that needs no change passes on a read-only mount, where nothing may be written at all,
// and one that needs a change says it cannot be written.
TEST_F(EndToEnd, InPlaceOnAReadOnlyMountChangesNothing) {
  const Bytes done = fixed(demo_file(), 4, 2);
  ASSERT_TRUE(fs::create_directory(path("ro")));
  write_file("ro/done.cas", done);
  write_file("ro/todo.cas", demo_file());
  ToolRun result = run({"-q", "-i", "--leader=4", "--gap=2", "ro/done.cas", "ro/todo.cas"},
                       {.read_only_folder = "ro"});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no mount namespace with a read-only folder can be made here";
  }
  EXPECT_EQ(result.out, "Error: Unable to write file ro/todo.cas\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{
                              {"ro/", {}}, {"ro/done.cas", done}, {"ro/todo.cas", demo_file()}}));
  ToolRun unchanged =
      run({"-i", "--leader=4", "--gap=2", "ro/done.cas"}, {.read_only_folder = "ro"});
  EXPECT_EQ(unchanged.out.substr(unchanged.out.rfind("Unchanged")),
            "Unchanged ro/done.cas: 5 blocks, 0 failing checksums\n");
  EXPECT_EQ(unchanged.status, 0);
}

// A temporary file that cannot be removed once its new image is given up is named in an error
// line of its own, once, after the line that says why: whether a fix in place could not sync it,
// or a fix into an existing output could not write it.
TEST_F(EndToEnd, ATemporaryFileThatCannotBeRemovedIsNamed) {
  struct Case {
    std::vector<std::string> arguments;
    RunSetup setup;
    std::string failure;  // the line before
    std::string folder;   // of the temporary file
  };
  const Case cases[] = {
      {{"-q", "-i", "a.cas"},
       {.failing_calls = {{SYS_fsync, EIO}, {SYS_unlinkat, EPERM}}},
       "Error: Unable to write file a.cas\n",
       ""},
      {{"-q", "-i", "sub/a.cas"},
       {.failing_calls = {{SYS_fsync, EIO}, {SYS_unlinkat, EPERM}}},
       "Error: Unable to write file sub/a.cas\n",
       "sub/"},
      {{"-q", "b.cas", "a.cas"},
       {.file_size_limit = 100, .failing_calls = {{SYS_unlinkat, EPERM}}},
       "Error: Unable to write file a.cas\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/sub");
    write_file(c.folder + "a.cas", demo_file());
    write_file("b.cas", demo_file());
    ToolRun result = run(c.arguments, c.setup);
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    std::string left;  // the temporary file, the one file more than there was
    for (const auto& [name, bytes] : result.files) {
      if (name.rfind(c.folder + ".a.cas.", 0) == 0) left = name;
    }
    EXPECT_EQ(result.out, c.failure + "Error: Unable to remove temporary file " + left + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.size(), 4u);  // a.cas, b.cas, sub/ and the temporary file
    EXPECT_TRUE(result.files.at(c.folder + "a.cas") == demo_file());
    // Under --json the same file is named in an object of its own, with the image it was for.
    fs::remove(path(left));
    std::vector<std::string> json = c.arguments;
    json.insert(json.begin(), "--json");
    ToolRun as_json = run(json, c.setup);
    left.clear();
    for (const auto& [name, bytes] : as_json.files) {
      if (name.rfind(c.folder + ".a.cas.", 0) == 0) left = name;
    }
    std::string out = as_json.out;
    std::size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last + 1), "{\"image\":\"" + c.folder +
                                        "a.cas\",\"error\":\"Unable to remove temporary file " +
                                        left + "\"}\n");
    EXPECT_EQ(as_json.status, 1);
  }
}

}  // namespace
