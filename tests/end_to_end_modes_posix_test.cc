// Replaced files keep what they had but their bytes, where it takes POSIX: modes, owners and
// groups, access lists and extended attributes; and who may replace a file at all (read-only
// files, sticky, locked and immutable folders, files of other users).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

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

// A replaced output keeps its owner and group where the process may give them (root may), and
// its set-ID bits, which giving the owner clears; in place too. Each is kept alone too, where the
// other is the process's own (which a new file has already).
TEST_F(EndToEnd, AReplacedOutputKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr gid_t STAFF = 4242;  // a group of no user's
  struct Row {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Row rows[] = {
      {NOBODY, NOBODY, 0640},
      {NOBODY, NOBODY, 06750},
      {NOBODY, ::getegid(), 0664},  // the owner alone
      {::geteuid(), STAFF, 0664},   // the group alone
  };
  write_file("a.cas", demo_file());
  for (const Row& row : rows) {
    for (bool in_place : {false, true}) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(row.mode));
      SCOPED_TRACE(testing::Message() << row.owner << ":" << row.group << " " << octal
                                      << (in_place ? " in place" : ""));
      write_file("b.cas", in_place ? demo_file() : Bytes(100, 0xEE));
      ASSERT_EQ(::chown(path("b.cas").c_str(), row.owner, row.group), 0);
      ASSERT_EQ(::chmod(path("b.cas").c_str(), row.mode), 0);
      ino_t old_inode = status_of(path("b.cas")).st_ino;
      ToolRun result = in_place ? run({"-q", "-i", "b.cas"}) : run({"-q", "a.cas", "b.cas"});
      ASSERT_EQ(result.status, 0);
      EXPECT_EQ(result.files.at("b.cas"), fixed(demo_file()));
      struct stat replaced = status_of(path("b.cas"));
      EXPECT_NE(replaced.st_ino, old_inode);  // a new file, in the old one's name
      EXPECT_EQ(replaced.st_uid, row.owner);
      EXPECT_EQ(replaced.st_gid, row.group);
      EXPECT_EQ(replaced.st_mode & 07777, row.mode);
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

// Files a user may not replace stay as they were: a read-only output is not written, an image
// that is read-only is left with a line that says so, and a file in a sticky folder that others
// own is written where it stands, keeping its owner.
TEST_F(EndToEnd, FilesTheUserMayNotReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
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

  // In a folder of the user's own, where the rename would be allowed, an image of another's that
  // the user may not write is no more the user's to replace: it stays as it was, and its owner's.
  ASSERT_TRUE(fs::create_directory(path("own")));
  ASSERT_EQ(::chown(path("own").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("own").c_str(), 0755), 0);
  write_file("own/x.cas", demo_file());
  ASSERT_EQ(::chmod(path("own/x.cas").c_str(), 0644), 0);  // root's
  ToolRun not_writable = run({"-q", "-i", "own/x.cas"}, {.as_nobody = true});
  EXPECT_EQ(not_writable.out, "Error: Unable to write file own/x.cas\n");
  EXPECT_EQ(not_writable.status, 1);
  EXPECT_EQ(not_writable.files.at("own/x.cas"), demo_file());
  EXPECT_EQ(not_writable.files.size(), 7u);  // no temporary file left in own/
  EXPECT_EQ(status_of(path("own/x.cas")).st_uid, 0u);
}

// Who may replace a file of one user in a folder of another: in a folder that is not sticky,
// anyone who may write both; in a sticky one, root too, while a third user writes the file where
// it stands, and the folder's owner replaces it. A replaced file keeps its owner where the process
// may give it (root may).
TEST_F(EndToEnd, WhoMayReplaceAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for other users";
  constexpr uid_t FOLDER_OWNER = 1234;
  constexpr uid_t FILE_OWNER = 1235;
  struct Case {
    const char* folder;
    mode_t mode;
    bool as_nobody;
    bool replaced;  // else written where it stands
    uid_t owner;    // of the file afterwards
    uid_t folder_owner = FOLDER_OWNER;
  };
  const Case cases[] = {
      {"plain", 0777, false, true, FILE_OWNER},
      {"plain", 0777, true, true, NOBODY},
      {"sticky", 01777, false, true, FILE_OWNER},
      {"sticky", 01777, true, false, FILE_OWNER},
      // a sticky folder of the user's own: its owner may rename over anyone's file
      {"own-sticky", 01777, true, true, NOBODY, NOBODY},
  };
  write_file("a.cas", demo_file());
  fs::permissions(folder_, fs::perms::all);  // a user of its own can reach it
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << (c.as_nobody ? " as nobody" : " as root"));
    const std::string name = std::string(c.folder) + "/b.cas";
    fs::create_directory(path(c.folder));
    ASSERT_EQ(::chown(path(c.folder).c_str(), c.folder_owner, c.folder_owner), 0);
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

}  // namespace
