// The pass alone, without the kernel: an image held in memory is fed to fix_stream through the
// same 1 MiB buffers casleader uses, and the image and report it writes are dropped. This is the
// part of casleader's time that its own code decides; bench/run prints it next to the wall
// times, which are mostly the kernel's reads and writes.
//
//   pass_alone IMAGE [RUNS]   prints the fastest and the median run, in ms and in GB/s of input,
//                             of the pass, of the test pass, and of the copies into its input
//                             buffer alone
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"

namespace {

constexpr std::size_t BUFFER_SIZE = 1u << 20;

std::uint8_t input_buffer[BUFFER_SIZE];
std::uint8_t image_buffer[BUFFER_SIZE];
std::uint8_t report_buffer[BUFFER_SIZE];

struct Memory {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t position;
};

// Copies into the pass's buffer as a read() would.
std::ptrdiff_t read_memory(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& memory = *static_cast<Memory*>(context);
  std::size_t count = std::min(capacity, memory.size - memory.position);
  if (count > 0) {
    std::memcpy(buffer, memory.bytes + memory.position, count);
  }
  memory.position += count;
  return static_cast<std::ptrdiff_t>(count);
}

bool drop(void* /*context*/, const std::uint8_t* /*data*/, std::size_t /*size*/) { return true; }

std::vector<std::uint8_t> load(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "pass_alone: cannot open %s\n", name);
    std::exit(EXIT_FAILURE);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "pass_alone: cannot read %s\n", name);
    std::exit(EXIT_FAILURE);
  }
  return bytes;
}

void print_times(const char* label, std::vector<double>& seconds, std::size_t size) {
  std::sort(seconds.begin(), seconds.end());
  double fastest = seconds.front();
  double median = seconds[seconds.size() / 2];
  auto bytes = static_cast<double>(size);
  std::printf("  %s, %zu runs: fastest %.1f ms (%.2f GB/s), median %.1f ms (%.2f GB/s)\n", label,
              seconds.size(), fastest * 1e3, bytes / fastest / 1e9, median * 1e3,
              bytes / median / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pass_alone IMAGE [RUNS]\n");
    return EXIT_FAILURE;
  }
  std::vector<std::uint8_t> image = load(argv[1]);
  long runs = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 9L;

  std::vector<double> seconds;
  for (long run = 0; run < runs; ++run) {
    Memory memory{image.data(), image.size(), 0};
    cassette::InputBuffer input =
        cassette::make_input({read_memory, &memory}, input_buffer, BUFFER_SIZE);
    cassette::OutputBuffer output =
        cassette::make_output({drop, nullptr}, image_buffer, BUFFER_SIZE);
    cassette::Report report{cassette::make_output({drop, nullptr}, report_buffer, BUFFER_SIZE),
                            false, false};
    cassette::FixJob job{512, 8};
    cassette::PassTally tally{};
    auto start = std::chrono::steady_clock::now();
    cassette::PassResult result = cassette::fix_stream(job, input, output, report, tally);
    auto end = std::chrono::steady_clock::now();
    if (result != cassette::PassResult::WHOLE) {
      std::fprintf(stderr, "pass_alone: the pass did not end cleanly\n");
      return EXIT_FAILURE;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  // The test pass, which reads and reports the same way and copies nothing.
  std::vector<double> check_seconds;
  for (long run = 0; run < runs; ++run) {
    Memory memory{image.data(), image.size(), 0};
    cassette::InputBuffer input =
        cassette::make_input({read_memory, &memory}, input_buffer, BUFFER_SIZE);
    cassette::Report report{cassette::make_output({drop, nullptr}, report_buffer, BUFFER_SIZE),
                            false, false};
    cassette::PassTally tally{};
    auto start = std::chrono::steady_clock::now();
    cassette::PassResult result = cassette::test_stream(input, report, tally);
    auto end = std::chrono::steady_clock::now();
    if (result != cassette::PassResult::WHOLE) {
      std::fprintf(stderr, "pass_alone: the test pass did not end cleanly\n");
      return EXIT_FAILURE;
    }
    check_seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  // The copies into the input buffer alone, which stand for the reads: the rest is the pass.
  std::vector<double> copy_seconds;
  for (long run = 0; run < runs; ++run) {
    Memory memory{image.data(), image.size(), 0};
    auto start = std::chrono::steady_clock::now();
    while (read_memory(&memory, input_buffer, BUFFER_SIZE) > 0) {
    }
    auto end = std::chrono::steady_clock::now();
    copy_seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  print_times("pass alone", seconds, image.size());
  print_times("test pass alone", check_seconds, image.size());
  print_times("copies into the input buffer alone", copy_seconds, image.size());
  return EXIT_SUCCESS;
}
