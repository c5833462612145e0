// The durable floor of a collection fixed in place: for each image named, reads it and (with
// --from DIR) the new bytes from DIR's file of the same name, so that as many bytes are written
// as casleader writes; writes them into a temporary file beside the image and starts their
// writeback; every 256 images, syncs each file, renames each over its image, then syncs the
// folder once. What any durable replacement in the same groups must at least pay. POSIX only: it
// makes the system calls itself, to be the floor of those casleader makes.
//
//   durable_floor [--from DIR] NAME...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int GROUP = 256;

char buffer[1 << 20];
int files[GROUP];
char temporary[GROUP][4096];

// Reads the file `name` whole into `buffer` (1 MiB at most). Returns the count, or -1.
ssize_t read_whole(const char* name) {
  int in = ::open(name, O_RDONLY | O_CLOEXEC);
  ssize_t got = in < 0 ? -1 : ::read(in, buffer, sizeof buffer);
  if (in >= 0) {
    ::close(in);
  }
  if (got < 0) {
    std::perror(name);
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const char* from = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--from") == 0) {
    from = argv[2];
    first = 3;
  }
  int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int base = first; base < argc; base += GROUP) {
    int count = 0;
    for (int i = base; i < argc && i < base + GROUP; ++i, ++count) {
      ssize_t got = read_whole(argv[i]);
      if (got >= 0 && from != nullptr) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s", from, argv[i]);
        got = read_whole(path);
      }
      if (got < 0) {
        return 1;
      }
      std::snprintf(temporary[count], sizeof temporary[count], "%s.floor.tmp", argv[i]);
      int fd = ::open(temporary[count], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, buffer, static_cast<std::size_t>(got)) != got) {
        std::perror(temporary[count]);
        return 1;
      }
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      files[count] = fd;
    }
    for (int k = 0; k < count; ++k) {
      if (::fsync(files[k]) != 0 || ::close(files[k]) != 0) {
        std::perror("fsync");
        return 1;
      }
    }
    for (int k = 0; k < count; ++k) {
      if (std::rename(temporary[k], argv[base + k]) != 0) {
        std::perror("rename");
        return 1;
      }
    }
    if (::fsync(folder) != 0) {
      std::perror("fsync folder");
      return 1;
    }
  }
  return 0;
}
