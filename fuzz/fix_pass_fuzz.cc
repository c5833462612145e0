// libFuzzer target for the fixing pass. Each input (laid out as fuzz_input.h says) picks the two
// counts, the buffer and read sizes and two sink limits, and the image. The pass must
//   - agree with the reference model byte for byte: report, image and result;
//   - as the test pass, print the same report and come to the same result and counts;
//   - with an image sink that fails after N bytes, end in WRITE_ERROR exactly when the full image
//     is longer than N, having written the first N bytes of it and no more; otherwise give the
//     same run as without the limit;
//   - with a report sink that fails after M bytes, still write the whole image, and end in
//     REPORT_ERROR where it would have been WHOLE, exactly when the full report is longer than M;
//   - with a source that fails at offset R, end in READ_ERROR having reported and written
//     exactly what the model makes of the bytes before the failing read;
//   - with the JSON face beside the text face, write the same report and image, and one object a
//     line for each block the model reads, each strict JSON with the model's number, offset,
//     type and length, the bytes skipped that are not leader counted as the model counts them;
//     and the closing object of a name made of the image's bytes, strict JSON.
// Any difference aborts with a message that says which.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cassette/closing.h"
#include "fuzz/fuzz_input.h"
#include "harness/memory_sink.h"
#include "harness/pass_harness.h"
#include "harness/reference_model.h"

namespace {

using cassette::PassResult;

// Above this many bytes of runs the counts are cut down, so that one case stays fast.
constexpr std::size_t MAX_RUN_BYTES = std::size_t{1} << 20;

const char* result_name(PassResult result) {
  switch (result) {
    case PassResult::WHOLE: return "WHOLE";
    case PassResult::PREMATURE_END: return "PREMATURE_END";
    case PassResult::READ_ERROR: return "READ_ERROR";
    case PassResult::WRITE_ERROR: return "WRITE_ERROR";
    case PassResult::REPORT_ERROR: return "REPORT_ERROR";
  }
  return "(not a PassResult)";
}

struct FuzzCase {
  std::int16_t leader_size;
  std::int16_t block_gap;
  PassSetup setup;
  std::uint16_t image_limit_code;
  std::uint16_t report_limit_code;
  std::uint16_t read_failure_code;
  std::vector<std::uint8_t> image;
};

FuzzCase decode_case(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[fuzz_input::HEADER_SIZE] = {};
  std::size_t header_size = std::min(size, fuzz_input::HEADER_SIZE);
  std::copy(data, data + header_size, header);
  auto code_at = [&header](std::size_t at) {
    return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
  };
  auto buffer_size = [](std::uint8_t byte) {
    return std::size_t{1} + byte % fuzz_input::BUFFER_SIZES;
  };

  FuzzCase c{};
  c.leader_size = fuzz_input::decode_count(code_at(0));
  c.block_gap = fuzz_input::decode_count(code_at(2));
  c.setup.input_buffer = buffer_size(header[4]);
  c.setup.image_buffer = buffer_size(header[5]);
  c.setup.report_buffer = buffer_size(header[6]);
  c.setup.source_chunk = (header[7] & fuzz_input::WHOLE_BUFFER_READS) != 0
                             ? NEVER
                             : std::size_t{1} + (header[7] & 0x3Fu);
  c.setup.line_at_a_time = (header[7] & fuzz_input::LINE_MODE) != 0;
  c.image_limit_code = code_at(8);
  c.report_limit_code = code_at(10);
  c.read_failure_code = code_at(12);
  c.image.assign(data + header_size, data + size);

  // Every block starts with a sync byte, so their count bounds the runs the image can hold.
  auto syncs = static_cast<std::size_t>(std::count(c.image.begin(), c.image.end(), 0x3C));
  cassette::FixJob job = job_with(c.leader_size, c.block_gap);
  std::size_t per_block = 2u * job.leader_bytes + job.gap_bytes + 2u;
  if (syncs * per_block > MAX_RUN_BYTES) {
    c.leader_size = static_cast<std::int16_t>(c.leader_size % 64);
    c.block_gap = static_cast<std::int16_t>(c.block_gap % 64);
  }
  return c;
}

[[noreturn]] void fail(const char* run, const char* what) {
  std::fprintf(stderr, "fix_pass_fuzz: %s run: %s\n", run, what);
  std::abort();
}

template <typename Bytes>
void require_equal(const char* run, const char* what, const Bytes& actual, const Bytes& expected) {
  if (actual == expected) {
    return;
  }
  auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  std::fprintf(stderr,
               "fix_pass_fuzz: %s run: the %s differs from the reference: %zu bytes instead of "
               "%zu, first difference at offset %zu\n",
               run, what, actual.size(), expected.size(),
               static_cast<std::size_t>(mismatch.first - actual.begin()));
  std::abort();
}

void require_result(const char* run, PassResult actual, PassResult expected) {
  if (actual != expected) {
    std::fprintf(stderr, "fix_pass_fuzz: %s run: result %s, expected %s\n", run,
                 result_name(actual), result_name(expected));
    std::abort();
  }
}

template <typename Bytes>
Bytes prefix(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Where the reads of the harness's source stop when the read that would hand out offset
// `fails_at` fails: the source hands out steps of `step` bytes (the last one shorter), so the
// pass sees the steps before the first one that reaches past `fails_at`.
std::size_t readable_before_failure(std::size_t size, std::size_t step, std::size_t fails_at) {
  std::size_t position = 0;
  while (position < size && position + std::min(step, size - position) <= fails_at) {
    position += std::min(step, size - position);
  }
  return position;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

// The lines of `text`, each of which must end with '\n' and be one strict JSON object.
std::vector<nlohmann::json> json_lines(const char* run, const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      fail(run, "an object without its line end");
    }
    std::string line = text.substr(at, end - at);
    if (!nlohmann::json::accept(line)) {
      fail(run, "a line that is not strict JSON");
    }
    objects.push_back(nlohmann::json::parse(line));
    if (!objects.back().is_object()) {
      fail(run, "a line that is not an object");
    }
    at = end + 1;
  }
  return objects;
}

// The JSON face beside the text face: the same text and image, and an object for each block.
void check_objects(const FuzzCase& c, const cassette::FixJob& job, const ModelRun& expected,
                   const std::string& lines) {
  PassSetup both = c.setup;
  both.objects = true;
  const PassRun run = run_pass(c.image, job, both);
  require_equal("both faces", "report", run.report, lines);
  require_equal("both faces", "image", run.image, expected.image);
  require_result("both faces", run.result, expected.result);
  if (run.tally.skipped_bytes != expected.skipped) {
    fail("both faces", "the bytes skipped that are not leader differ from the model's count");
  }
  std::vector<nlohmann::json> objects = json_lines("both faces", run.objects);
  if (objects.size() != expected.blocks.size()) {
    fail("both faces", "not one object for each block");
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ModelBlock& block = expected.blocks[i];
    const nlohmann::json& object = objects[i];
    if (object["block"] != i + 1 || object["offset"] != block.offset ||
        object["type"] != block.type || object["length"] != block.length ||
        object["checksum_ok"] != block.checksum_ok) {
      fail("both faces", "a block object differs from the model's block");
    }
  }
  // A name of any bytes but NUL, which ends a name.
  std::string name(c.image.begin(), c.image.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          c.image.size(), std::size_t{64})));
  if (std::size_t nul = name.find('\0'); nul != std::string::npos) {
    name.resize(nul);
  }
  cassette::ImageEnd end{.mode = cassette::RunMode::FIX,
                         .outcome = cassette::Outcome::SAME_FILE,
                         .tally = run.tally,
                         .image = name.c_str(),
                         .output = name.c_str(),
                         .file = name.c_str(),
                         .other = name.c_str()};
  MemorySink sink;
  std::uint8_t room[32];
  cassette::OutputBuffer out = cassette::make_output(sink_of(sink), room, sizeof room);
  cassette::put_closing_object(out, end);
  cassette::flush(out);
  if (json_lines("closing", sink.bytes).size() != 1) {
    fail("closing", "not one object");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase c = decode_case(data, size);
  const cassette::FixJob job = job_with(c.leader_size, c.block_gap);
  const ModelJob counts{"i", "o", c.leader_size, c.block_gap};
  const ModelRun expected = reference_fix(c.image, counts);
  const std::string lines = block_lines(expected);  // the report the pass itself prints

  const PassRun plain = run_pass(c.image, job, c.setup);
  require_equal("unlimited", "report", plain.report, lines);
  require_equal("unlimited", "image", plain.image, expected.image);
  require_result("unlimited", plain.result, expected.result);

  // The test pass reads and reports exactly as the fix does.
  const PassRun tested = run_test_pass(c.image, c.setup);
  require_equal("test pass", "report", tested.report, lines);
  require_result("test pass", tested.result, expected.result);
  if (tested.tally.blocks != plain.tally.blocks ||
      tested.tally.failed_checksums != plain.tally.failed_checksums) {
    fail("test pass", "its tally differs from the fix's");
  }

  check_objects(c, job, expected, lines);

  PassSetup image_limited = c.setup;
  image_limited.image_fails_after = c.image_limit_code % (expected.image.size() + 2);
  const PassRun cut = run_pass(c.image, job, image_limited);
  if (expected.image.size() > image_limited.image_fails_after) {
    require_result("image-limited", cut.result, PassResult::WRITE_ERROR);
    require_equal("image-limited", "image", cut.image,
                  prefix(expected.image, image_limited.image_fails_after));
    if (!starts_with(lines, cut.report)) {
      fail("image-limited", "the report is not a start of the reference report");
    }
  } else {
    require_equal("image-limited", "report", cut.report, lines);
    require_equal("image-limited", "image", cut.image, expected.image);
    require_result("image-limited", cut.result, expected.result);
  }

  PassSetup report_limited = c.setup;
  report_limited.report_fails_after = c.report_limit_code % (lines.size() + 2);
  const PassRun mute = run_pass(c.image, job, report_limited);
  bool report_lost = lines.size() > report_limited.report_fails_after;
  require_equal("report-limited", "image", mute.image, expected.image);
  require_equal("report-limited", "report", mute.report,
                report_lost ? prefix(lines, report_limited.report_fails_after) : lines);
  require_result("report-limited", mute.result,
                 report_lost && expected.result == PassResult::WHOLE ? PassResult::REPORT_ERROR
                                                                     : expected.result);

  PassSetup read_failing = c.setup;
  read_failing.read_fails_at = c.read_failure_code % (c.image.size() + 2);
  const PassRun broken = run_pass(c.image, job, read_failing);
  if (read_failing.read_fails_at < c.image.size()) {
    std::size_t step = std::min(c.setup.input_buffer, c.setup.source_chunk);
    std::size_t seen = readable_before_failure(c.image.size(), step, read_failing.read_fails_at);
    const ModelRun before = reference_fix(prefix(c.image, seen), counts);
    require_equal("read-failing", "report", broken.report, block_lines(before));
    require_equal("read-failing", "image", broken.image, before.image);
    require_result("read-failing", broken.result, PassResult::READ_ERROR);
  } else {
    require_equal("read-failing", "report", broken.report, lines);
    require_equal("read-failing", "image", broken.image, expected.image);
    require_result("read-failing", broken.result, expected.result);
  }
  return 0;
}
