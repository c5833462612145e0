// The fixture of the end-to-end tests: the real executable, run in a fresh folder on images made
// here, with its standard output, standard error, exit status and every file the run left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness/image_builder.h"
#include "harness/reference_model.h"
#include "tests/tool_runner.h"

namespace end_to_end {

namespace fs = std::filesystem;
using namespace testing_images;
using tool_runner::RunSetup;
using tool_runner::Screen;
using tool_runner::ToolRun;

inline const std::string BANNER =
    "\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n";
inline const std::string USAGE =
    std::string("Usage: ") + CASLEADER_PATH +
    " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n";

class EndToEnd : public ::testing::Test {
 protected:
  // A fresh scratch folder in the temporary folder (TMPDIR, else /tmp), removed after the test
  // whatever its result.
  void SetUp() override {
    std::random_device random;
    for (int tries = 0; tries < 100 && folder_.empty(); ++tries) {
      fs::path folder = fs::temp_directory_path() / ("casleader-test-" + std::to_string(random()));
      if (fs::create_directory(folder)) folder_ = folder.string();
    }
    ASSERT_FALSE(folder_.empty());
  }

  void TearDown() override {
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder_, error);
    EXPECT_FALSE(error) << folder_ << ": " << error.message();
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // The same file for std::filesystem and the streams: its name read as UTF-8 on every platform.
  fs::path file_path(const std::string& name) const {
    std::string utf8 = path(name);
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }

  void write_file(const std::string& name, const Bytes& bytes) const {
    std::ofstream file(file_path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }

  // Runs casleader with these arguments in the folder, set up as `setup` says.
  ToolRun run(const std::vector<std::string>& arguments, const RunSetup& setup = {}) const {
    return tool_runner::run_tool(CASLEADER_PATH, folder_, arguments, setup);
  }

  std::string folder_;
};

inline std::string fixing(const std::string& in, const std::string& out, int leader, int gap) {
  return "Fixing " + in + " to " + out + " with " + std::to_string(leader) + " byte leader, " +
         std::to_string(gap) + " byte block gap\n";
}

// The image a fix with these counts makes of `image`, as the reference model makes it.
inline Bytes fixed(const Bytes& image, int leader = 512, int gap = 8) {
  return reference_fix(
             image, {"i", "o", static_cast<std::int16_t>(leader), static_cast<std::int16_t>(gap)})
      .image;
}

inline Bytes small_image() { return join({leader(2), block(0x01, {0x41, 0x42}), leader(1)}); }

}  // namespace end_to_end
