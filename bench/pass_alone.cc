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

// One timed run over the image in memory; false if it did not end cleanly.
using Timed = bool (*)(Memory& memory);

bool fix_pass(Memory& memory) {
  cassette::InputBuffer input =
      cassette::make_input({read_memory, &memory}, input_buffer, BUFFER_SIZE);
  cassette::OutputBuffer output = cassette::make_output({drop, nullptr}, image_buffer, BUFFER_SIZE);
  cassette::Report report{cassette::make_output({drop, nullptr}, report_buffer, BUFFER_SIZE), false,
                          false};
  cassette::PassTally tally{};
  return cassette::fix_stream({512, 8}, input, output, report, tally) ==
         cassette::PassResult::WHOLE;
}

// The test pass, which reads and reports the same way and copies nothing.
bool test_pass(Memory& memory) {
  cassette::InputBuffer input =
      cassette::make_input({read_memory, &memory}, input_buffer, BUFFER_SIZE);
  cassette::Report report{cassette::make_output({drop, nullptr}, report_buffer, BUFFER_SIZE), false,
                          false};
  cassette::PassTally tally{};
  return cassette::test_stream(input, report, tally) == cassette::PassResult::WHOLE;
}

// The copies into the input buffer alone, which stand for the reads: the rest is the pass.
bool copies(Memory& memory) {
  while (read_memory(&memory, input_buffer, BUFFER_SIZE) > 0) {
  }
  return true;
}

// Times `runs` runs of `timed` over `image` and prints them under `label`.
void time_runs(const char* label, Timed timed, const std::vector<std::uint8_t>& image, long runs) {
  std::vector<double> seconds;
  for (long run = 0; run < runs; ++run) {
    Memory memory{image.data(), image.size(), 0};
    auto start = std::chrono::steady_clock::now();
    bool clean = timed(memory);
    auto end = std::chrono::steady_clock::now();
    if (!clean) {
      std::fprintf(stderr, "pass_alone: %s: the run did not end cleanly\n", label);
      std::exit(EXIT_FAILURE);
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  print_times(label, seconds, image.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pass_alone IMAGE [RUNS]\n");
    return EXIT_FAILURE;
  }
  std::vector<std::uint8_t> image = load(argv[1]);
  long runs = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 9L;

  time_runs("pass alone", fix_pass, image, runs);
  time_runs("test pass alone", test_pass, image, runs);
  time_runs("copies into the input buffer alone", copies, image, runs);
  return EXIT_SUCCESS;
}
