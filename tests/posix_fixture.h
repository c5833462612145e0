// What the end-to-end cases that need POSIX share: a file's status, the tool's process while it
// runs, a FIFO held open, and the access lists and extended attributes of a file.
#pragma once

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>

#include "tests/end_to_end.h"

namespace end_to_end {

// The user and group ids of nobody, a user who owns no file of the tests'.
inline constexpr uid_t NOBODY = 65534;

inline struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The process of the tool running in `folder`, found by its working folder, or -1.
inline pid_t tool_in(const std::string& folder) {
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
inline int held_fifo(const std::string& path, const Bytes& first) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int fifo = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fifo, 0);
  EXPECT_EQ(::write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  return fifo;
}

// The attribute that holds a file's POSIX access list.
inline constexpr char ACCESS_LIST[] = "system.posix_acl_access";

// One entry of an access list: whom it is for (a tag and, for a named user or group, an id) and
// what it grants (read 4, write 2, execute 1).
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
};

// An access list as the system keeps it in ACCESS_LIST: a version, then each entry's tag,
// permissions and id, little-endian, the entries in the order the system wants them.
inline Bytes access_list(std::initializer_list<AclEntry> entries) {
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
inline Bytes nobody_may_write() {
  return access_list(
      {{ACL_USER_OBJ, 6}, {ACL_USER, 6, 65534}, {ACL_GROUP_OBJ, 0}, {ACL_MASK, 6}, {ACL_OTHER, 0}});
}

// Sets the attribute `name` of `path`. Returns 0, or -1 with errno set.
inline int set_attribute(const std::string& path, const char* name, const Bytes& value) {
  return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0);
}

// Every extended attribute of `path` that the test may read, with its value.
inline std::map<std::string, Bytes> attributes_of(const std::string& path) {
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

// Whether a lease on the file `inode` is being broken (a writer's open waits for it), as
// /proc/locks tells: "1: LEASE  BREAKING  READ  PID MAJOR:MINOR:INODE 0 EOF".
inline bool lease_breaking(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(file) != std::string::npos)
      return true;
  }
  return false;
}

// Waits until a writer's open waits for the lease on `inode`, however late it comes; the system's
// own time for a break (lease-break-time, 45 seconds) is far longer. Returns whether it came.
inline bool writer_waits(ino_t inode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!lease_breaking(inode)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace end_to_end
