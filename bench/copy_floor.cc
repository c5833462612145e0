// The floor under casleader's wall time: reads an image 1 MiB at a time and writes each piece
// out, then writes leader bytes until the output holds SIZE bytes, the size of casleader's
// output for that image. That is every read and write casleader makes, and no work between
// them: what is left of casleader's time above this is the pass itself.
//
//   copy_floor IMAGE OUT SIZE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cassette/format.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t BUFFER_SIZE = 1u << 20;

std::uint8_t buffer[BUFFER_SIZE];

[[noreturn]] void die(const char* what, const char* name) {
  std::fprintf(stderr, "copy_floor: %s %s\n", what, name);
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: copy_floor IMAGE OUT SIZE\n");
    return EXIT_FAILURE;
  }
  std::size_t size = std::strtoull(argv[3], nullptr, 10);
  platform::File in{};
  if (!platform::open_for_reading(argv[1], in)) {
    die("cannot open", argv[1]);
  }
  // A new file, as casleader's temporary file is (bench/run removes the output before each run):
  // its one rename at the end is all casleader does besides.
  platform::File out{};
  if (!platform::open_for_writing(argv[2], out)) {
    die("cannot open", argv[2]);
  }
  std::size_t written = 0;
  for (;;) {
    std::ptrdiff_t count = platform::read_file(in, buffer, BUFFER_SIZE);
    if (count < 0) {
      die("cannot read", argv[1]);
    }
    if (count == 0) {
      break;
    }
    if (!platform::write_file(out, buffer, static_cast<std::size_t>(count))) {
      die("cannot write", argv[2]);
    }
    written += static_cast<std::size_t>(count);
  }
  std::memset(buffer, cassette::LEADER_BYTE, BUFFER_SIZE);
  while (written < size) {
    std::size_t chunk = std::min(BUFFER_SIZE, size - written);
    if (!platform::write_file(out, buffer, chunk)) {
      die("cannot write", argv[2]);
    }
    written += chunk;
  }
  if (!platform::close_file(out)) {
    die("cannot write", argv[2]);
  }
  platform::close_file(in);
  return EXIT_SUCCESS;
}
