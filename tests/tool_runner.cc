// The parts of the tool runner that the C++ library gives on every platform.
#include "tests/tool_runner.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tool_runner {

namespace {

namespace fs = std::filesystem;

std::string utf8_of(const fs::path& path) {
  // The char8_t text is UTF-8 on every platform, so names compare alike everywhere.
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A file that cannot be opened gives no bytes, just as an empty one does.
Bytes file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// `prefix` carries the path so far: c inside a/b is listed as "a/b/c".
void collect(const fs::path& folder, const std::string& prefix,
             std::map<std::string, Bytes>& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = prefix + utf8_of(entry.path().filename());
    // Tested first, since the tests below follow links: a link to a parent folder would be entered
    // again and again.
    if (entry.is_symlink()) {
      files[name + "@"] = {};
    } else if (entry.is_fifo()) {
      files[name + "|"] = {};
    } else if (entry.is_character_file() || entry.is_block_file()) {
      files[name + "#"] = {};  // not read: a terminal would wait for its keyboard
    } else if (entry.is_directory()) {
      // An entry of its own, so that an empty folder still shows.
      files[name + "/"] = {};
      collect(entry.path(), name + "/", files);
    } else {
      files[name] = file_bytes(entry.path());
    }
  }
}

}  // namespace

std::map<std::string, Bytes> folder_files(const std::string& folder) {
  std::map<std::string, Bytes> files;
  // From char8_t the path is read as UTF-8; plain char on Windows would mean the code page.
  collect(fs::path(std::u8string(folder.begin(), folder.end())), "", files);
  return files;
}

}  // namespace tool_runner
