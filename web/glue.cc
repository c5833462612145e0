// The calls the page's worker makes into the pass: the fix in place or the test of one image, read
// from the worker's File and written to its Blob through the fixed buffers below. The worker sets
// `Module.casleader` to the functions that read the File and take the new image, the report and the
// JSON objects. What they are handed is a view of the module's memory, good only during the call:
// what they keep, they copy.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/closing.h"
#include "cassette/fix_pass.h"
#include "cassette/in_place_pass.h"
#include "cassette/report.h"

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
constexpr std::size_t REPORT_SIZE = std::size_t{64} << 10;
constexpr std::size_t NAME_SIZE = 4096;

std::uint8_t input_buffer[BUFFER_SIZE];
std::uint8_t image_buffer[BUFFER_SIZE];
std::uint8_t old_buffer[BUFFER_SIZE];
std::uint8_t report_buffer[REPORT_SIZE];
std::uint8_t objects_buffer[REPORT_SIZE];
char name_buffer[NAME_SIZE];

}  // namespace

// The bodies below are JavaScript, which clang-format would take for C++.
// clang-format off

// Up to `capacity` bytes of the image from where the last read ended into `buffer`: the count, 0
// at its end, -1 when the File cannot be read. Where the worker reads the File ahead of the pass,
// the bytes may still be on their way: then the count is a promise, and the pass waits for it.
EM_JS(int, read_image, (std::uint8_t* buffer, std::size_t capacity), {
  const put = (bytes) => {
    if (!bytes) return -1;
    HEAPU8.set(bytes, buffer);
    return bytes.length;
  };
  const bytes = Module.casleader.read(capacity);
  return bytes instanceof Promise ? bytes.then(put) : put(bytes);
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
  return Module.casleader.image(HEAPU8.subarray(data, data + size)) ? 1 : 0;
});

// Hands `size` bytes of the report (UTF-8 text) holding `line_ends` line ends to the worker, as
// take_image does; `closing` is 1 for the bytes of the closing line, the report's last.
EM_JS(int, take_report, (const std::uint8_t* data, std::size_t size, std::size_t line_ends,
                         int closing), {
  return Module.casleader.report(HEAPU8.subarray(data, data + size), line_ends, closing !== 0)
      ? 1 : 0;
});

// Hands `size` bytes of the JSON objects, one a line, to the worker, as take_image does.
EM_JS(int, take_objects, (const std::uint8_t* data, std::size_t size), {
  return Module.casleader.objects(HEAPU8.subarray(data, data + size)) ? 1 : 0;
});

// The image's name as UTF-8 into `buffer`: its size in bytes, at most `capacity`.
EM_JS(int, take_name, (char* buffer, std::size_t capacity), {
  const bytes = new TextEncoder().encode(Module.casleader.name).subarray(0, capacity);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// clang-format on

namespace {

// The pass's byte source: the worker's File, from where the last read ended.
std::ptrdiff_t read_source(void* /*context*/, std::uint8_t* buffer, std::size_t capacity) {
  return read_image(buffer, capacity);
}

// The old image's source for the comparison: the worker's File at `offset`, read into old_buffer.
std::ptrdiff_t read_old(void* /*context*/, std::uint64_t offset, std::size_t size,
                        const std::uint8_t*& bytes) {
  bytes = old_buffer;
  return read_image_at(static_cast<double>(offset), old_buffer,
                       size < BUFFER_SIZE ? size : BUFFER_SIZE);
}

// The sink of the new image (`context` its InPlaceComparison): each part goes to the worker,
// compared first with the old image.
bool write_image(void* context, const std::uint8_t* data, std::size_t size) {
  auto& compared = *static_cast<cassette::InPlaceComparison*>(context);
  cassette::old_image_holds(compared, data, size);
  cassette::take_new_bytes(compared, size);
  return take_image(data, size) != 0;
}

// The line ends in `size` bytes at `data`: counted here, where the loop runs as vector code,
// for the worker, which finds any line of a report from the counts.
std::size_t count_line_ends(const std::uint8_t* data, std::size_t size) {
  std::uint32_t count = 0;
  for (std::size_t at = 0; at < size; ++at) {
    count += data[at] == '\n' ? 1U : 0U;
  }
  return count;
}

// The sinks of the report's text lines (`context` a bool, set for the closing line) and of its
// JSON objects: to the worker.
bool write_report(void* context, const std::uint8_t* data, std::size_t size) {
  int closing = *static_cast<const bool*>(context) ? 1 : 0;
  return take_report(data, size, count_line_ends(data, size), closing) != 0;
}

bool write_objects(void* /*context*/, const std::uint8_t* data, std::size_t size) {
  return take_objects(data, size) != 0;
}

// The report of one image: its text lines into report_buffer, its JSON objects (a block object
// for each block, then the closing object) into objects_buffer; `closing` is set once the lines
// before the closing line are handed over.
struct WebReport {
  cassette::OutputBuffer objects;
  cassette::Report report;
  bool closing;
};

// Sets `web` up for a new image: both faces, names shown as on a terminal, flushed when full; the
// JSON face with the objects of the first `block_objects` blocks (the rows the page shows) and of
// every block whose checksum fails.
void start_report(WebReport& web, double block_objects) {
  web.objects = cassette::make_output(cassette::ByteSink{write_objects, nullptr}, objects_buffer,
                                      sizeof objects_buffer);
  web.closing = false;
  web.report.out = cassette::make_output(cassette::ByteSink{write_report, &web.closing},
                                         report_buffer, sizeof report_buffer);
  web.report.line_at_a_time = false;
  web.report.names_shown = true;
  web.report.objects = &web.objects;
  web.report.block_objects = static_cast<std::uint64_t>(block_objects);
  web.report.failing_objects = true;  // the page lists every failing block, however late
  web.report.counts_skipped = true;   // for its warning on a file that is mostly no blocks
}

// Closes the report of an image with its closing line, handed over on its own so that the page
// can show it first, and its closing object, and flushes both.
void finish_report(WebReport& web, const cassette::ImageEnd& end) {
  cassette::ClosingLine line{};
  cassette::closing_line(end, line);
  cassette::flush(web.report.out);
  web.closing = true;
  cassette::put_closing_line(web.report, line);
  cassette::put_closing_object(web.objects, end);
  cassette::flush(web.report.out);
  cassette::flush(web.objects);
}

// The name the worker gives, as a NUL-ended string in name_buffer.
void take_image_name() {
  std::size_t size = static_cast<std::size_t>(take_name(name_buffer, sizeof name_buffer - 1));
  name_buffer[size] = '\0';
}

}  // namespace

extern "C" {

// Fixes the image the worker holds (`size` bytes) with the command line's counts: the in-place
// report lines, the first `block_objects` block objects, and the closing object, whose outcome
// says whether to keep the image.
EMSCRIPTEN_KEEPALIVE void casleader_fix(double size, int leader_size, int block_gap,
                                        double block_objects) {
  take_image_name();
  cassette::FixJob job = cassette::job_of_counts(static_cast<std::int16_t>(leader_size),
                                                 static_cast<std::int16_t>(block_gap));
  WebReport web{};
  start_report(web, block_objects);
  cassette::report_fixing_in_place(web.report, name_buffer, job.leader_bytes, job.gap_bytes);
  cassette::InPlaceComparison compared = cassette::start_comparison(
      cassette::ByteSourceAt{read_old, nullptr}, static_cast<std::uint64_t>(size));
  cassette::InputBuffer in = cassette::make_input(cassette::ByteSource{read_source, nullptr},
                                                  input_buffer, sizeof input_buffer);
  cassette::OutputBuffer out = cassette::make_output(cassette::ByteSink{write_image, &compared},
                                                     image_buffer, sizeof image_buffer);
  cassette::PassTally tally{};
  cassette::PassResult result = cassette::fix_stream(job, in, out, web.report, tally);
  cassette::Outcome outcome =
      cassette::in_place_outcome(result, tally, compared, cassette::Outcome::DONE);
  finish_report(web, {.mode = cassette::RunMode::IN_PLACE,
                      .outcome = outcome,
                      .tally = tally,
                      .image = name_buffer,
                      .file = name_buffer});
}

// Tests the image the worker holds: the report has the "Testing" line, the block lines and the
// closing line; the objects the first `block_objects` block objects and the closing object.
EMSCRIPTEN_KEEPALIVE void casleader_test(double block_objects) {
  take_image_name();
  WebReport web{};
  start_report(web, block_objects);
  cassette::report_testing(web.report, name_buffer);
  cassette::InputBuffer in = cassette::make_input(cassette::ByteSource{read_source, nullptr},
                                                  input_buffer, sizeof input_buffer);
  cassette::PassTally tally{};
  cassette::PassResult result = cassette::test_stream(in, web.report, tally);
  using cassette::Outcome;
  using cassette::PassResult;
  Outcome outcome = Outcome::DONE;
  if (result == PassResult::READ_ERROR) {
    outcome = Outcome::CANNOT_READ;
  } else if (result == PassResult::PREMATURE_END) {
    outcome = Outcome::PREMATURE_END;
  } else if (result == PassResult::REPORT_ERROR) {
    outcome = Outcome::REPORT_LOST;
  }
  finish_report(web, {.mode = cassette::RunMode::TEST,
                      .outcome = outcome,
                      .verdict = cassette::test_verdict(result, tally),
                      .tally = tally,
                      .image = name_buffer,
                      .file = name_buffer});
}

}  // extern "C"
