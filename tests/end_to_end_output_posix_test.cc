// Outputs written whole or not at all, where it takes POSIX: file modes, owners, access lists and
// attributes, symbolic links, the file size limit, a full file system, signals, two runs at once,
// and a FIFO or a device as the output.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// The attribute that holds a file's POSIX access list.
constexpr char ACCESS_LIST[] = "system.posix_acl_access";

// One entry of an access list: whom it is for (a tag and, for a named user or group, an id) and
// what it grants (read 4, write 2, execute 1).
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
};

// An access list as the system keeps it in ACCESS_LIST: a version, then each entry's tag,
// permissions and id, little-endian, the entries in the order the system wants them.
Bytes access_list(std::initializer_list<AclEntry> entries) {
  Bytes list{POSIX_ACL_XATTR_VERSION, 0, 0, 0};
  for (const AclEntry& entry : entries) {
    for (unsigned value : {unsigned{entry.tag}, unsigned{entry.permissions}})
      for (int byte = 0; byte < 2; ++byte)
        list.push_back(static_cast<std::uint8_t>(value >> 8 * byte));
    for (int byte = 0; byte < 4; ++byte)
      list.push_back(static_cast<std::uint8_t>(entry.id >> 8 * byte));
  }
  return list;
}

// The list `chmod 600 FILE; setfacl -m u:nobody:rw FILE` makes: the owner and nobody may read and
// write; the mask, which the mode shows as the group's bits (0660), lets nobody's entry through.
Bytes nobody_may_write() {
  return access_list(
      {{ACL_USER_OBJ, 6}, {ACL_USER, 6, 65534}, {ACL_GROUP_OBJ, 0}, {ACL_MASK, 6}, {ACL_OTHER, 0}});
}

// Sets the attribute `name` of `path`. Returns 0, or -1 with errno set.
int set_attribute(const std::string& path, const char* name, const Bytes& value) {
  return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0);
}

// Every extended attribute of `path` that the test may read, with its value.
std::map<std::string, Bytes> attributes_of(const std::string& path) {
  std::string names(XATTR_LIST_MAX, '\0');
  ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  EXPECT_GE(size, 0) << path << ": " << std::strerror(errno);
  std::map<std::string, Bytes> attributes;
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    Bytes value(XATTR_SIZE_MAX);
    ssize_t length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    EXPECT_GE(length, 0) << path << ": " << name << ": " << std::strerror(errno);
    value.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    attributes[name] = value;
  }
  return attributes;
}

// Stops the process `tool`, points its stack pointer at an address that is not mapped, and lets it
// go on: its next call or return faults (SIGSEGV) with no room on its stack for a handler, as
// after a stack overflow. Returns false if the test may not trace it, or knows no stack pointer.
bool point_stack_nowhere(pid_t tool) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (::ptrace(PTRACE_SEIZE, tool, nullptr, nullptr) != 0) return false;
  int status = 0;
  user_regs_struct registers{};
  iovec io{&registers, sizeof registers};
  bool stopped = ::ptrace(PTRACE_INTERRUPT, tool, nullptr, nullptr) == 0 &&
                 ::waitpid(tool, &status, __WALL) == tool && WIFSTOPPED(status);
  bool pointed = stopped && ::ptrace(PTRACE_GETREGSET, tool, NT_PRSTATUS, &io) == 0;
#if defined(__x86_64__)
  registers.rsp = 16;
#else
  registers.sp = 16;
#endif
  pointed = pointed && ::ptrace(PTRACE_SETREGSET, tool, NT_PRSTATUS, &io) == 0;
  ::ptrace(PTRACE_DETACH, tool, nullptr, nullptr);
  return pointed;
#else
  static_cast<void>(tool);
  return false;
#endif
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

  // Each image of a group keeps its own mode, not only the first.
  const std::pair<const char*, unsigned> group[] = {
      {"g1.cas", 0640}, {"g2.cas", 0644}, {"g3.cas", 0604}};
  std::vector<std::string> arguments{"-q", "-i"};
  for (const auto& [name, mode] : group) {
    write_file(name, demo_file());
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    arguments.push_back(name);
  }
  ToolRun grouped = run(arguments, {.umask = 077});
  EXPECT_EQ(grouped.status, 0);
  for (const auto& [name, mode] : group) {
    EXPECT_EQ(grouped.files.at(name), fixed(demo_file())) << name;
    EXPECT_EQ(status_of(path(name)).st_mode & 07777, mode) << name;
  }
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

// A name as long as a folder allows gets a temporary file named after a part of it that splits no
// UTF-8 character: a new output cut by the file size limit leaves nothing, a whole one is written,
// and it can be fixed in place.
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

// Each signal whose default action ends the process, sent while the input (a FIFO) is held open,
// removes the temporary file, leaves the old output and ends the run by it (128 + its number);
// one that the caller set to be ignored (as `nohup` sets SIGHUP) stays ignored.
TEST_F(EndToEnd, AnInterruptedRunLeavesTheOldOutputAndNoTemporaryFile) {
  struct Row {
    int signal_number;
    bool ignored = false;
  };
  const Row rows[] = {
      {SIGINT},    {SIGTERM},      {SIGHUP},    {SIGQUIT},      {SIGILL},  {SIGTRAP},
      {SIGABRT},   {SIGBUS},       {SIGFPE},    {SIGUSR1},      {SIGSEGV}, {SIGUSR2},
      {SIGALRM},   {SIGXCPU},      {SIGVTALRM}, {SIGPROF},      {SIGIO},   {SIGSYS},
#ifdef SIGSTKFLT
      {SIGSTKFLT},
#endif
#ifdef SIGPWR
      {SIGPWR},
#endif
      {SIGRTMIN},  {SIGRTMIN + 1}, {SIGRTMAX},  {SIGHUP, true},
  };
  Bytes image = block(0x01, {0x41});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(strsignal(row.signal_number)) + (row.ignored ? ", ignored" : ""));
    write_file("b.cas", Bytes(300, 0xEE));
    int fifo = held_fifo(path("tape.fifo"), image);
    bool sent = false;
    auto interrupt = [&](const std::string& out) {
      if (sent || out.find("Block 001") == std::string::npos) return;
      pid_t tool = tool_in(folder_);
      sent = tool > 0 && ::kill(tool, row.signal_number) == 0;
      ::close(fifo);  // the input's end, which only a run that the signal has not ended reaches
      fifo = -1;
    };
    ToolRun result = run(
        {"tape.fifo", "b.cas"},
        {.screen = Screen::TERMINAL,
         .ignored_signals = row.ignored ? std::vector<int>{row.signal_number} : std::vector<int>{},
         .on_output = interrupt});
    if (fifo >= 0) ::close(fifo);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.status, row.ignored ? 0 : 128 + row.signal_number);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"b.cas", row.ignored ? fixed(image) : Bytes(300, 0xEE)}, {"tape.fifo|", {}}}));
    fs::remove(path("tape.fifo"));
  }
}

// A fix in place over a collection puts a group of images in place at once: an interrupt at any
// moment leaves every image whole, old or new, and no temporary file of the group behind.
TEST_F(EndToEnd, AnInterruptedCollectionLeavesEveryImageWhole) {
  const Bytes image = join({leader(2), block(0x00, name_data("BIG", 2, 0, 0)), leader(2),
                            block(0x01, Bytes(255, 0x41)), leader(2), block(0xFF, {})});
  std::vector<std::string> arguments = {"-q", "-i"};
  for (int i = 0; i < 200; ++i) {
    arguments.push_back("t" + std::to_string(i) + ".cas");
  }
  int interrupted = 0;
  for (int delay_us : {0, 300, 1000, 3000, 10000, 30000}) {
    SCOPED_TRACE(delay_us);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      write_file(arguments[i], image);
    }
    std::atomic<bool> done{false};
    std::thread interrupt([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      pid_t tool = -1;
      while (tool <= 0 && !done) {
        tool = tool_in(folder_);
      }
      if (tool > 0) {
        ::kill(tool, SIGTERM);
      }
    });
    ToolRun result = run(arguments);
    done = true;
    interrupt.join();
    EXPECT_TRUE(result.status == 0 || result.status == 143) << result.status;
    interrupted += result.status == 143 ? 1 : 0;
    for (const auto& [name, bytes] : result.files) {
      EXPECT_TRUE(name.size() > 4 && name.compare(name.size() - 4, 4, ".cas") == 0) << name;
      EXPECT_TRUE(bytes == image || bytes == fixed(image)) << name;
    }
    EXPECT_EQ(result.files.size(), 200u);
  }
  EXPECT_GT(interrupted, 0);  // at least one run was caught in the middle
}

// A name within a few bytes of the system's limit on a path (PATH_MAX, 4096 with its end here)
// is written as cp would write it: the temporary file beside it is named in its open folder, not
// by a path longer than the limit. A new output, an old one, and an image fixed in place.
TEST_F(EndToEnd, ANameNearThePathLimitIsWritten) {
  auto near_limit = [](const std::string& name) {
    std::string path;
    while (path.size() + name.size() < 4090) {
      path += "./";
    }
    return path + name;
  };
  write_file("a.cas", demo_file());
  write_file("old.cas", Bytes(100, 0xEE));
  write_file("image.cas", demo_file());
  for (const char* output : {"new.cas", "old.cas"}) {
    SCOPED_TRACE(output);
    ToolRun result = run({"-q", "a.cas", near_limit(output)});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.at(output), fixed(demo_file()));
  }
  ToolRun in_place = run({"-q", "-i", near_limit("image.cas")});
  EXPECT_EQ(in_place.out, "");
  EXPECT_EQ(in_place.status, 0);
  EXPECT_EQ(in_place.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                          {"new.cas", fixed(demo_file())},
                                                          {"old.cas", fixed(demo_file())},
                                                          {"image.cas", fixed(demo_file())}}));
}

// An image fixed in place through a link, and a link it leads to, whose target stands in a folder
// with an absolute path longer than the system's limit on a path: each link is followed by its
// own text. The folders stand beside the test's, which is listed by paths that could not reach
// them.
TEST_F(EndToEnd, AnImageThroughLinksToAFolderPastThePathLimitIsFixed) {
  const std::string deep = folder_ + ".deep";
  const std::string part(200, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  int at = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto descend = [&](std::string& path) {  // 12 folders down from `at`
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(::mkdirat(at, part.c_str(), 0700), 0);
      int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      path += part + "/";
    }
  };
  std::string first;
  std::string second;
  descend(first);
  int middle = ::dup(at);
  descend(second);
  ASSERT_GT(deep.size() + first.size() + second.size(), static_cast<std::size_t>(PATH_MAX));
  int image = ::openat(at, "x.cas", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const Bytes old = demo_file();
  ASSERT_EQ(::write(image, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  ::close(image);
  ASSERT_EQ(::symlinkat((second + "x.cas").c_str(), middle, "hop.cas"), 0);
  fs::create_symlink("../" + fs::path(deep).filename().string() + "/" + first + "hop.cas",
                     path("link.cas"));
  ToolRun result = run({"-q", "-i", "link.cas"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"link.cas@", {}}}));
  // The image fixed where it stands, and nothing else left in its folder or the link's.
  for (int folder : {at, middle}) {
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    while (dirent* entry = ::readdir(listing)) names.insert(entry->d_name);
    ::closedir(listing);
    EXPECT_EQ(names, (folder == at ? std::set<std::string>{".", "..", "x.cas"}
                                   : std::set<std::string>{".", "..", part, "hop.cas"}));
  }
  image = ::openat(at, "x.cas", O_RDONLY | O_CLOEXEC);
  Bytes now(fixed(old).size() + 1);
  EXPECT_EQ(::read(image, now.data(), now.size()), static_cast<ssize_t>(now.size() - 1));
  now.pop_back();
  EXPECT_TRUE(now == fixed(old));
  ::close(image);
  ::close(at);
  ::close(middle);
  EXPECT_EQ(std::system(("rm -rf " + deep).c_str()), 0);  // rm walks a tree past the limit
}

// A run that spends its CPU time (`ulimit -S -t 1`, then SIGXCPU) on an input that never ends
// leaves no temporary file.
TEST_F(EndToEnd, ACpuTimeLimitLeavesNoTemporaryFile) {
  ToolRun result = run({"-q", "/dev/./zero", "out.cas"}, {.cpu_time_limit = 1});
  if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  EXPECT_EQ(result.status, 128 + SIGXCPU);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{}));
}

// A fault where the run has no stack left (its stack pointer made to point nowhere, as a stack
// overflow leaves it) still removes the temporary file, from a stack of the handler's own, and
// ends the run by that fault.
TEST_F(EndToEnd, AFaultWithNoStackLeftStillRemovesTheTemporaryFile) {
  write_file("b.cas", Bytes(300, 0xEE));
  int fifo = held_fifo(path("tape.fifo"), block(0x01, {0x41}));
  bool tried = false;
  bool pointed = false;
  auto fault = [&](const std::string& out) {
    if (tried || out.find("Block 001") == std::string::npos) return;
    tried = true;
    pid_t tool = tool_in(folder_);
    pointed = tool > 0 && point_stack_nowhere(tool);
    ::close(fifo);  // the read that waits for it returns, into the stack that is not there
    fifo = -1;
  };
  ToolRun result = run({"tape.fifo", "b.cas"}, {.screen = Screen::TERMINAL, .on_output = fault});
  if (fifo >= 0) ::close(fifo);
  if (!pointed) GTEST_SKIP() << "the test may not trace the tool here (ptrace), or knows no stack";
  EXPECT_EQ(result.status, 128 + SIGSEGV);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"b.cas", Bytes(300, 0xEE)}, {"tape.fifo|", {}}}));
}

// Two runs writing one output: the one that ends last wins, and the output is its whole image.
// The quick run starts once the slow one has read a block, and so holds its input and its
// temporary file; the slow one's input is closed only then, never before the run has opened it.
TEST_F(EndToEnd, TwoRunsWritingOneOutputLeaveOneWholeImage) {
  Bytes slow_image = block(0x01, {0x41});
  write_file("quick.cas", demo_file());
  int fifo = held_fifo(path("slow.fifo"), slow_image);
  std::mutex mutex;
  std::condition_variable changed;
  bool slow_started = false;
  bool slow_ended = false;
  ToolRun slow;
  std::thread slow_run([&] {
    slow = run({"slow.fifo", "out.cas"},
               {.screen = Screen::TERMINAL, .on_output = [&](const std::string& out) {
                  if (out.find("Block 001") == std::string::npos) return;
                  std::lock_guard<std::mutex> lock(mutex);
                  slow_started = true;
                  changed.notify_all();
                }});
    std::lock_guard<std::mutex> lock(mutex);
    slow_ended = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);  // the slow run's deadline bounds the wait
    changed.wait(lock, [&] { return slow_started || slow_ended; });
  }
  EXPECT_TRUE(slow_started);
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
// bytes and holds fewer, or none at all) was not read whole: a read error, which leaves an
// existing output as it was.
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
    write_file("old.cas", demo_file());
    ToolRun over_old = run({"-q", input, "old.cas"});
    EXPECT_EQ(over_old.out, "Error: Unable to read file " + input + "\n");
    EXPECT_EQ(over_old.status, 1);
    EXPECT_EQ(over_old.files.at("old.cas"), demo_file());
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

// An image another program writes to, replaces or removes while its new image waits in its group
// keeps what that program left: the rename would lose it. The run is stopped as the next, much
// larger image is fixed, with another after it, so the group is not committed yet; those two are
// still replaced.
TEST_F(EndToEnd, AnImageChangedWhileItWaitsIsLeftAsTheOtherProgramLeftIt) {
  const Bytes big = repeat(block(0x01, Bytes(255, 0x41)), 24000);  // 6 MB
  const Bytes other = join({leader(3), block(0x01, {0x43})});
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;  // done to a.cas, by its path
    std::optional<Bytes> left;                       // a.cas afterwards, if it is there
  };
  const Case cases[] = {
      {"a block appended",
       [&](const std::string& name) {
         std::ofstream(name, std::ios::binary | std::ios::app)
             .write(reinterpret_cast<const char*>(other.data()),
                    static_cast<std::streamsize>(other.size()));
       },
       join({demo_file(), other})},
      {"a byte written over, the size kept",
       [](const std::string& name) {
         int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(::pwrite(fd, "\x55", 1, 0), 1);
         ::close(fd);
       },
       [] {
         Bytes written = demo_file();
         written[0] = 0x55;
         return written;
       }()},
      {"replaced by another file",
       [&](const std::string& name) {
         std::ofstream(name + ".new", std::ios::binary)
             .write(reinterpret_cast<const char*>(other.data()),
                    static_cast<std::streamsize>(other.size()));
         EXPECT_EQ(::rename((name + ".new").c_str(), name.c_str()), 0);
       },
       other},
      {"removed", [](const std::string& name) { EXPECT_EQ(::unlink(name.c_str()), 0); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.cas", demo_file());
    write_file("b.cas", big);
    write_file("c.cas", big);
    ToolRun result =
        run({"-q", "-i", "--leader=4", "--gap=2", "a.cas", "b.cas", "c.cas"},
            {.stop_when_made = ".b.cas.", .while_stopped = [&] { c.change(path("a.cas")); }});
    EXPECT_EQ(result.out, "Error: a.cas changed while it was fixed: left as it was\n");
    EXPECT_EQ(result.status, 1);
    std::map<std::string, Bytes> after{{"b.cas", fixed(big, 4, 2)}, {"c.cas", fixed(big, 4, 2)}};
    if (c.left) after["a.cas"] = *c.left;
    EXPECT_TRUE(result.files == after);  // no temporary file left either
    fs::remove(file_path("a.cas"));
  }
}

// An image whose report could outgrow the room a group holds for it (judged from its size before
// its pass) is fixed after the group before it is in place, its lines going out as they come:
// here the first image is fixed on disk by the time the second's temporary file is made, though
// the second's lines would have fitted.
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

// An image that has no name left when it is opened (replaced or removed since, here reached
// through a descriptor of the test's, a dot in the path so that no ".CAS" is added) is said to
// have changed, not to have other hard links.
TEST_F(EndToEnd, AnImageWithNoNameLeftHasChanged) {
  write_file("a.cas", demo_file());
  int held = ::open(path("a.cas").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(held, 0);
  EXPECT_EQ(::unlink(path("a.cas").c_str()), 0);
  const std::string name = "/proc/./" + std::to_string(::getpid()) + "/fd/" + std::to_string(held);
  ToolRun result = run({"-q", "-i", name});
  ::close(held);
  EXPECT_EQ(result.out, "Error: " + name + " changed while it was fixed: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.files.empty());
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
  if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  EXPECT_EQ(result.out,
            "Error: tape.fifo is not a regular file: left as it was\n"
            "Error: /dev/./null is not a regular file: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"tape.fifo|", {}}, {"good.cas", fixed(demo_file())}}));
}

// A FIFO named as the output is written where it stands, as no other file can take its place: it
// stays a FIFO, and its reader gets the image.
TEST_F(EndToEnd, AFifoAsTheOutputStaysAFifoAndGetsTheImage) {
  write_file("a.cas", demo_file());
  const Bytes image = fixed(demo_file());
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  // Opened before the run, so that the tool's open finds a reader; the image fits in the pipe.
  int reader = ::open(path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) GTEST_FAIL() << "out.fifo does not open for reading";
  ToolRun result = run({"-q", "a.cas", "out.fifo"});
  Bytes read_back(image.size() + 1);
  ssize_t count = ::read(reader, read_back.data(), read_back.size());
  ::close(reader);
  read_back.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_back, image);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"out.fifo|", {}}}));
}

// So is a device: the same node afterwards, and the image reaches what it leads to. The nodes are
// the test's own, in its folder, with the numbers of the null device and of /dev/tty (here the
// run's terminal), so that a tool that replaced them would harm nothing of the machine's.
TEST_F(EndToEnd, ADeviceAsTheOutputStaysTheDeviceAndGetsTheImage) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a device node";
  write_file("a.cas", demo_file());
  const Bytes image = fixed(demo_file());
  const std::string image_text(image.begin(), image.end());
  struct Case {
    const char* name;
    dev_t numbers;
    RunSetup setup;
    std::string out;  // what the device gives the test: on the run's terminal, the image
  };
  const Case cases[] = {
      {"null.dev", ::makedev(1, 3), {}, ""},
      {"tty.dev",
       ::makedev(5, 0),
       {.screen = Screen::TERMINAL, .controlling_terminal = true},
       image_text},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::mknod(path(c.name).c_str(), S_IFCHR | 0666, c.numbers), 0) << c.name;
  }
  int null_device = ::open(path("null.dev").c_str(), O_WRONLY | O_CLOEXEC);
  if (null_device < 0) GTEST_SKIP() << "no device opens in " << folder_ << " (mounted nodev?)";
  ::close(null_device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ino_t inode = status_of(path(c.name)).st_ino;
    ToolRun result = run({"-q", "a.cas", c.name}, c.setup);
    EXPECT_EQ(result.out_bytes, c.out);
    EXPECT_EQ(result.status, 0);
    struct stat after = status_of(path(c.name));
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, c.numbers);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(result.files, (std::map<std::string, Bytes>{
                                {"a.cas", demo_file()}, {"null.dev#", {}}, {"tty.dev#", {}}}));
  }
}

// A replaced output keeps its owner and group where the process may give them (root may), and
// its set-ID bits, which giving the owner clears; in place too.
TEST_F(EndToEnd, AReplacedOutputKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t NOBODY = 65534;
  write_file("a.cas", demo_file());
  for (mode_t mode : {0640, 06750}) {
    for (bool in_place : {false, true}) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      SCOPED_TRACE(std::string(octal) + (in_place ? " in place" : ""));
      write_file("b.cas", in_place ? demo_file() : Bytes(100, 0xEE));
      ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, NOBODY), 0);
      ASSERT_EQ(::chmod(path("b.cas").c_str(), mode), 0);
      ino_t old_inode = status_of(path("b.cas")).st_ino;
      ToolRun result = in_place ? run({"-q", "-i", "b.cas"}) : run({"-q", "a.cas", "b.cas"});
      ASSERT_EQ(result.status, 0);
      EXPECT_EQ(result.files.at("b.cas"), fixed(demo_file()));
      struct stat replaced = status_of(path("b.cas"));
      EXPECT_NE(replaced.st_ino, old_inode);  // a new file, in the old one's name
      EXPECT_EQ(replaced.st_uid, NOBODY);
      EXPECT_EQ(replaced.st_gid, NOBODY);
      EXPECT_EQ(replaced.st_mode & 07777, mode);
    }
  }
}

// A replaced file keeps all it had but its bytes, by a fix and in place alike: its access list,
// user attributes and mode, set-group-ID included. Where it had no access list, the one a new file
// takes from its folder's default list does not stay.
TEST_F(EndToEnd, AReplacedFileKeepsItsAccessListAndAttributes) {
  ASSERT_TRUE(fs::create_directory(path("shared")));
  Bytes shared_default = access_list(
      {{ACL_USER_OBJ, 7}, {ACL_USER, 6, 65534}, {ACL_GROUP_OBJ, 5}, {ACL_MASK, 7}, {ACL_OTHER, 5}});
  if (set_attribute(path("shared"), "system.posix_acl_default", shared_default) != 0) {
    GTEST_SKIP() << "no access lists on the temporary folder's file system: "
                 << std::strerror(errno);
  }
  struct Row {
    const char* name;
    mode_t mode;
    Bytes list;  // none if empty
  };
  const Row rows[] = {
      {"shared/listed.cas", 0600, nobody_may_write()},  // ends as mode 0660
      // set-group-ID under a list: 02660 once it is set. Not with the group's execute bit, with
      // which a write by a user other than root clears it (as root, the test above keeps it)
      {"shared/set-group.cas", 02600, nobody_may_write()},
      {"shared/plain.cas", 0640, {}},  // the folder's default list would give nobody read
      // the owning group granted more than others: kept so where the group is kept
      {"shared/group.cas", 0660,
       access_list({{ACL_USER_OBJ, 6},
                    {ACL_USER, 6, 65534},
                    {ACL_GROUP_OBJ, 6},
                    {ACL_MASK, 6},
                    {ACL_OTHER, 0}})},
  };
  write_file("a.cas", demo_file());
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (in_place ? " in place" : ""));
      std::string name = row.name;
      write_file(name, in_place ? demo_file() : Bytes(100, 0xEE));
      ::lremovexattr(path(name).c_str(), ACCESS_LIST);  // the folder's, which the file took
      ASSERT_EQ(::chmod(path(name).c_str(), row.mode), 0);
      if (!row.list.empty()) {
        ASSERT_EQ(set_attribute(path(name), ACCESS_LIST, row.list), 0);
      }
      if (set_attribute(path(name), "user.origin", {'t', 'a', 'p', 'e'}) != 0 ||
          set_attribute(path(name), "user.empty", {}) != 0) {
        GTEST_SKIP() << "no user attributes on the temporary folder's file system: "
                     << std::strerror(errno);
      }
      struct stat old = status_of(path(name));
      std::map<std::string, Bytes> attributes = attributes_of(path(name));
      ASSERT_EQ(attributes.count("user.empty"), 1u);
      ToolRun result = in_place ? run({"-q", "-i", name}) : run({"-q", "a.cas", name});
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files.at(name), fixed(demo_file()));
      struct stat replaced = status_of(path(name));
      EXPECT_NE(replaced.st_ino, old.st_ino);
      EXPECT_EQ(replaced.st_mode & 07777, old.st_mode & 07777);
      EXPECT_EQ(attributes_of(path(name)), attributes);
      fs::remove(path(name));
    }
  }

  // One run over them all, and one outside the folder: each image keeps its own list, or none,
  // whatever the image before it had.
  std::vector<std::string> arguments{"-q", "-i"};
  std::map<std::string, std::map<std::string, Bytes>> kept;
  const Row outside = {"plain.cas", 0640, {}};  // in a folder without a default list
  for (const Row& row : {rows[2], rows[0], rows[2], outside, rows[1]}) {
    std::string name = std::string(row.name) + "." + std::to_string(arguments.size());
    write_file(name, demo_file());
    ::lremovexattr(path(name).c_str(), ACCESS_LIST);
    ASSERT_EQ(::chmod(path(name).c_str(), row.mode), 0);
    if (!row.list.empty()) {
      ASSERT_EQ(set_attribute(path(name), ACCESS_LIST, row.list), 0);
    }
    arguments.push_back(name);
    kept[name] = attributes_of(path(name));
  }
  ToolRun result = run(arguments);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  for (const auto& [name, attributes] : kept) {
    EXPECT_EQ(result.files.at(name), fixed(demo_file())) << name;
    EXPECT_EQ(attributes_of(path(name)), attributes) << name;
  }

  // Where the list the new file took from the folder cannot be taken off it (a fault fails the
  // call), the old file stays as it was.
  write_file("shared/kept.cas", demo_file());
  ::lremovexattr(path("shared/kept.cas").c_str(), ACCESS_LIST);
  std::map<std::string, Bytes> attributes = attributes_of(path("shared/kept.cas"));
  ToolRun not_removed =
      run({"-q", "-i", "shared/kept.cas"}, {.failing_calls = {{SYS_fremovexattr, EIO}}});
  if (not_removed.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no seccomp filter can be set for a run here";
  }
  EXPECT_EQ(not_removed.out, "Error: Unable to write file shared/kept.cas\n");
  EXPECT_EQ(not_removed.status, 1);
  EXPECT_EQ(not_removed.files.at("shared/kept.cas"), demo_file());
  EXPECT_EQ(attributes_of(path("shared/kept.cas")), attributes);
}

// The hashes of a file's old bytes and metadata (IMA and EVM) are not given to its new file, which
// the system gives hashes of its own; every other attribute is.
TEST_F(EndToEnd, AReplacedFileTakesNoHashOfItsOldBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set security attributes";
  write_file("a.cas", demo_file());
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "a fix");
    write_file("b.cas", in_place ? demo_file() : Bytes(100, 0xEE));
    if (set_attribute(path("b.cas"), "user.origin", {'t', 'a', 'p', 'e'}) != 0 ||
        set_attribute(path("b.cas"), "security.ima", {0x04, 0x01}) != 0 ||
        set_attribute(path("b.cas"), "security.evm", {0x03, 0x02}) != 0) {
      GTEST_SKIP() << "no such attributes on the temporary folder's file system: "
                   << std::strerror(errno);
    }
    ToolRun result = in_place ? run({"-q", "-i", "b.cas"}) : run({"-q", "a.cas", "b.cas"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.at("b.cas"), fixed(demo_file()));
    EXPECT_EQ(attributes_of(path("b.cas")),
              (std::map<std::string, Bytes>{{"user.origin", {'t', 'a', 'p', 'e'}}}));
    fs::remove(path("b.cas"));
  }
}

// Run by a user who may not give a file away, a replaced file keeps its group where the user is a
// member of it; else its new group gets no more than others and the set-ID bits go, as with
// `cp -p`. An output the user may write but not read keeps its access list.
TEST_F(EndToEnd, AReplacedFileKeepsItsGroupWhereTheUserIsAMemberOfIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  constexpr uid_t NOBODY = 65534;
  constexpr gid_t STAFF = 4242;  // nobody is in it only where a row says so
  constexpr std::uint32_t OTHER_USER = 4243;
  struct Row {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    Bytes list;  // none if empty
    bool member;
    bool in_place_too;  // else the user may not read it
    gid_t new_group;
    mode_t new_mode;
    Bytes new_list;
  };
  const Row rows[] = {
      {"shared/member.cas", 0, STAFF, 0664, {}, true, true, STAFF, 0664, {}},
      // the group kept, the owner not: no set-user-ID for a file of another owner
      {"shared/set-user.cas", 1234, NOBODY, 04666, {}, false, true, NOBODY, 0666, {}},
      {"shared/other.cas", 0, STAFF, 06676, {}, false, true, NOBODY, 0666, {}},
      // the owning group's entry narrowed; the mask, which others' entries need, kept
      {"shared/listed.cas", 0, STAFF, 0676,
       access_list({{ACL_USER_OBJ, 6},
                    {ACL_USER, 6, OTHER_USER},
                    {ACL_GROUP_OBJ, 7},
                    {ACL_MASK, 7},
                    {ACL_OTHER, 6}}),
       false, true, NOBODY, 0676,
       access_list({{ACL_USER_OBJ, 6},
                    {ACL_USER, 6, OTHER_USER},
                    {ACL_GROUP_OBJ, 6},
                    {ACL_MASK, 7},
                    {ACL_OTHER, 6}})},
      {"shared/write-only.cas", NOBODY, NOBODY, 0260,
       access_list({{ACL_USER_OBJ, 2},
                    {ACL_USER, 6, OTHER_USER},
                    {ACL_GROUP_OBJ, 0},
                    {ACL_MASK, 6},
                    {ACL_OTHER, 0}}),
       false, false, NOBODY, 0260,
       access_list({{ACL_USER_OBJ, 2},
                    {ACL_USER, 6, OTHER_USER},
                    {ACL_GROUP_OBJ, 0},
                    {ACL_MASK, 6},
                    {ACL_OTHER, 0}})},
  };
  ASSERT_TRUE(fs::create_directory(path("shared")));
  fs::permissions(folder_, fs::perms::all);  // nobody may reach it and make files in "shared"
  fs::permissions(path("shared"), fs::perms::all);
  write_file("a.cas", demo_file());
  fs::permissions(path("a.cas"), fs::perms::all);
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      if (in_place && !row.in_place_too) continue;
      SCOPED_TRACE(std::string(row.name) + (in_place ? " in place" : ""));
      std::string name = row.name;
      write_file(name, in_place ? demo_file() : Bytes(100, 0xEE));
      ASSERT_EQ(::chown(path(name).c_str(), row.owner, row.group), 0);
      ASSERT_EQ(::chmod(path(name).c_str(), row.mode), 0);
      if (!row.list.empty() && set_attribute(path(name), ACCESS_LIST, row.list) != 0) {
        GTEST_SKIP() << "no access lists on the temporary folder's file system: "
                     << std::strerror(errno);
      }
      RunSetup setup{.as_nobody = true,
                     .nobody_groups = row.member ? std::vector<std::uint32_t>{STAFF}
                                                 : std::vector<std::uint32_t>{}};
      ToolRun result =
          in_place ? run({"-q", "-i", name}, setup) : run({"-q", "a.cas", name}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH
                     << " from where it is built";
      }
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files.at(name), fixed(demo_file()));
      struct stat replaced = status_of(path(name));
      EXPECT_EQ(replaced.st_uid, NOBODY);
      EXPECT_EQ(replaced.st_gid, row.new_group);
      EXPECT_EQ(replaced.st_mode & 07777, row.new_mode);
      std::map<std::string, Bytes> new_attributes;
      if (!row.new_list.empty()) new_attributes[ACCESS_LIST] = row.new_list;
      EXPECT_EQ(attributes_of(path(name)), new_attributes);
      fs::remove(path(name));
    }
  }
}

// Where an access list or the mode cannot be given to the new file (a fault fails the call), the
// old file stays as it was, by a fix into it and in place alike: the new one would grant more. An
// attribute that grants no access and that the run may not set is left out, as `cp -a` leaves it
// out; a file system without attributes has none to give.
TEST_F(EndToEnd, AReplacementThatWouldWidenAnAccessIsRefused) {
  struct Row {
    const char* what;
    std::pair<long, int> failing;
    bool listed;  // the old file has an access list
    bool refused;
  };
  const Row rows[] = {
      {"no access list can be given", {SYS_fsetxattr, ENOSPC}, true, true},
      {"no mode can be given", {SYS_fchmod, EPERM}, false, true},
      {"no attribute can be listed", {SYS_flistxattr, EIO}, false, true},
      {"a user attribute may not be given", {SYS_fsetxattr, EPERM}, false, false},
      // a file system without attributes: there are none to give, and the new file took none
      {"no attributes to list", {SYS_flistxattr, ENOTSUP}, false, false},
      {"no attributes to read", {SYS_fgetxattr, ENOTSUP}, false, false},
  };
  write_file("a.cas", demo_file());
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (in_place ? ", in place" : ""));
      Bytes old_bytes = in_place ? demo_file() : Bytes(100, 0xEE);
      fs::remove(path("b.cas"));  // with the attributes of the row before
      write_file("b.cas", old_bytes);
      // With a failing fchmod, a mode the new file cannot be made with (set-group-ID): it must be
      // given, and cannot be. A new file made with the old one's mode needs none.
      ASSERT_EQ(::chmod(path("b.cas").c_str(), row.failing.first == SYS_fchmod ? 02600 : 0600), 0);
      if (set_attribute(path("b.cas"), "user.origin", {'t', 'a', 'p', 'e'}) != 0 ||
          (row.listed && set_attribute(path("b.cas"), ACCESS_LIST, nobody_may_write()) != 0)) {
        GTEST_SKIP() << "no user attributes or access lists on the temporary folder's file system: "
                     << std::strerror(errno);
      }
      struct stat old = status_of(path("b.cas"));
      std::map<std::string, Bytes> attributes = attributes_of(path("b.cas"));
      RunSetup setup{.failing_calls = {row.failing}};
      ToolRun result =
          in_place ? run({"-q", "-i", "b.cas"}, setup) : run({"-q", "a.cas", "b.cas"}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "no seccomp filter can be set for a run here";
      }
      struct stat now = status_of(path("b.cas"));
      EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777);
      if (row.refused) {
        EXPECT_EQ(result.out, "Error: Unable to write file b.cas\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.files,
                  (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", old_bytes}}));
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(attributes_of(path("b.cas")), attributes);
      } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                              {"b.cas", fixed(demo_file())}}));
        EXPECT_EQ(attributes_of(path("b.cas")), (std::map<std::string, Bytes>{}));
      }
    }
  }
}

// A user attribute that the run may set but cannot read or store (a full file system, an I/O
// error) would be lost: the old file stays as it was, by a fix into it and in place alike, with a
// line that says so. One the run may not set, or that the file system has no room for by its
// kind, is left out without a word.
TEST_F(EndToEnd, AnAttributeThatCannotBeKeptLeavesTheFileAsItWas) {
  struct Row {
    const char* what;
    std::pair<long, int> failing;
    bool lost;
  };
  const Row rows[] = {
      {"no room to store it", {SYS_fsetxattr, ENOSPC}, true},
      {"no quota left to store it", {SYS_fsetxattr, EDQUOT}, true},
      {"an I/O error storing it", {SYS_fsetxattr, EIO}, true},
      {"an I/O error reading it", {SYS_fgetxattr, EIO}, true},
      {"no room to read it", {SYS_fgetxattr, ENOSPC}, true},
      {"no leave to store it", {SYS_fsetxattr, EPERM}, false},
      {"no access to store it", {SYS_fsetxattr, EACCES}, false},
      {"no such namespace to store it in", {SYS_fsetxattr, ENOTSUP}, false},
  };
  write_file("a.cas", demo_file());
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (in_place ? ", in place" : ""));
      Bytes old_bytes = in_place ? demo_file() : Bytes(100, 0xEE);
      fs::remove(path("b.cas"));
      write_file("b.cas", old_bytes);
      if (set_attribute(path("b.cas"), "user.origin", {'t', 'a', 'p', 'e'}) != 0) {
        GTEST_SKIP() << "no user attributes on the temporary folder's file system: "
                     << std::strerror(errno);
      }
      struct stat old = status_of(path("b.cas"));
      RunSetup setup{.failing_calls = {row.failing}};
      ToolRun result =
          in_place ? run({"-q", "-i", "b.cas"}, setup) : run({"-q", "a.cas", "b.cas"}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "no seccomp filter can be set for a run here";
      }
      if (row.lost) {
        EXPECT_EQ(result.out,
                  "Error: b.cas: its extended attributes could not be kept: left as it was\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.files,
                  (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", old_bytes}}));
        EXPECT_EQ(status_of(path("b.cas")).st_ino, old.st_ino);
        EXPECT_EQ(attributes_of(path("b.cas")),
                  (std::map<std::string, Bytes>{{"user.origin", {'t', 'a', 'p', 'e'}}}));
      } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                              {"b.cas", fixed(demo_file())}}));
        EXPECT_EQ(attributes_of(path("b.cas")), (std::map<std::string, Bytes>{}));
      }
    }
  }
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

// Files a user may not replace stay as they were: a read-only output is not written, an image
// that is read-only is left with a line that says so, and a file in a sticky folder that others
// own is written where it stands, keeping its owner.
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
  EXPECT_EQ(in_place.out, "Error: image.cas is read-only: left as it was\n");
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

// Once the rename has happened the image is replaced: a folder that can be written but not read
// (mode 0333) cannot be opened to be synced, which the line says, and the next run finds the
// image fixed.
TEST_F(EndToEnd, AnImageReplacedInAFolderThatCannotBeSyncedSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  constexpr uid_t NOBODY = 65534;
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
  constexpr uid_t NOBODY = 65534;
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

// A folder that takes no new file because it is immutable (`chattr +i`), for root too: an output
// there is written where it stands, the same file afterwards.
TEST_F(EndToEnd, AnOutputInAnImmutableFolderIsWrittenWhereItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder immutable";
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("d")));
  write_file("d/b.cas", Bytes(100, 0xEE));
  ino_t inode = status_of(path("d/b.cas")).st_ino;
  // Sets or clears the immutable flag of the folder d; false if the file system has none.
  auto make_immutable = [&](bool immutable) {
    int fd = ::open(path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return set;
  };
  if (!make_immutable(true)) {
    GTEST_SKIP() << "no immutable folders on the temporary folder's file system: "
                 << std::strerror(errno);
  }
  ToolRun result = run({"-q", "a.cas", "d/b.cas"});
  EXPECT_TRUE(make_immutable(false));  // before anything can fail: the folder must go at the end
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{
                {"a.cas", demo_file()}, {"d/", {}}, {"d/b.cas", fixed(demo_file())}}));
  EXPECT_EQ(status_of(path("d/b.cas")).st_ino, inode);
}

// A run whose folder's absolute path is longer than the system's limit on a path (reached by
// symbolic links, each of a part of it) still replaces an old output named by a short name there:
// nothing needs the absolute path.
TEST_F(EndToEnd, AnOutputInAFolderPastThePathLimitIsReplaced) {
  const std::string part(200, 'p');
  std::string chain;  // 11 folders of 200 bytes: 2211 bytes, twice over past PATH_MAX (4096)
  for (int i = 0; i < 11; ++i) chain += (i > 0 ? "/" : "") + part;
  ASSERT_TRUE(fs::create_directories(path(chain)));
  fs::create_directory_symlink(chain, path("l1"));
  ASSERT_TRUE(fs::create_directories(path("l1/" + chain)));
  fs::create_directory_symlink(chain, path("l1/l2"));
  const std::string deep = path("l1/l2");
  ASSERT_GT(std::string(folder_ + "/" + chain + "/" + chain).size(), std::size_t{PATH_MAX});
  {
    std::ofstream(deep + "/a.cas", std::ios::binary)
        .write(reinterpret_cast<const char*>(demo_file().data()),
               static_cast<std::streamsize>(demo_file().size()));
    std::ofstream(deep + "/b.cas", std::ios::binary).write("old", 3);
  }
  ino_t inode = status_of(deep + "/b.cas").st_ino;
  ToolRun result = tool_runner::run_tool(CASLEADER_PATH, deep, {"-q", "a.cas", "b.cas"}, {});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
  EXPECT_NE(status_of(deep + "/b.cas").st_ino, inode);  // a new file in its place
  // Removed through the first link: by its absolute path the second chain is too long to remove.
  std::error_code error;
  fs::remove_all(path("l1/" + part), error);
  EXPECT_FALSE(error) << error.message();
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
