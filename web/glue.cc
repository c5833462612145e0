// The calls the page's worker makes into the pass: the fix in place or the test of one image, read
// from the worker's File and written to its Blob through the fixed buffers below. The worker sets
// `Module.casleader` to the functions that read the File, take the new image and take the report.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cassette/byte_stream.h"
#include "cassette/fix_pass.h"
#include "cassette/report.h"

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
constexpr std::size_t REPORT_SIZE = std::size_t{64} << 10;
constexpr std::size_t NAME_SIZE = 4096;

std::uint8_t input_buffer[BUFFER_SIZE];
std::uint8_t image_buffer[BUFFER_SIZE];
std::uint8_t old_buffer[BUFFER_SIZE];
std::uint8_t report_buffer[REPORT_SIZE];
char name_buffer[NAME_SIZE];

}  // namespace

// The bodies below are JavaScript, which clang-format would take for C++.
// clang-format off

// Up to `capacity` bytes of the image from where the last read ended into `buffer`: the count, 0
// at its end, -1 when the File cannot be read.
EM_JS(int, read_image, (std::uint8_t* buffer, std::size_t capacity), {
  const bytes = Module.casleader.read(capacity);
  if (!bytes) return -1;
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// Up to `capacity` bytes of the image at `offset` into `buffer`, as read_image counts them.
EM_JS(int, read_image_at, (double offset, std::uint8_t* buffer, std::size_t capacity), {
  const bytes = Module.casleader.readAt(offset, capacity);
  if (!bytes) return -1;
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// Hands `size` bytes of the new image to the worker: 1 when it kept them, 0 when it could not.
EM_JS(int, take_image, (const std::uint8_t* data, std::size_t size), {
  return Module.casleader.image(HEAPU8.slice(data, data + size)) ? 1 : 0;
});

// Hands `size` bytes of the report (UTF-8 text) to the worker, as take_image does.
EM_JS(int, take_report, (const std::uint8_t* data, std::size_t size), {
  return Module.casleader.report(HEAPU8.slice(data, data + size)) ? 1 : 0;
});

// The image's name as UTF-8 into `buffer`: its size in bytes, at most `capacity`.
EM_JS(int, take_name, (char* buffer, std::size_t capacity), {
  const bytes = new TextEncoder().encode(Module.casleader.name).subarray(0, capacity);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// clang-format on

namespace {

// The image is read from the worker's File and compared with the new image as it is made.
struct WebImage {
  std::uint64_t size;   // of the File
  std::uint64_t taken;  // bytes of the new image so far
  bool differs;         // the new image differs from the old one somewhere in what it took
  bool unreadable;      // reading the old image back failed
};

std::ptrdiff_t read_source(void* /*context*/, std::uint8_t* buffer, std::size_t capacity) {
  return read_image(buffer, capacity);
}

// Whether the old image holds the `size` bytes of `data` where the new image has come to.
bool old_image_holds(WebImage& image, const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    std::size_t chunk = size - done < BUFFER_SIZE ? size - done : BUFFER_SIZE;
    int count = read_image_at(static_cast<double>(image.taken + done), old_buffer, chunk);
    if (count < 0) {
      image.unreadable = true;
    }
    if (count <= 0 || std::memcmp(old_buffer, data + done, static_cast<std::size_t>(count)) != 0) {
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool write_image(void* context, const std::uint8_t* data, std::size_t size) {
  auto& image = *static_cast<WebImage*>(context);
  if (!image.differs && !old_image_holds(image, data, size)) {
    image.differs = true;
  }
  image.taken += size;
  return take_image(data, size) != 0;
}

bool write_report(void* /*context*/, const std::uint8_t* data, std::size_t size) {
  return take_report(data, size) != 0;
}

// How an image came out, as the worker tells the page.
enum WebOutcome : int { FIXED = 0, UNCHANGED = 1, LEFT = 2, PASSED = 3, FAILED = 4 };

cassette::Report make_report() {
  return {cassette::make_output(cassette::ByteSink{write_report, nullptr}, report_buffer,
                                sizeof report_buffer),
          false, true};
}

// TEMPORARY, until the library writes an image's closing line: the same lines the tool ends an
// image with, for the outcomes the page can meet. Replaced whole by the library's call.
void put_text(cassette::Report& report, const char* text) {
  cassette::put_bytes(report.out, text, std::strlen(text));
}

void put_counts(cassette::Report& report, const cassette::PassTally& tally) {
  char counts[96];
  std::snprintf(counts, sizeof counts, ": %llu %s, %llu %s",
                static_cast<unsigned long long>(tally.blocks),
                tally.blocks == 1 ? "block" : "blocks",
                static_cast<unsigned long long>(tally.failed_checksums),
                tally.failed_checksums == 1 ? "failing checksum" : "failing checksums");
  put_text(report, counts);
}

void put_closing(cassette::Report& report, const char* before, const char* name,
                 std::size_t name_size, const char* after, const cassette::PassTally* tally) {
  put_text(report, before);
  cassette::put_name(report, name, name_size);
  if (tally != nullptr) {
    put_counts(report, *tally);
  }
  put_text(report, after);
}

const char* reason_of(cassette::Verdict verdict) {
  switch (verdict) {
    case cassette::Verdict::PREMATURE_END: return ", premature EOF on data block\n";
    case cassette::Verdict::NO_BLOCK: return ", no block\n";
    case cassette::Verdict::NAME_BLOCK_INSIDE_A_FILE:
      return ", name block after a block that is not an end block\n";
    case cassette::Verdict::NO_END_BLOCK: return ", last block is not an end block\n";
    case cassette::Verdict::FAILING_CHECKSUMS:
    case cassette::Verdict::PASSED: break;
  }
  return "\n";
}
// END OF TEMPORARY

// Flushes the report; a report the worker could not keep fails the image.
int finish_report(cassette::Report& report, int outcome) {
  return cassette::flush(report.out) ? outcome : FAILED;
}

}  // namespace

extern "C" {

// Fixes the image the worker holds (`size` bytes) where it stands, with runs of `leader_size` and
// `block_gap` bytes as the command line counts them; the report has the in-place lines and the
// closing line. Returns a WebOutcome; the new image is worth keeping when FIXED or UNCHANGED.
EMSCRIPTEN_KEEPALIVE int casleader_fix(double size, int leader_size, int block_gap) {
  std::size_t name_size = static_cast<std::size_t>(take_name(name_buffer, sizeof name_buffer - 1));
  name_buffer[name_size] = '\0';
  cassette::FixJob job = cassette::job_of_counts(static_cast<std::int16_t>(leader_size),
                                                 static_cast<std::int16_t>(block_gap));
  cassette::Report report = make_report();
  cassette::report_fixing_in_place(report, name_buffer, job.leader_bytes, job.gap_bytes);
  WebImage image{static_cast<std::uint64_t>(size), 0, false, false};
  cassette::InputBuffer in = cassette::make_input(cassette::ByteSource{read_source, nullptr},
                                                  input_buffer, sizeof input_buffer);
  cassette::OutputBuffer out = cassette::make_output(cassette::ByteSink{write_image, &image},
                                                     image_buffer, sizeof image_buffer);
  cassette::PassTally tally{};
  cassette::PassResult result = cassette::fix_stream(job, in, out, report, tally);
  using cassette::PassResult;
  if (result == PassResult::READ_ERROR || image.unreadable) {
    put_closing(report, "Error: Unable to read file ", name_buffer, name_size, "\n", nullptr);
    return finish_report(report, FAILED);
  }
  if (result == PassResult::WRITE_ERROR) {
    put_closing(report, "Error: Unable to write file ", name_buffer, name_size, "\n", nullptr);
    return finish_report(report, FAILED);
  }
  if (result == PassResult::PREMATURE_END) {
    put_closing(report, "Error: ", name_buffer, name_size, " ends inside a block: left as it was\n",
                nullptr);
    return finish_report(report, LEFT);
  }
  if (tally.blocks == 0) {
    put_closing(report, "Error: ", name_buffer, name_size, " holds no block: left as it was\n",
                nullptr);
    return finish_report(report, LEFT);
  }
  bool unchanged = !image.differs && image.taken == image.size;
  put_closing(report, unchanged ? "Unchanged " : "Fixed ", name_buffer, name_size, "\n", &tally);
  return finish_report(report, unchanged ? UNCHANGED : FIXED);
}

// Tests the image the worker holds: the report has the "Testing" line, the block lines and the
// closing line. Returns PASSED or FAILED.
EMSCRIPTEN_KEEPALIVE int casleader_test() {
  std::size_t name_size = static_cast<std::size_t>(take_name(name_buffer, sizeof name_buffer - 1));
  name_buffer[name_size] = '\0';
  cassette::Report report = make_report();
  cassette::report_testing(report, name_buffer);
  cassette::InputBuffer in = cassette::make_input(cassette::ByteSource{read_source, nullptr},
                                                  input_buffer, sizeof input_buffer);
  cassette::PassTally tally{};
  cassette::PassResult result = cassette::test_stream(in, report, tally);
  if (result == cassette::PassResult::READ_ERROR) {
    put_closing(report, "Error: Unable to read file ", name_buffer, name_size, "\n", nullptr);
    return finish_report(report, FAILED);
  }
  cassette::Verdict verdict = cassette::test_verdict(result, tally);
  if (verdict != cassette::Verdict::PASSED) {
    put_closing(report, "Error: ", name_buffer, name_size, reason_of(verdict), &tally);
    return finish_report(report, FAILED);
  }
  put_closing(report, "Passed ", name_buffer, name_size, "\n", &tally);
  return finish_report(report, PASSED);
}

}  // extern "C"
