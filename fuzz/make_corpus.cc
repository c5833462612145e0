// Writes the seed corpus of the fuzz target into the folder named on the command line: the test
// suite's demo file, its blocks one by one, cuts of it, name blocks of every short length, a
// block with a bad checksum, noise and the empty input, each behind a header (see fuzz_input.h)
// that picks counts, buffer sizes, sink limits and a failing read.
//   make_corpus FOLDER
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "harness/image_builder.h"

namespace {

using fuzz_input::LINE_MODE;
using fuzz_input::WHOLE_BUFFER_READS;
using testing_images::Bytes;

struct Settings {
  std::int16_t leader_size;
  std::int16_t block_gap;
  std::uint8_t input_buffer;
  std::uint8_t image_buffer;
  std::uint8_t report_buffer;
  std::uint8_t source;  // chunk size and flags, as in header byte 7
  std::uint16_t image_limit_code;
  std::uint16_t report_limit_code;
  std::uint16_t read_failure_code;
};

// Tiny buffers and reads, counts of the usual size, sinks limited at a varying point.
constexpr Settings TINY{4, 2, 0, 0, 0, 0, 0x0123, 0x0456, 0x0089};
// Larger buffers, whole-buffer reads, the tool's default counts.
constexpr Settings DEFAULTS{512, 8, 63, 31, 47, WHOLE_BUFFER_READS, 0xFFFF, 0xFFFF, 0xFFFF};
// Odd sizes, line mode, no extra runs.
constexpr Settings ZERO{0, 0, 6, 2, 12, LINE_MODE | 2, 7, 100, 20};
// Negative counts write nothing either.
constexpr Settings NEGATIVE{-1, -32768, 12, 6, 2, 4, 0x8000, 33, 0x0400};
// The largest counts.
constexpr Settings LARGEST{32767, 32767, 63, 63, 63, WHOLE_BUFFER_READS, 0x4321, 0, 1};

const Settings ALL_SETTINGS[] = {TINY, DEFAULTS, ZERO, NEGATIVE, LARGEST};

void put_code(Bytes& out, std::uint16_t code) {
  out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  out.push_back(static_cast<std::uint8_t>(code >> 8));
}

Bytes with_header(const Settings& s, const Bytes& image) {
  Bytes out;
  put_code(out, fuzz_input::encode_count(s.leader_size));
  put_code(out, fuzz_input::encode_count(s.block_gap));
  out.push_back(s.input_buffer);
  out.push_back(s.image_buffer);
  out.push_back(s.report_buffer);
  out.push_back(s.source);
  put_code(out, s.image_limit_code);
  put_code(out, s.report_limit_code);
  put_code(out, s.read_failure_code);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// Where each block of a well-formed image starts and ends, found the way a reader finds them.
struct Span {
  std::size_t begin;
  std::size_t end;
};

std::vector<Span> block_spans(const Bytes& image) {
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < image.size()) {
    if (image[i] != cassette::SYNC_BYTE) {
      ++i;
      continue;
    }
    std::size_t end = i + cassette::BLOCK_OVERHEAD + image[i + cassette::LENGTH_AT];
    spans.push_back({i, end});
    i = end;
  }
  return spans;
}

bool write_seed(const std::string& folder, int& number, const char* what, const Bytes& bytes) {
  char name[96];
  std::snprintf(name, sizeof name, "/seed-%03d-%s", number++, what);
  std::string path = folder + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s FOLDER\n", argc > 0 ? argv[0] : "make_corpus");
    return EXIT_FAILURE;
  }
  using namespace testing_images;
  const std::string folder = argv[1];
  const Bytes demo = demo_file();
  const Bytes name = block(cassette::NAME_BLOCK_TYPE, name_data("GAME", 0, 0x1234, 0x5678, 1, 1));
  const Bytes name_fields = name_data("LONGNAME", 1, 0xFFFF, 0x0001, 0xFF, 0x00);

  int number = 0;
  bool ok = write_seed(folder, number, "empty", {});
  ok = write_seed(folder, number, "header-only", with_header(TINY, {})) && ok;
  for (const Settings& settings : ALL_SETTINGS) {
    ok = write_seed(folder, number, "demo", with_header(settings, demo)) && ok;
  }

  // The demo's blocks one by one, and cut at the edges of each field of each block.
  const std::vector<Span> spans = block_spans(demo);
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Settings& settings = ALL_SETTINGS[k % std::size(ALL_SETTINGS)];
    Bytes alone(demo.begin() + static_cast<std::ptrdiff_t>(spans[k].begin),
                demo.begin() + static_cast<std::ptrdiff_t>(spans[k].end));
    ok = write_seed(folder, number, "block", with_header(settings, alone)) && ok;
    for (std::size_t into : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      ok = write_seed(folder, number, "cut", with_header(TINY, cut(demo, spans[k].begin + into))) &&
           ok;
    }
    ok = write_seed(folder, number, "cut", with_header(ZERO, cut(demo, spans[k].end - 1))) && ok;
  }

  ok = write_seed(folder, number, "name-block", with_header(TINY, name)) && ok;
  ok = write_seed(folder, number, "name-block-line-mode", with_header(ZERO, name)) && ok;
  // Name blocks that end inside their fields: after the name, the type, the flags, an address.
  for (std::size_t length : {0, 3, 8, 9, 10, 11, 12, 14, 15}) {
    Bytes data(name_fields.begin(), name_fields.begin() + static_cast<std::ptrdiff_t>(length));
    ok = write_seed(folder, number, "short-name-block",
                    with_header(TINY, block(cassette::NAME_BLOCK_TYPE, data))) &&
         ok;
  }
  ok = write_seed(folder, number, "bad-checksum",
                  with_header(TINY, join({leader(3), block_with_checksum(0x01, {1, 2, 3}, 0x00),
                                          block(0x01, {4, 5})}))) &&
       ok;
  ok = write_seed(folder, number, "noise-only",
                  with_header(TINY, {0x00, 0x55, 0xAA, 0xFF, 0x3B, 0x3D, 0x55})) &&
       ok;
  ok =
      write_seed(folder, number, "sync-at-end", with_header(NEGATIVE, join({leader(5), {0x3C}}))) &&
      ok;
  ok = write_seed(folder, number, "syncs-only", with_header(TINY, run(cassette::SYNC_BYTE, 9))) &&
       ok;
  ok =
      write_seed(folder, number, "many-small-blocks",
                 with_header(DEFAULTS, join({name, block(0x01, {}), block(0x01, {0x3C}),
                                             block(0xFF, {}), name, block(0x02, {0x55, 0x3C})}))) &&
      ok;
  if (!ok) {
    std::fprintf(stderr, "make_corpus: cannot write the seeds into %s\n", folder.c_str());
    return EXIT_FAILURE;
  }
  std::printf("make_corpus: %d seeds in %s\n", number, folder.c_str());
  return EXIT_SUCCESS;
}
