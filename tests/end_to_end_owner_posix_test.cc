// What a replaced file keeps of its owner's, where it takes POSIX: its owner and group (or it is
// not replaced at all), as root and as a user who may only give a group; its inode flags.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/end_to_end.h"

namespace {

using namespace end_to_end;

constexpr uid_t NOBODY = 65534;
constexpr gid_t STAFF = 4242;  // a group of nobody's only where a test says so

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Every call that gives a file its owner and group failing with `error`, as a fault would.
std::vector<std::pair<long, int>> failing_chown(int error) {
  return {{SYS_fchown, error}, {SYS_fchownat, error}};
}

// The inode flags of `path` (as lsattr shows them), or -1 with errno set where its file system has
// none.
int flags_of(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  int error = errno;
  if (fd >= 0) ::close(fd);
  errno = error;
  return got ? flags : -1;
}

// Gives `path` these inode flags, as chattr does. Returns false, with errno set, if it cannot.
bool set_flags(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  int error = errno;
  if (fd >= 0) ::close(fd);
  errno = error;
  return set;
}

// An owner that root may give but the system cannot store (an I/O error, no room, the new owner's
// quota used up) would be lost, the file root's: the old file stays as it was, by a fix into it
// and in place alike, with a line that says so. A refusal (EPERM) is what a user who may not give
// files away meets: the new file stays the run's, its group granted no more than others.
TEST_F(EndToEnd, AnOwnerThatCannotBeGivenLeavesTheFileAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  struct Row {
    const char* what;
    int error;
    bool lost;
  };
  const Row rows[] = {
      {"an I/O error", EIO, true},
      {"the owner's quota used up", EDQUOT, true},
      {"no room left", ENOSPC, true},
      {"a refusal", EPERM, false},
  };
  write_file("a.cas", demo_file());
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (in_place ? ", in place" : ""));
      Bytes old_bytes = in_place ? demo_file() : Bytes(100, 0xEE);
      write_file("b.cas", old_bytes);
      ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, NOBODY), 0);
      ASSERT_EQ(::chmod(path("b.cas").c_str(), 0640), 0);
      struct stat old = status_of(path("b.cas"));
      RunSetup setup{.failing_calls = failing_chown(row.error)};
      ToolRun result =
          in_place ? run({"-q", "-i", "b.cas"}, setup) : run({"-q", "a.cas", "b.cas"}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "no seccomp filter can be set for a run here";
      }
      struct stat now = status_of(path("b.cas"));
      if (row.lost) {
        EXPECT_EQ(result.out, "Error: b.cas: its ownership could not be kept: left as it was\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.files,
                  (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", old_bytes}}));
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_uid, NOBODY);
        EXPECT_EQ(now.st_gid, NOBODY);
        EXPECT_EQ(now.st_mode & 07777, 0640u);
      } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                              {"b.cas", fixed(demo_file())}}));
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_gid, 0u);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
      }
    }
  }
}

// A user who may not give files away may still give a group it is a member of: where the system
// cannot store that group (its quota used up), the old file stays as it was; where it refuses, the
// new file has the user's own group, granted no more than others.
TEST_F(EndToEnd, AGroupThatCannotBeGivenLeavesTheFileAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  fs::permissions(folder_, fs::perms::all);  // nobody may make files in it
  write_file("a.cas", demo_file());
  fs::permissions(path("a.cas"), fs::perms::all);
  for (bool lost : {true, false}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(lost ? "the group's quota used up" : "a refusal") +
                   (in_place ? ", in place" : ""));
      Bytes old_bytes = in_place ? demo_file() : Bytes(100, 0xEE);
      write_file("b.cas", old_bytes);
      ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, STAFF), 0);
      ASSERT_EQ(::chmod(path("b.cas").c_str(), 0664), 0);
      struct stat old = status_of(path("b.cas"));
      RunSetup setup{.as_nobody = true,
                     .nobody_groups = {STAFF},
                     .failing_calls = failing_chown(lost ? EDQUOT : EPERM)};
      ToolRun result =
          in_place ? run({"-q", "-i", "b.cas"}, setup) : run({"-q", "a.cas", "b.cas"}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "no seccomp filter can be set, or the user nobody cannot run "
                     << CASLEADER_PATH << " from where it is built";
      }
      struct stat now = status_of(path("b.cas"));
      EXPECT_EQ(now.st_uid, NOBODY);
      if (lost) {
        EXPECT_EQ(result.out, "Error: b.cas: its ownership could not be kept: left as it was\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.files,
                  (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", old_bytes}}));
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_gid, STAFF);
        EXPECT_EQ(now.st_mode & 07777, 0664u);
      } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                              {"b.cas", fixed(demo_file())}}));
        EXPECT_EQ(now.st_gid, NOBODY);
        EXPECT_EQ(now.st_mode & 07777, 0644u);
      }
    }
  }
}

// An image of a group whose owner cannot be kept is left as it was; the next image of the group,
// which needs no owner given, is fixed as if it had not been there.
TEST_F(EndToEnd, AnImageWhoseOwnerIsLostLeavesTheRestOfItsGroupFixed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  write_file("a.cas", demo_file());
  write_file("b.cas", demo_file());
  ASSERT_EQ(::chown(path("a.cas").c_str(), NOBODY, NOBODY), 0);
  ToolRun result = run({"-q", "-i", "a.cas", "b.cas"}, {.failing_calls = failing_chown(EIO)});
  if (result.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "no seccomp filter can be set for a run here";
  }
  EXPECT_EQ(result.out, "Error: a.cas: its ownership could not be kept: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
  EXPECT_EQ(status_of(path("a.cas")).st_uid, NOBODY);
}

// A replaced file keeps the inode flags its owner may set (`chattr +dAS`: no dump, no access
// times, synchronous writes), by a fix into it and in place alike, run by root and by the owner.
TEST_F(EndToEnd, AReplacedFileKeepsItsInodeFlags) {
  constexpr int FLAGS = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
  fs::permissions(folder_, fs::perms::all);  // nobody may make files in it
  write_file("a.cas", demo_file());
  fs::permissions(path("a.cas"), fs::perms::all);
  for (bool as_nobody : {false, true}) {
    if (as_nobody && ::geteuid() != 0) continue;  // only root can set files up for another user
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(as_nobody ? "by its owner" : "by root") +
                   (in_place ? ", in place" : ""));
      write_file("b.cas", in_place ? demo_file() : Bytes(100, 0xEE));
      if (as_nobody) {
        ASSERT_EQ(::chown(path("b.cas").c_str(), NOBODY, NOBODY), 0);
      }
      int old_flags = flags_of(path("b.cas"));
      if (old_flags < 0 || !set_flags(path("b.cas"), old_flags | FLAGS)) {
        GTEST_SKIP() << "no inode flags on the temporary folder's file system (see df -T "
                     << folder_ << "): " << std::strerror(errno);
      }
      old_flags = flags_of(path("b.cas"));
      ASSERT_EQ(old_flags & FLAGS, FLAGS);
      ino_t old_inode = status_of(path("b.cas")).st_ino;
      RunSetup setup{.as_nobody = as_nobody};
      ToolRun result =
          in_place ? run({"-q", "-i", "b.cas"}, setup) : run({"-q", "a.cas", "b.cas"}, setup);
      if (result.status == tool_runner::SETUP_REFUSED) {
        GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH
                     << " from where it is built";
      }
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                            {"b.cas", fixed(demo_file())}}));
      EXPECT_NE(status_of(path("b.cas")).st_ino, old_inode);  // a new file, in the old one's name
      EXPECT_EQ(flags_of(path("b.cas")), old_flags);
      fs::remove(path("b.cas"));
    }
  }
}

}  // namespace
