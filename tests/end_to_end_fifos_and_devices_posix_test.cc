// Files that are not plain files on a disk: a FIFO or a device as the output, FIFOs and devices
// refused in place, and files of /sys and /proc whose size says something other than what they
// hold.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// In place, a FIFO or a device is refused before it is opened: opening a FIFO would wait for a
// writer, and neither can be replaced.
TEST_F(EndToEnd, InPlaceRefusesWhatIsNoRegularFileBeforeOpeningIt) {
  ASSERT_EQ(::mkfifo(path("tape.fifo").c_str(), 0600), 0);  // nobody writes to it
  write_file("good.cas", demo_file());
  fs::create_symlink("gone.cas", path("dangling.cas"));  // reaches no file: none to open
  ToolRun result = run({"-q", "-i", "tape.fifo", "/dev/./null", "dangling.cas", "good.cas"});
  if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  EXPECT_EQ(result.out,
            "Error: tape.fifo is not a regular file: left as it was\n"
            "Error: /dev/./null is not a regular file: left as it was\n"
            "Error: Unable to open file dangling.cas\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{
                {"tape.fifo|", {}}, {"dangling.cas@", {}}, {"good.cas", fixed(demo_file())}}));
}

// A FIFO that gives its first byte alone, and the rest only once the run has taken it, is read as
// any other input: a short read is no end.
TEST_F(EndToEnd, AFifoWhoseFirstChunkIsOneByteIsReadWhole) {
  const Bytes image = demo_file();
  int fifo = held_fifo(path("tape.fifo"), {image[0]});
  std::atomic<bool> ended{false};
  std::thread rest([&] {
    int held = 1;
    while (held > 0 && !ended) {  // until the run has read the first byte
      EXPECT_EQ(::ioctl(fifo, FIONREAD, &held), 0);
      if (held > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(::write(fifo, image.data() + 1, image.size() - 1),
              static_cast<ssize_t>(image.size() - 1));
    ::close(fifo);
  });
  ToolRun result = run({"-q", "tape.fifo", "out.cas"});
  ended = true;
  rest.join();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"tape.fifo|", {}}, {"out.cas", fixed(image)}}));
}

// A FIFO named as the output is written where it stands, as no other file can take its place: it
// stays a FIFO, and its reader gets the image.
TEST_F(EndToEnd, AFifoAsTheOutputStaysAFifoAndGetsTheImage) {
  write_file("a.cas", demo_file());
  const Bytes image = fixed(demo_file());
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  // Opened before the run, so that the tool's open finds a reader; the image fits in the pipe.
  int reader = ::open(path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) GTEST_FAIL() << "out.fifo does not open for reading";
  ToolRun result = run({"-q", "a.cas", "out.fifo"});
  Bytes read_back(image.size() + 1);
  ssize_t count = ::read(reader, read_back.data(), read_back.size());
  ::close(reader);
  read_back.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_back, image);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"out.fifo|", {}}}));
}

// So is a device: the same node afterwards, and the image reaches what it leads to. The nodes are
// the test's own, in its folder, with the numbers of the null device and of /dev/tty (here the
// run's terminal), so that a tool that replaced them would harm nothing of the machine's.
TEST_F(EndToEnd, ADeviceAsTheOutputStaysTheDeviceAndGetsTheImage) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a device node";
  write_file("a.cas", demo_file());
  const Bytes image = fixed(demo_file());
  const std::string image_text(image.begin(), image.end());
  struct Case {
    const char* name;
    dev_t numbers;
    RunSetup setup;
    std::string out;  // what the device gives the test: on the run's terminal, the image
  };
  const Case cases[] = {
      {"null.dev", ::makedev(1, 3), {}, ""},
      {"tty.dev",
       ::makedev(5, 0),
       {.screen = Screen::TERMINAL, .controlling_terminal = true},
       image_text},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::mknod(path(c.name).c_str(), S_IFCHR | 0666, c.numbers), 0) << c.name;
  }
  int null_device = ::open(path("null.dev").c_str(), O_WRONLY | O_CLOEXEC);
  if (null_device < 0) GTEST_SKIP() << "no device opens in " << folder_ << " (mounted nodev?)";
  ::close(null_device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ino_t inode = status_of(path(c.name)).st_ino;
    ToolRun result = run({"-q", "a.cas", c.name}, c.setup);
    EXPECT_EQ(result.out_bytes, c.out);
    EXPECT_EQ(result.status, 0);
    struct stat after = status_of(path(c.name));
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, c.numbers);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(result.files, (std::map<std::string, Bytes>{
                                {"a.cas", demo_file()}, {"null.dev#", {}}, {"tty.dev#", {}}}));
  }
}

// A regular file that ends before the size it had when it was opened (a sysfs file says 4096
// bytes and holds fewer, or none at all) was not read whole: a read error, which leaves an
// existing output as it was.
TEST_F(EndToEnd, AnInputShorterThanItsSizeIsAReadError) {
  std::vector<std::string> shorter = {"/sys/kernel/mm/transparent_hugepage/./enabled"};
  std::error_code error;
  for (const auto& slab : fs::directory_iterator("/sys/kernel/slab", error)) {
    shorter.push_back(slab.path().string() + "/./validate");  // reads as nothing
    break;
  }
  std::size_t tried = 0;
  for (const std::string& input : shorter) {  // each with a dot: no ".CAS"
    SCOPED_TRACE(input);
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
      continue;  // not a regular file of 4096 bytes here
    }
    ++tried;
    ToolRun result = run({"-q", input, "out.cas"});
    EXPECT_EQ(result.out, "Error: Unable to read file " + input + "\n");
    EXPECT_EQ(result.status, 1);
    write_file("old.cas", demo_file());
    ToolRun over_old = run({"-q", input, "old.cas"});
    EXPECT_EQ(over_old.out, "Error: Unable to read file " + input + "\n");
    EXPECT_EQ(over_old.status, 1);
    EXPECT_EQ(over_old.files.at("old.cas"), demo_file());
  }
  if (tried == 0) GTEST_SKIP() << "no sysfs file of 4096 bytes that holds fewer here";
}

// A regular file that gives more than the size it had when it was opened (a procfs file says 0
// bytes) is read to its end all the same.
TEST_F(EndToEnd, AnInputLongerThanItsSizeIsReadToItsEnd) {
  const std::string longer = "/proc/self/./status";  // text without a block
  struct stat info {};
  if (::stat(longer.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    GTEST_SKIP() << longer << " is not a regular file of 0 bytes here";
  }
  ToolRun result = run({"-q", longer, "out.cas"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"out.cas", {}}}));
}

}  // namespace
