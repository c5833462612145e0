// Fixes in place that another program writes to at the last moment: held at the rename (or just
// before the last look), a writer opens the image and writes, and its bytes land in the image,
// left as it was. An image mapped writable before the run is left alone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// How another program writes to an image: appends, writes over its first bytes, or writes them
// through a shared map of its own.
enum class Write { APPEND, OVERWRITE, MAP };

// Writes `bytes` into the file `path` as `how` says, opening it first (which waits while a lease
// on it is broken). Returns whether every step worked.
bool write_into(const std::string& path, Write how, const Bytes& bytes) {
  int fd = ::open(path.c_str(), (how == Write::MAP ? O_RDWR : O_WRONLY) |
                                    (how == Write::APPEND ? O_APPEND : 0) | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = false;
  if (how == Write::MAP) {
    void* map = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::memcpy(map, bytes.data(), bytes.size());
      written = ::munmap(map, bytes.size()) == 0;
    }
  } else {
    auto size = static_cast<ssize_t>(bytes.size());
    written = (how == Write::APPEND ? ::write(fd, bytes.data(), bytes.size())
                                    : ::pwrite(fd, bytes.data(), bytes.size(), 0)) == size;
  }
  return ::close(fd) == 0 && written;
}

// `image` once `bytes` are written into it as `how` says.
Bytes written_into(const Bytes& image, Write how, const Bytes& bytes) {
  if (how == Write::APPEND) return join({image, bytes});
  Bytes result = image;
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// A writer that opens the image at the last moment, held at the call that puts the new image in
// its place (or, where names cannot be swapped, the sync just before the last look), breaks the
// tool's lease and waits; its bytes then go into the image, which stays as it was with them:
// appended, written over, written through a map.
TEST_F(EndToEnd, AWriteAtTheLastMomentLandsInTheImageLeftAsItWas) {
  struct Row {
    const char* what;
    Write how;
    tool_runner::NthCall held_at;
    std::vector<std::pair<long, int>> failing;
  };
  const tool_runner::NthCall SWAP{SYS_renameat2, 1};
  const tool_runner::NthCall SYNC{SYS_fsync, 1};  // of the new image, before the last look
  const Row rows[] = {
      {"appended", Write::APPEND, SWAP, {}},
      {"written over", Write::OVERWRITE, SWAP, {}},
      {"through a map", Write::MAP, SWAP, {}},
      // renamed over it after the last look instead
      {"appended, no swap", Write::APPEND, SYNC, {{SYS_renameat2, EINVAL}}},
  };
  const Bytes bytes = {0x3C, 0x01, 0x00, 0x01};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_file("a.cas", demo_file());
    const ino_t inode = status_of(path("a.cas")).st_ino;
    std::thread writer;
    bool written = false;
    bool waited = false;
    ToolRun result = run(
        {"-q", "-i", "a.cas"},
        {.failing_calls = row.failing,
         .while_stopped =
             [&] {
               writer = std::thread([&] { written = write_into(path("a.cas"), row.how, bytes); });
               waited = writer_waits(inode);
             },
         .stop_at_call = row.held_at});
    if (writer.joinable()) writer.join();
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    // The writer's open waits on the lease, which the run lets go only as it ends: its write may
    // come after the runner has listed the folder, which is listed again once the writer is done.
    result.files = tool_runner::folder_files(folder_);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(written);
    EXPECT_EQ(result.out, "Error: a.cas changed while it was fixed: left as it was\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{{"a.cas", written_into(demo_file(), row.how, bytes)}}));
    fs::remove(path("a.cas"));
  }
}

// A writer whose open breaks the lease after the names were swapped has them swapped back: tried
// again when the first try fails, the image is as it was with the write. When the swap back fails
// twice, the new image stays under the name and the old one, with the write, is kept under the
// temporary name, which the error line gives; it is never said, nor removed, as a leftover.
TEST_F(EndToEnd, AWriteAfterTheSwapWhoseSwapBackFailsIsKept) {
  const Bytes bytes = {0x3C, 0x01, 0x00, 0x01};
  const Bytes written = written_into(demo_file(), Write::APPEND, bytes);
  for (std::size_t failures : {1, 2}) {
    SCOPED_TRACE(failures);
    write_file("a.cas", demo_file());
    const ino_t inode = status_of(path("a.cas")).st_ino;
    std::thread writer;
    bool appended = false;
    bool waited = false;
    ToolRun result = run({"-q", "-i", "a.cas"},
                         {.while_stopped =
                              [&] {
                                writer = std::thread([&] {
                                  appended = write_into(path("a.cas"), Write::APPEND, bytes);
                                });
                                waited = writer_waits(inode);
                              },
                          .stop_at_call = {SYS_renameat2, 1},
                          .failing_after_stop = std::vector<int>(failures, EIO)});
    if (writer.joinable()) writer.join();
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    result.files = tool_runner::folder_files(folder_);  // once the writer is done, as above
    EXPECT_TRUE(waited);
    EXPECT_TRUE(appended);
    EXPECT_EQ(result.status, 1);
    if (failures == 1) {
      EXPECT_EQ(result.out, "Error: a.cas changed while it was fixed: left as it was\n");
      EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"a.cas", written}}));
    } else {
      ASSERT_EQ(result.files.size(), 2u);
      std::string old_name;
      for (const auto& [name, file] : result.files) {
        if (name != "a.cas") old_name = name;
      }
      EXPECT_TRUE(old_name.starts_with(".a.cas.") && old_name.ends_with(".tmp")) << old_name;
      EXPECT_EQ(result.out,
                "Error: a.cas was fixed, but another program wrote to the old image, kept as " +
                    old_name + "\n");
      EXPECT_EQ(result.files,
                (std::map<std::string, Bytes>{{"a.cas", fixed(demo_file())}, {old_name, written}}));
      fs::remove(path(old_name));
    }
    fs::remove(path("a.cas"));
  }
}

// Where no lease can be had (run by a user who does not own the image), its bytes are read again
// just before the rename: an image no one writes to is fixed, and a write held at the sync before
// that look (appended, written over, or
// through a map whose page was written before the run, which changes no time) is seen, and the
// image is left as it was, with it.
TEST_F(EndToEnd, WithoutALeaseAWriteBeforeTheLastLookIsSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set files up for another user";
  const Bytes bytes = {0x3C, 0x01, 0x00, 0x01};
  const Bytes first = {0x55, 0x55};
  fs::permissions(folder_, fs::perms::all);  // nobody may replace root's image
  // Read again in reads of other sizes than the pass's, an image no one writes to is fixed.
  const Bytes big = join({repeat(block(0x01, Bytes(255, 0x41)), 5000), leader(3)});  // 1.3 MB
  write_file("big.cas", big);
  ASSERT_EQ(::chmod(path("big.cas").c_str(), 0666), 0);
  ToolRun untouched = run({"-q", "-i", "big.cas"}, {.as_nobody = true});
  if (untouched.status == tool_runner::SETUP_REFUSED) {
    GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH << " from where it is built";
  }
  EXPECT_EQ(untouched.out, "");
  EXPECT_EQ(untouched.status, 0);
  EXPECT_TRUE(untouched.files == (std::map<std::string, Bytes>{{"big.cas", fixed(big)}}));
  fs::remove(path("big.cas"));
  const std::pair<Write, const char*> writes[] = {
      {Write::APPEND, "appended"}, {Write::OVERWRITE, "written over"}, {Write::MAP, "mapped"}};
  for (const auto& [write, what] : writes) {
    SCOPED_TRACE(what);
    const Write how = write;  // a plain variable, which the lambda below may take
    write_file("a.cas", demo_file());
    ASSERT_EQ(::chmod(path("a.cas").c_str(), 0666), 0);
    // The map's page made dirty before the run: written again, it changes no time on the disk.
    int fd = ::open(path("a.cas").c_str(), O_RDWR | O_CLOEXEC);
    void* map = fd >= 0 && how == Write::MAP
                    ? ::mmap(nullptr, demo_file().size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    EXPECT_TRUE(fd >= 0 && ::close(fd) == 0);
    if (map != MAP_FAILED) std::memcpy(map, first.data(), first.size());
    bool written = false;
    ToolRun result =
        run({"-q", "-i", "a.cas"}, {.as_nobody = true,
                                    .while_stopped =
                                        [&] {
                                          if (map != MAP_FAILED) {
                                            std::memcpy(map, bytes.data(), bytes.size());
                                            written = true;
                                          } else {
                                            written = write_into(path("a.cas"), how, bytes);
                                          }
                                        },
                                    .stop_at_call = {SYS_fsync, 1}});
    EXPECT_TRUE(map == MAP_FAILED || ::munmap(map, demo_file().size()) == 0);
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "the user nobody cannot run " << CASLEADER_PATH
                   << " from where it is built, or no seccomp filter can be set for a run";
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(result.out, "Error: a.cas changed while it was fixed: left as it was\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{{"a.cas", written_into(demo_file(), how, bytes)}}));
    fs::remove(path("a.cas"));
  }
}

// An image mapped writable by another program before the run, its descriptor closed, may be
// written through the map at any time: it is left as it was, and the image beside it is fixed.
TEST_F(EndToEnd, AnImageMappedWritableIsLeftAsItWas) {
  write_file("a.cas", demo_file());
  write_file("b.cas", demo_file());
  int fd = ::open(path("a.cas").c_str(), O_RDWR | O_CLOEXEC);
  void* map = fd >= 0
                  ? ::mmap(nullptr, demo_file().size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  EXPECT_TRUE(fd >= 0 && ::close(fd) == 0);  // the map alone holds it open for writing
  ASSERT_NE(map, MAP_FAILED);
  ToolRun result = run({"-q", "-i", "a.cas", "b.cas"});
  EXPECT_EQ(::munmap(map, demo_file().size()), 0);
  EXPECT_EQ(result.out, "Error: a.cas is open for writing by another program: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
}

}  // namespace
