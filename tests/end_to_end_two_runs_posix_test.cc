// Another program at the same files while the tool runs: two runs writing one output, and an
// image changed, replaced or removed while its new image waits.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// Two runs writing one output: the one that ends last wins, and the output is its whole image.
// The quick run starts once the slow one has read a block, and so holds its input and its
// temporary file; the slow one's input is closed only then, never before the run has opened it.
TEST_F(EndToEnd, TwoRunsWritingOneOutputLeaveOneWholeImage) {
  Bytes slow_image = block(0x01, {0x41});
  write_file("quick.cas", demo_file());
  int fifo = held_fifo(path("slow.fifo"), slow_image);
  std::mutex mutex;
  std::condition_variable changed;
  bool slow_started = false;
  bool slow_ended = false;
  ToolRun slow;
  std::thread slow_run([&] {
    slow = run({"slow.fifo", "out.cas"},
               {.screen = Screen::TERMINAL, .on_output = [&](const std::string& out) {
                  if (out.find("Block 001") == std::string::npos) return;
                  std::lock_guard<std::mutex> lock(mutex);
                  slow_started = true;
                  changed.notify_all();
                }});
    std::lock_guard<std::mutex> lock(mutex);
    slow_ended = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);  // the slow run's deadline bounds the wait
    changed.wait(lock, [&] { return slow_started || slow_ended; });
  }
  EXPECT_TRUE(slow_started);
  ToolRun quick = run({"quick.cas", "out.cas"});
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(quick.files.at("out.cas"), fixed(demo_file()));
  ::close(fifo);
  slow_run.join();
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.files,
            (std::map<std::string, Bytes>{
                {"quick.cas", demo_file()}, {"slow.fifo|", {}}, {"out.cas", fixed(slow_image)}}));
}

// An image another program writes to, replaces or removes while its new image waits in its group
// keeps what that program left: the rename would lose it. The run is stopped as the next, much
// larger image is fixed, with another after it, so the group is not committed yet; those two are
// still replaced. A writer's open waits on the tool's lease: the run goes on once it does, and
// the writer writes once the group is committed and the lease let go.
TEST_F(EndToEnd, AnImageChangedWhileItWaitsIsLeftAsTheOtherProgramLeftIt) {
  const Bytes big = repeat(block(0x01, Bytes(255, 0x41)), 24000);  // 6 MB
  const Bytes other = join({leader(3), block(0x01, {0x43})});
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;  // done to a.cas, by its path
    std::optional<Bytes> left;                       // a.cas afterwards, if it is there
  };
  const Case cases[] = {
      {"a block appended",
       [&](const std::string& name) {
         std::ofstream(name, std::ios::binary | std::ios::app)
             .write(reinterpret_cast<const char*>(other.data()),
                    static_cast<std::streamsize>(other.size()));
       },
       join({demo_file(), other})},
      {"a byte written over, the size kept",
       [](const std::string& name) {
         int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(::pwrite(fd, "\x55", 1, 0), 1);
         ::close(fd);
       },
       [] {
         Bytes written = demo_file();
         written[0] = 0x55;
         return written;
       }()},
      {"replaced by another file",
       [&](const std::string& name) {
         std::ofstream(name + ".new", std::ios::binary)
             .write(reinterpret_cast<const char*>(other.data()),
                    static_cast<std::streamsize>(other.size()));
         EXPECT_EQ(::rename((name + ".new").c_str(), name.c_str()), 0);
       },
       other},
      {"removed", [](const std::string& name) { EXPECT_EQ(::unlink(name.c_str()), 0); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.cas", demo_file());
    write_file("b.cas", big);
    write_file("c.cas", big);
    const ino_t inode = status_of(path("a.cas")).st_ino;
    std::atomic<bool> changed{false};
    std::thread changer;
    ToolRun result = run({"-q", "-i", "--leader=4", "--gap=2", "a.cas", "b.cas", "c.cas"},
                         {.stop_when_made = ".b.cas.", .while_stopped = [&] {
                            changer = std::thread([&] {
                              c.change(path("a.cas"));
                              changed = true;
                            });
                            for (int waited = 0;
                                 !changed && !lease_breaking(inode) && waited < 30000; ++waited) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }
                          }});
    changer.join();
    EXPECT_EQ(result.out, "Error: a.cas changed while it was fixed: left as it was\n");
    EXPECT_EQ(result.status, 1);
    std::map<std::string, Bytes> after{{"b.cas", fixed(big, 4, 2)}, {"c.cas", fixed(big, 4, 2)}};
    result.files.erase("a.cas");         // read again below, once the writer is done
    EXPECT_TRUE(result.files == after);  // no temporary file left either
    EXPECT_EQ(fs::exists(file_path("a.cas")), c.left.has_value());
    if (c.left) {
      std::ifstream file(path("a.cas"), std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), *c.left);
    }
    fs::remove(file_path("a.cas"));
  }
}

// An image that has no name left when it is opened (replaced or removed since, here reached
// through a descriptor of the test's, a dot in the path so that no ".CAS" is added) is said to
// have changed, not to have other hard links.
TEST_F(EndToEnd, AnImageWithNoNameLeftHasChanged) {
  write_file("a.cas", demo_file());
  int held = ::open(path("a.cas").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(held, 0);
  EXPECT_EQ(::unlink(path("a.cas").c_str()), 0);
  const std::string name = "/proc/./" + std::to_string(::getpid()) + "/fd/" + std::to_string(held);
  ToolRun result = run({"-q", "-i", name});
  ::close(held);
  EXPECT_EQ(result.out, "Error: " + name + " changed while it was fixed: left as it was\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.files.empty());
}

}  // namespace
