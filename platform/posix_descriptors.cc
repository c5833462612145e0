// The platform layer on POSIX systems: how many more files the process may open.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {

// Counts the open descriptors below `limit` from the system's listing of them (/proc/self/fd),
// in a few calls whatever the limit; the listing's own descriptor is not counted. Returns false
// where there is no such listing, or it could not be read to its end.
bool count_listed(rlim_t limit, rlim_t& open) {
#ifdef __linux__
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    return false;
  }
  int own = ::dirfd(listing);
  open = 0;
  errno = 0;
  for (const dirent* entry = ::readdir(listing); entry != nullptr; entry = ::readdir(listing)) {
    char* end = nullptr;
    unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    bool number = end != entry->d_name && *end == '\0';  // not "." or ".."
    open += number && fd < limit && static_cast<long>(fd) != own ? 1 : 0;
  }
  bool whole = errno == 0;
  ::closedir(listing);
  return whole;
#else
  static_cast<void>(limit);
  static_cast<void>(open);
  return false;
#endif
}

// Counts the open descriptors below `limit` by asking for a chunk of them at once (poll() marks a
// closed one POLLNVAL), so far only: past that a limit leaves room enough. A chunk that cannot be
// asked for counts as open, which only leaves less room.
rlim_t count_polled(rlim_t limit) {
  constexpr rlim_t COUNTED = 1u << 16;
  constexpr std::size_t CHUNK = 1024;
  pollfd chunk[CHUNK];
  rlim_t open = 0;
  for (rlim_t first = 0; first < limit && first < COUNTED; first += CHUNK) {
    auto size = static_cast<std::size_t>(std::min<rlim_t>(CHUNK, limit - first));
    for (std::size_t i = 0; i < size; ++i) {
      chunk[i] = pollfd{static_cast<int>(first + i), 0, 0};
    }
    int ready = ::poll(chunk, static_cast<nfds_t>(size), 0);
    for (std::size_t i = 0; i < size; ++i) {
      open += ready < 0 || (chunk[i].revents & POLLNVAL) == 0 ? 1 : 0;
    }
  }
  return open;
}

}  // namespace

std::size_t open_files_free() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  rlim_t open = 0;
  if (!count_listed(limit.rlim_cur, open)) {
    open = count_polled(limit.rlim_cur);
  }
  return static_cast<std::size_t>(limit.rlim_cur - open);
}

}  // namespace platform
