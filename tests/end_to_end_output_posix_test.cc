// Outputs written whole or not at all, where it takes POSIX: file modes and owners, symbolic
// links, the file size limit, a full file system, signals and two runs at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/end_to_end.h"

namespace {

using namespace end_to_end;

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The process of the tool running in `folder`, found by its working folder, or -1.
pid_t tool_in(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && cwd == fs::path(folder) && exe.filename() == fs::path(CASLEADER_PATH).filename())
      return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

// A FIFO in the folder, held open for reading and writing so that the tool opens it at once and
// its input stays open until the test closes it; it has delivered `first` already.
int held_fifo(const std::string& path, const Bytes& first) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int fifo = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fifo, 0);
  EXPECT_EQ(::write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  return fifo;
}

// A replaced output keeps its permission bits, as truncating it did; so does an image fixed in
// place, whose inode and times stay when the fix would not change it.
TEST_F(EndToEnd, ReplacedFilesKeepTheirMode) {
  write_file("a.cas", demo_file());
  write_file("b.cas", Bytes(100, 0xEE));
  ASSERT_EQ(::chmod(path("b.cas").c_str(), 0640), 0);
  ASSERT_EQ(run({"a.cas", "b.cas"}, {.umask = 022}).status, 0);
  EXPECT_EQ(status_of(path("b.cas")).st_mode & 07777, 0640u);
  for (unsigned mode : {02664u, 04750u, 01604u}) {  // the set-ID and sticky bits too
    ASSERT_EQ(::chmod(path("b.cas").c_str(), mode), 0);
    ASSERT_EQ(run({"a.cas", "b.cas"}, {.umask = 022}).status, 0);
    EXPECT_EQ(status_of(path("b.cas")).st_mode & 07777, mode);
  }

  ASSERT_EQ(::chmod(path("a.cas").c_str(), 0604), 0);
  ToolRun first = run({"-q", "-i", "a.cas"}, {.umask = 077});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.files.at("a.cas"), fixed(demo_file()));
  struct stat fixed_once = status_of(path("a.cas"));
  EXPECT_EQ(fixed_once.st_mode & 07777, 0604u);

  ToolRun second = run({"-q", "-i", "a.cas"});
  EXPECT_EQ(second.status, 0);
  struct stat untouched = status_of(path("a.cas"));
  EXPECT_EQ(untouched.st_ino, fixed_once.st_ino);
  EXPECT_EQ(untouched.st_mtim.tv_sec, fixed_once.st_mtim.tv_sec);
  EXPECT_EQ(untouched.st_mtim.tv_nsec, fixed_once.st_mtim.tv_nsec);
}

// Through a symbolic link the link stays, and the file it points to is replaced, its new image
// made in that file's folder.
TEST_F(EndToEnd, AnOutputThroughASymbolicLinkReplacesTheFileItPointsTo) {
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("store")));
  write_file("store/b.cas", Bytes(100, 0xEE));
  fs::create_symlink("store/b.cas", path("link.cas"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"a.cas", "link.cas"}, {"-i", "link.cas"}}) {
    ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.cas")));
    EXPECT_EQ(fs::read_symlink(path("link.cas")), "store/b.cas");
    EXPECT_EQ(result.files.size(), 4u);  // a.cas, link.cas@, store/, store/b.cas
  }
  EXPECT_EQ(tool_runner::folder_files(folder_).at("store/b.cas"), fixed(fixed(demo_file())));
}

// A link that points to no file yet: the file is created where it points, with the mode a new
// output gets, and the link stays.
TEST_F(EndToEnd, AnOutputThroughADanglingSymbolicLinkCreatesTheFile) {
  write_file("a.cas", small_image());
  ASSERT_TRUE(fs::create_directory(path("store")));
  fs::create_symlink("store/target.cas", path("link.cas"));
  ToolRun result = run({"-q", "a.cas", "link.cas", "0", "0"}, {.umask = 022});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", small_image()},
                                          {"link.cas@", {}},
                                          {"store/", {}},
                                          {"store/target.cas", fixed(small_image(), 0, 0)}}));
  EXPECT_EQ(fs::read_symlink(path("link.cas")), "store/target.cas");
  EXPECT_EQ(status_of(path("store/target.cas")).st_mode & 07777, 0644u);
}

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

// A name as long as a folder allows, or nearly, still gets a temporary file beside it, named after
// a part of it that leaves room for the rest and splits no UTF-8 character (even in a name of
// continuation bytes alone): a new output cut short by the file size limit leaves nothing, a whole
// one is written, and it can be fixed in place.
TEST_F(EndToEnd, LongNamesAreWrittenThroughATemporaryFileToo) {
  if (::pathconf(folder_.c_str(), _PC_NAME_MAX) != 255) {
    GTEST_SKIP() << "names in " << folder_ << " are not limited to 255 bytes";
  }
  const std::string names[] = {
      std::string(246, 'n') + ".cas",  // 250 bytes
      std::string(251, 'n') + ".cas",  // 255, the longest a name may be
      "sub/" + std::string(251, 'n') + ".cas",
      std::string(246, '\x80') + ".cas",
      std::string(128, 'a') + std::string(118, '\x80') + ".cas",
  };
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("sub")));
  const std::map<std::string, Bytes> before = {{"a.cas", demo_file()}, {"sub/", {}}};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ToolRun cut_short = run({"-q", "a.cas", name, "32767", "32767"}, {.file_size_limit = 4096});
    EXPECT_EQ(cut_short.out, "Error: Unable to write file " + name + "\n");
    EXPECT_EQ(cut_short.status, 1);
    EXPECT_EQ(cut_short.files, before);

    ToolRun whole = run({"-q", "a.cas", name, "0", "0"});
    EXPECT_EQ(whole.out, "");
    EXPECT_EQ(whole.status, 0);
    ToolRun in_place = run({"-q", "-i", "--leader=4", "--gap=2", name});
    EXPECT_EQ(in_place.out, "");
    EXPECT_EQ(in_place.status, 0);
    std::map<std::string, Bytes> after = before;
    after[name] = fixed(fixed(demo_file(), 0, 0), 4, 2);
    EXPECT_EQ(in_place.files, after);
    fs::remove(path(name));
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

// An interrupt while the input (a FIFO) is held open: the temporary file is removed, the old
// output is untouched, and the tool ends as the signal ends it.
TEST_F(EndToEnd, AnInterruptedRunLeavesTheOldOutputAndNoTemporaryFile) {
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [number, status] : signals) {
    const int signal_number = number;  // a lambda may not capture a structured binding
    SCOPED_TRACE(signal_number);
    write_file("b.cas", Bytes(300, 0xEE));
    int fifo = held_fifo(path("tape.fifo"), block(0x01, {0x41}));
    bool sent = false;
    auto interrupt = [&](const std::string& out) {
      if (sent || out.find("Block 001") == std::string::npos) return;
      pid_t tool = tool_in(folder_);
      sent = tool > 0 && ::kill(tool, signal_number) == 0;
    };
    ToolRun result =
        run({"tape.fifo", "b.cas"}, {.screen = Screen::TERMINAL, .on_output = interrupt});
    ::close(fifo);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{{"b.cas", Bytes(300, 0xEE)}, {"tape.fifo|", {}}}));
    fs::remove(path("tape.fifo"));
  }
}

// Two runs writing one output: the one that ends last wins, and the output is its whole image.
TEST_F(EndToEnd, TwoRunsWritingOneOutputLeaveOneWholeImage) {
  Bytes slow_image = block(0x01, {0x41});
  write_file("quick.cas", demo_file());
  int fifo = held_fifo(path("slow.fifo"), slow_image);
  std::mutex mutex;
  std::condition_variable started;
  bool slow_started = false;
  ToolRun slow;
  std::thread slow_run([&] {
    slow = run({"slow.fifo", "out.cas"},
               {.screen = Screen::TERMINAL, .on_output = [&](const std::string& out) {
                  if (out.find("Block 001") == std::string::npos) return;
                  std::lock_guard<std::mutex> lock(mutex);
                  slow_started = true;
                  started.notify_all();
                }});
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    started.wait_for(lock, std::chrono::seconds(20), [&] { return slow_started; });
  }
  ToolRun quick = run({"quick.cas", "out.cas"});
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(quick.files.at("out.cas"), fixed(demo_file()));
  ::close(fifo);
  slow_run.join();
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.files,
            (std::map<std::string, Bytes>{
                {"quick.cas", demo_file()}, {"slow.fifo|", {}}, {"out.cas", fixed(slow_image)}}));
}

// A regular file that ends before the size it had when it was opened (a sysfs file says 4096
// bytes and holds fewer, or none at all) was not read whole: a read error.
TEST_F(EndToEnd, AnInputShorterThanItsSizeIsAReadError) {
  std::vector<std::string> shorter = {"/sys/kernel/mm/transparent_hugepage/./enabled"};
  std::error_code error;
  for (const auto& slab : fs::directory_iterator("/sys/kernel/slab", error)) {
    shorter.push_back(slab.path().string() + "/./validate");  // reads as nothing
    break;
  }
  std::size_t tried = 0;
  for (const std::string& input : shorter) {  // each with a dot: no ".CAS"
    SCOPED_TRACE(input);
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
      continue;  // not a regular file of 4096 bytes here
    }
    ++tried;
    ToolRun result = run({"-q", input, "out.cas"});
    EXPECT_EQ(result.out, "Error: Unable to read file " + input + "\n");
    EXPECT_EQ(result.status, 1);
  }
  if (tried == 0) GTEST_SKIP() << "no sysfs file of 4096 bytes that holds fewer here";
}

// A regular file that gives more than the size it had when it was opened (a procfs file says 0
// bytes) is read to its end all the same.
TEST_F(EndToEnd, AnInputLongerThanItsSizeIsReadToItsEnd) {
  const std::string longer = "/proc/self/./status";  // text without a block
  struct stat info {};
  if (::stat(longer.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    GTEST_SKIP() << longer << " is not a regular file of 0 bytes here";
  }
  ToolRun result = run({"-q", longer, "out.cas"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"out.cas", {}}}));
}

// A lost report changes nothing of what a fix in place decides: an image without a block is still
// left as it was, and a good one is still replaced.
TEST_F(EndToEnd, InPlaceWithTheReportLostDecidesAsBefore) {
  write_file("noise.cas", leader(40));
  write_file("good.cas", demo_file());
  ToolRun result = run({"-i", "noise.cas", "good.cas"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(result.err,
            "Error: Unable to write standard output\n"
            "Error: noise.cas holds no block: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"noise.cas", leader(40)},
                                                        {"good.cas", fixed(demo_file())}}));
}

// A folder that takes no new file, holding a file its user may write: a fix writes the file where
// it stands, as before; in place there is no safe way, and the image is left as it was.
TEST_F(EndToEnd, AFolderThatTakesNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder another user cannot write";
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("locked")));
  write_file("locked/b.cas", Bytes(5000, 0xEE));
  write_file("locked/c.cas", demo_file());
  fs::permissions(folder_, fs::perms::all);  // a user of its own can reach it
  fs::permissions(path("locked"), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  fs::permissions(path("locked/b.cas"), fs::perms::all);
  fs::permissions(path("locked/c.cas"), fs::perms::all);
  ToolRun fix = run({"-q", "a.cas", "locked/b.cas"}, {.as_nobody = true});
  if (fix.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(fix.out, "");
  EXPECT_EQ(fix.status, 0);
  ToolRun in_place = run({"-q", "-i", "locked/c.cas"}, {.as_nobody = true});
  EXPECT_EQ(in_place.out, "Error: Unable to write file locked/c.cas\n");
  EXPECT_EQ(in_place.status, 1);
  EXPECT_EQ(in_place.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                          {"locked/", {}},
                                                          {"locked/b.cas", fixed(demo_file())},
                                                          {"locked/c.cas", demo_file()}}));
}

// In place, a FIFO or a device is refused before it is opened: opening a FIFO would wait for a
// writer, and neither can be replaced.
TEST_F(EndToEnd, InPlaceRefusesWhatIsNoRegularFileBeforeOpeningIt) {
  ASSERT_EQ(::mkfifo(path("tape.fifo").c_str(), 0600), 0);  // nobody writes to it
  write_file("good.cas", demo_file());
  ToolRun result = run({"-q", "-i", "tape.fifo", "/dev/./null", "good.cas"});
  EXPECT_EQ(result.out,
            "Error: tape.fifo is not a regular file: left as it was\n"
            "Error: /dev/./null is not a regular file: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"tape.fifo|", {}}, {"good.cas", fixed(demo_file())}}));
}

// A replaced output keeps its owner and group where the process may give them (root may).
TEST_F(EndToEnd, AReplacedOutputKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t NOBODY = 65534;
  write_file("a.cas", demo_file());
  write_file("b.cas", Bytes(100, 0xEE));
  ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("b.cas").c_str(), 0640), 0);
  ino_t old_inode = status_of(path("b.cas")).st_ino;
  ASSERT_EQ(run({"-q", "a.cas", "b.cas"}).status, 0);
  struct stat replaced = status_of(path("b.cas"));
  EXPECT_NE(replaced.st_ino, old_inode);  // a new file, in the old one's name
  EXPECT_EQ(replaced.st_uid, NOBODY);
  EXPECT_EQ(replaced.st_gid, NOBODY);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
}

// Files a user may not replace stay as the old tool left them: a read-only output or image is
// not written (the same error as before), and a file in a sticky folder that others own is
// written where it stands, keeping its owner.
TEST_F(EndToEnd, FilesTheUserMayNotReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  constexpr uid_t NOBODY = 65534;
  write_file("a.cas", demo_file());
  write_file("read-only.cas", Bytes(100, 0xEE));
  write_file("image.cas", demo_file());
  for (const char* name : {"read-only.cas", "image.cas"}) {
    ASSERT_EQ(::chown(path(name).c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), 0444), 0);
  }
  ASSERT_TRUE(fs::create_directory(path("shared")));
  ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);  // like /tmp, owned by root
  write_file("shared/s.cas", Bytes(100, 0xEE));
  ASSERT_EQ(::chmod(path("shared/s.cas").c_str(), 0666), 0);
  fs::permissions(folder_, fs::perms::all);  // nobody may make files in the test's folder
  ToolRun read_only = run({"-q", "a.cas", "read-only.cas"}, {.as_nobody = true});
  if (read_only.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(read_only.out, "Error: Unable to write file read-only.cas\n");
  EXPECT_EQ(read_only.status, 1);
  ToolRun in_place = run({"-q", "-i", "image.cas"}, {.as_nobody = true});
  EXPECT_EQ(in_place.out, "Error: Unable to write file image.cas\n");
  EXPECT_EQ(in_place.status, 1);
  ToolRun sticky = run({"-q", "a.cas", "shared/s.cas"}, {.as_nobody = true});
  EXPECT_EQ(sticky.out, "");
  EXPECT_EQ(sticky.status, 0);
  EXPECT_EQ(status_of(path("shared/s.cas")).st_uid, 0u);
  EXPECT_EQ(sticky.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                        {"read-only.cas", Bytes(100, 0xEE)},
                                                        {"image.cas", demo_file()},
                                                        {"shared/", {}},
                                                        {"shared/s.cas", fixed(demo_file())}}));
}

// Who may replace a file of one user in a folder of another: in a folder that is not sticky,
// anyone who may write both; in a sticky one, root too, while a third user writes the file where
// it stands. A replaced file keeps its owner where the process may give it (root may).
TEST_F(EndToEnd, WhoMayReplaceAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for other users";
  constexpr uid_t NOBODY = 65534;
  constexpr uid_t FOLDER_OWNER = 1234;
  constexpr uid_t FILE_OWNER = 1235;
  struct Case {
    const char* folder;
    mode_t mode;
    bool as_nobody;
    bool replaced;  // else written where it stands
    uid_t owner;    // of the file afterwards
  };
  const Case cases[] = {
      {"plain", 0777, false, true, FILE_OWNER},
      {"plain", 0777, true, true, NOBODY},
      {"sticky", 01777, false, true, FILE_OWNER},
      {"sticky", 01777, true, false, FILE_OWNER},
  };
  write_file("a.cas", demo_file());
  fs::permissions(folder_, fs::perms::all);  // a user of its own can reach it
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << (c.as_nobody ? " as nobody" : " as root"));
    const std::string name = std::string(c.folder) + "/b.cas";
    fs::create_directory(path(c.folder));
    ASSERT_EQ(::chown(path(c.folder).c_str(), FOLDER_OWNER, FOLDER_OWNER), 0);
    ASSERT_EQ(::chmod(path(c.folder).c_str(), c.mode), 0);
    write_file(name, Bytes(100, 0xEE));
    ASSERT_EQ(::chown(path(name).c_str(), FILE_OWNER, FILE_OWNER), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0);
    ino_t old_inode = status_of(path(name)).st_ino;
    ToolRun result = run({"-q", "a.cas", name}, {.as_nobody = c.as_nobody});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
    }
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.at(name), fixed(demo_file()));
    struct stat after = status_of(path(name));
    EXPECT_EQ(after.st_ino != old_inode, c.replaced);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    fs::remove(path(name));
  }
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

}  // namespace
