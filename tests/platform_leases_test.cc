// The platform layer's read leases and name swaps on POSIX: a lease held keeps a writer waiting
// until it is let go, and tells it was broken without a signal that ends the process; it is
// refused while the file is open for writing, and unavailable where the system gives none. Two
// names swap in one step.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/end_to_end.h"

namespace {

namespace fs = std::filesystem;
using platform::Exchanged;
using platform::Lease;

// In a fresh scratch folder, as the end-to-end tests are.
class Leases : public end_to_end::EndToEnd {
 protected:
  void write_text(const std::string& name, const std::string& text) const {
    write_file(name, testing_images::Bytes(text.begin(), text.end()));
  }

  std::string text_of(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // `name` opened for reading through the platform layer.
  platform::File opened(const std::string& name) const {
    platform::File file{};
    EXPECT_TRUE(platform::open_for_reading(path(name).c_str(), file)) << name;
    return file;
  }
};

// A writer that opens the file breaks the lease and waits, its bytes not written, until the lease
// is let go. The break is told by no signal that would end the run, whose handlers are set.
TEST_F(Leases, AWriterBreaksAHeldLeaseAndWaitsForIt) {
  write_text("image.cas", "old");
  platform::File image = opened("image.cas");
  ASSERT_EQ(platform::take_read_lease(image), Lease::HELD);
  EXPECT_FALSE(platform::lease_broken(image));
  platform::Folder folder{};
  ASSERT_TRUE(platform::open_folder(folder_ + "/", folder));
  const std::string never = "no-such-file";
  platform::remove_on_interrupt(0, folder, never);  // the run's signal handlers, as in a fix
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = ::open(path("image.cas").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    _exit(fd >= 0 && ::write(fd, "new", 3) == 3 && ::close(fd) == 0 ? 0 : 1);
  }
  // Waits for the writer's open, however late it comes; the system's own time for a break is
  // far longer.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!platform::lease_broken(image) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(platform::lease_broken(image));
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0);  // still waiting for the lease
  EXPECT_EQ(text_of("image.cas"), "old");
  platform::release_lease(image);
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text_of("image.cas"), "new");
  platform::forget_on_interrupt(0);
  EXPECT_TRUE(platform::close_file(image));
  platform::close_folder(folder);
}

// A lease let go lets a writer through at once, and reads as broken (none is held).
TEST_F(Leases, ALeaseLetGoHoldsNoWriter) {
  write_text("image.cas", "old");
  platform::File image = opened("image.cas");
  ASSERT_EQ(platform::take_read_lease(image), Lease::HELD);
  platform::release_lease(image);
  EXPECT_TRUE(platform::lease_broken(image));
  int fd = ::open(path("image.cas").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(platform::close_file(image));
}

// While anyone has the file open for writing, or mapped writable, a lease is refused as such; once
// they are gone it is held.
TEST_F(Leases, ALeaseIsRefusedWhileTheFileIsOpenForWriting) {
  write_text("image.cas", "old");
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped writable" : "open for writing");
    int writer = ::open(path("image.cas").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    void* map = MAP_FAILED;
    if (mapped) {
      map = ::mmap(nullptr, 3, PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
      ASSERT_NE(map, MAP_FAILED);
      ASSERT_EQ(::close(writer), 0);  // the map alone holds it open for writing
    }
    platform::File image = opened("image.cas");
    EXPECT_EQ(platform::take_read_lease(image), Lease::OPEN_FOR_WRITING);
    EXPECT_TRUE(mapped ? ::munmap(map, 3) == 0 : ::close(writer) == 0);
    EXPECT_EQ(platform::take_read_lease(image), Lease::HELD);
    platform::release_lease(image);
    EXPECT_TRUE(platform::close_file(image));
  }
}

// No lease on what is not a regular file, nor, for a user who does not own the file, on it.
TEST_F(Leases, NoLeaseWhereTheSystemGivesNone) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  platform::File pipe{ends[0]};
  EXPECT_EQ(platform::take_read_lease(pipe), Lease::UNAVAILABLE);
  EXPECT_TRUE(platform::lease_broken(pipe));
  ::close(ends[0]);
  ::close(ends[1]);
  if (::geteuid() != 0) GTEST_SKIP() << "only root can try a file as another user";
  write_text("image.cas", "old");
  ASSERT_EQ(::chmod(path("image.cas").c_str(), 0644), 0);
  fs::permissions(folder_, fs::perms::all);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    constexpr uid_t NOBODY = 65534;
    platform::File image{};
    bool refused = ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0 &&
                   platform::open_for_reading(path("image.cas").c_str(), image) &&
                   platform::take_read_lease(image) == Lease::UNAVAILABLE;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two names swap in one step, each file keeping its inode; a name with no file behind it fails
// the swap and leaves the other as it was.
TEST_F(Leases, TwoNamesSwapInOneStep) {
  write_text("a.cas", "first");
  write_text("b.cas", "second");
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat(path("a.cas").c_str(), &a), 0);
  ASSERT_EQ(::stat(path("b.cas").c_str(), &b), 0);
  platform::Folder folder{};
  ASSERT_TRUE(platform::open_folder(folder_ + "/", folder));
  Exchanged exchanged = platform::exchange_files(folder, "a.cas", "b.cas");
  if (exchanged == Exchanged::UNSUPPORTED) {
    platform::close_folder(folder);
    GTEST_SKIP() << "the temporary folder's file system cannot swap names";
  }
  EXPECT_EQ(exchanged, Exchanged::EXCHANGED);
  EXPECT_EQ(text_of("a.cas"), "second");
  EXPECT_EQ(text_of("b.cas"), "first");
  struct stat now {};
  ASSERT_EQ(::stat(path("a.cas").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, b.st_ino);
  EXPECT_EQ(platform::exchange_files(folder, "a.cas", "missing.cas"), Exchanged::FAILED);
  EXPECT_EQ(text_of("a.cas"), "second");
  EXPECT_FALSE(fs::exists(path("missing.cas")));
  platform::close_folder(folder);
}

}  // namespace
