// The platform layer on POSIX systems: read leases on open files, and swapping two names, for a fix
// in place that no write by another program can slip past (Linux).
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

Lease take_read_lease(File& file) {
#ifdef F_SETLEASE
  // A break is told by a signal, SIGIO unless another is set: SIGIO would end the run, as every
  // signal whose default ends a process ends it. SIGURG, which is ignored by default, tells nobody;
  // lease_broken asks instead.
  if (::fcntl(fd_of(file), F_SETSIG, SIGURG) != 0) {
    return Lease::UNAVAILABLE;
  }
  if (::fcntl(fd_of(file), F_SETLEASE, F_RDLCK) == 0) {
    return Lease::HELD;
  }
  // EAGAIN: a descriptor open for writing, or a writable map, somewhere; else the process does
  // not own the file, or its file system or the system has no leases.
  return errno == EAGAIN ? Lease::OPEN_FOR_WRITING : Lease::UNAVAILABLE;
#else
  static_cast<void>(file);
  return Lease::UNAVAILABLE;
#endif
}

bool lease_broken(File file) {
#ifdef F_GETLEASE
  // Broken, the lease reads as none while the writer waits for it, and after.
  return ::fcntl(fd_of(file), F_GETLEASE) != F_RDLCK;
#else
  static_cast<void>(file);
  return true;
#endif
}

void release_lease(File file) {
#ifdef F_SETLEASE
  ::fcntl(fd_of(file), F_SETLEASE, F_UNLCK);  // if it fails, the close lets it go
#else
  static_cast<void>(file);
#endif
}

Exchanged exchange_files(const Folder& folder, const std::string& first,
                         const std::string& second) {
#ifdef RENAME_EXCHANGE
  int fd = fd_of(folder.handle);
  if (::renameat2(fd, first.c_str(), fd, second.c_str(), RENAME_EXCHANGE) == 0) {
    return Exchanged::EXCHANGED;
  }
  // EINVAL: a file system that cannot swap names; ENOSYS: a kernel without the call.
  return errno == EINVAL || errno == ENOSYS ? Exchanged::UNSUPPORTED : Exchanged::FAILED;
#else
  static_cast<void>(folder);
  static_cast<void>(first);
  static_cast<void>(second);
  return Exchanged::UNSUPPORTED;
#endif
}

}  // namespace platform
