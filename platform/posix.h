// What the POSIX files of the platform layer (posix_*.cc) share. No other file includes it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// The descriptor of an open file.
inline int fd_of(File file) { return static_cast<int>(file.handle); }

// Opens the folder `path` from the open folder `at` (AT_FDCWD for the current one), "" for `at`
// itself, into `folder`, whose path is `path`. Returns false if it cannot.
bool open_folder_at(int at, const std::string& path, Folder& folder);

}  // namespace platform
