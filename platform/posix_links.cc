// The platform layer on POSIX systems: symbolic links, followed step by step to the file a new
// file replaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

bool names_a_link(const Folder& folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(fd_of(folder.handle), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

bool open_replaced(const char* name, Folder& folder, std::string& base) {
  std::string path = folder_part(name);
  base = std::string(name).substr(path.size());
  if (!open_folder(path, folder)) {
    return false;
  }
  constexpr int MOST_LINKS = 40;  // as the system follows a chain of links
  for (int links = 0;; ++links) {
    struct stat info {};
    int at = fd_of(folder.handle);
    if (::fstatat(at, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
      return true;  // the file, or a name that reaches none yet
    }
    char text[PATH_MAX];
    ssize_t size = links < MOST_LINKS ? ::readlinkat(at, base.c_str(), text, sizeof text) : -1;
    std::string to(text, size > 0 ? static_cast<std::size_t>(size) : 0);
    std::string to_folder = folder_part(to);
    base = to.substr(to_folder.size());
    Folder next{};
    bool absolute = to[0] == '/';
    bool opened = size > 0 && static_cast<std::size_t>(size) < sizeof text && !base.empty() &&
                  base != "." && base != ".." &&
                  open_folder_at(absolute ? AT_FDCWD : at, to_folder, next);
    next.path = absolute ? to_folder : folder.path + to_folder;  // as it is shown
    close_folder(folder);
    if (!opened) {
      return false;
    }
    folder = next;
  }
}

}  // namespace platform
