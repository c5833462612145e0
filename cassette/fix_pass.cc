#include "cassette/fix_pass.h"

#include <cstring>

#include "cassette/block_objects.h"
#include "cassette/format.h"
#include "cassette/report.h"

namespace cassette {

namespace {

// The block whose sync byte is next in the input, sync to stored checksum: where it stands in the
// input buffer, or read into `staged`. Returns nullptr if the input ends or fails first: a block
// is complete only with its stored checksum, never an invented one.
const std::uint8_t* take_block(InputBuffer& in, std::uint8_t* staged) {
  if (const std::uint8_t* head = look(in, DATA_AT)) {
    std::size_t size = head[LENGTH_AT] + BLOCK_OVERHEAD;
    if (const std::uint8_t* whole = look(in, size)) {
      skip(in, size);
      return whole;
    }
  }
  if (read_exact(in, staged, DATA_AT) && read_exact(in, staged + DATA_AT, staged[LENGTH_AT] + 1u)) {
    return staged;
  }
  return nullptr;
}

// Copies `count` bytes and returns their sum modulo 256: one pass over a block's bytes both
// writes them into the image buffer and sums them for block_checksum's rule. The byte-wide sum
// lets the compiler do 16 bytes at a time.
std::uint8_t copy_and_sum(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    to[i] = from[i];
    sum = static_cast<std::uint8_t>(sum + from[i]);
  }
  return sum;
}

// Fills the runs of LEADER_BYTE at both ends of `room`, `before` bytes at its front and `after`
// at its back, for a block to be copied between them.
void fill_runs(std::uint8_t* room, std::size_t total, std::size_t before, std::size_t after) {
  std::memset(room, LEADER_BYTE, before);
  std::memset(room + total - after, LEADER_BYTE, after);
}

// Writes the block at `at` (sync to checksum) between its runs of leader and returns whether its
// stored checksum is right: mostly block_checksum's rule in a fused form, the length byte and data
// summed as they are copied (a full block in whole 16-byte steps) and the type added last.
bool write_block(OutputBuffer& image, const std::uint8_t* at, std::uint16_t leader_bytes,
                 std::uint16_t gap_bytes) {
  bool is_name_block = at[TYPE_AT] == NAME_BLOCK_TYPE;
  std::size_t before = gap_bytes + 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t after = 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t size = at[LENGTH_AT] + BLOCK_OVERHEAD;  // sync to checksum
  std::size_t summed = at[LENGTH_AT] + 1u;            // the length byte and the data
  std::uint8_t stored = at[size - 1];
  // Usually the whole block and its runs fit in the image buffer: filled there in one go.
  std::size_t total = before + size + after;
  std::uint8_t* to = room_ahead(image, total);
  if (to == nullptr) {
    put_run(image, LEADER_BYTE, before);
    put_bytes(image, at, size);
    put_run(image, LEADER_BYTE, after);
    return block_checksum(at) == stored;
  }
  fill_runs(to, total, before, after);
  to += before;
  to[SYNC_AT] = SYNC_BYTE;
  to[TYPE_AT] = at[TYPE_AT];
  std::uint8_t sum = copy_and_sum(to + LENGTH_AT, at + LENGTH_AT, summed);
  to[size - 1] = stored;
  put_in_place(image, total);
  return static_cast<std::uint8_t>(at[TYPE_AT] + sum) == stored;
}

// What a pass keeps from one block to the next while it reads them.
struct Reading {
  // A block split by the end of the input buffer, read here whole.
  std::uint8_t staged[BLOCK_BUFFER_SIZE + BLOCK_OVERHEAD];
  CassetteBlock block;  // the data of the last name block, its fields decoded from here
  BlockNumber number = no_block_yet();
  std::uint64_t offset;  // of the block's sync byte in the input
  PassResult stop;       // why next_block found no more: WHOLE, PREMATURE_END or READ_ERROR
  bool counts_skipped;   // the tally's skipped bytes are counted, as the report asks
};

// The next whole block, numbered and counted, or nullptr at the end of the input, with `stop`
// set: a block cut short is neither numbered in the tally nor reported.
const std::uint8_t* next_block(InputBuffer& input, Reading& reading, PassTally& tally) {
  bool found = reading.counts_skipped ? search(input, SYNC_BYTE, LEADER_BYTE, tally.skipped_bytes)
                                      : search(input, SYNC_BYTE);
  if (!found) {
    reading.stop = input.failed ? PassResult::READ_ERROR : PassResult::WHOLE;
    return nullptr;
  }
  count_block(reading.number);
  reading.offset = input.before + input.position;
  const std::uint8_t* at = take_block(input, reading.staged);
  if (at == nullptr) {
    reading.stop = input.failed ? PassResult::READ_ERROR : PassResult::PREMATURE_END;
    return nullptr;
  }
  ++tally.blocks;
  return at;
}

// Reports what only some blocks have: the lines of a name block on the text face, and the block's
// object on the JSON face. Never inlined, so that report_whole_block stays small enough to be
// inlined and a data block takes a short path through it.
[[gnu::noinline]] void report_name_and_object(Report& report, Reading& reading,
                                              const std::uint8_t* at, bool checksum_right) {
  bool is_name_block = at[TYPE_AT] == NAME_BLOCK_TYPE;
  NameBlock name{};
  if (is_name_block) {
    CassetteBlock& block = reading.block;
    block.type = at[TYPE_AT];
    block.length = at[LENGTH_AT];
    std::memcpy(block.data, at + DATA_AT, block.length);
    name = decode_name_block(block);
    if (report.text) {
      report_name_block(report, name);
    }
  }
  if (report.objects == nullptr) {
    return;
  }
  if (report.block_objects > 0) {
    report_block_object(report, reading.number, reading.offset, at, checksum_right,
                        is_name_block ? &name : nullptr);
    // The last object a reader of the first few wants goes to it now, not with the closing one.
    // A failure stays marked in the buffer, for the pass's last flush to report.
    if (--report.block_objects == 0) {
      flush(*report.objects);
    }
  } else if (!checksum_right && report.failing_objects) {  // a right checksum costs one test
    report_block_object(report, reading.number, reading.offset, at, checksum_right,
                        is_name_block ? &name : nullptr);
  }
}

// Reports the block at `at`: its line, a checksum failure, the lines of a name block, on the
// text face; its object on the JSON face.
void report_whole_block(Report& report, Reading& reading, const std::uint8_t* at,
                        bool checksum_right) {
  if (report.text) {
    report_block(report, reading.number, at[TYPE_AT], at[LENGTH_AT]);
    if (!checksum_right) {
      report_checksum_failure(report, reading.number);
    }
  }
  if (at[TYPE_AT] == NAME_BLOCK_TYPE || report.objects != nullptr) {
    report_name_and_object(report, reading, at, checksum_right);
  }
}

// `result`, unless flushing the report fails after a whole pass: then REPORT_ERROR.
PassResult finish_report(PassResult result, Report& report) {
  bool report_ok = flush(report.out);
  if (report.objects != nullptr && !flush(*report.objects)) {
    report_ok = false;
  }
  return result == PassResult::WHOLE && !report_ok ? PassResult::REPORT_ERROR : result;
}

PassResult finish(PassResult result, OutputBuffer& image, Report& report) {
  bool image_ok = flush(image);
  result = finish_report(result, report);
  return image_ok ? result : PassResult::WRITE_ERROR;
}

}  // namespace

PassResult fix_stream(const FixJob& job, InputBuffer& input, OutputBuffer& image, Report& report,
                      PassTally& tally) {
  Reading reading{};
  reading.counts_skipped = report.counts_skipped;
  tally = PassTally{};
  while (const std::uint8_t* at = next_block(input, reading, tally)) {
    bool checksum_right = write_block(image, at, job.leader_bytes, job.gap_bytes);
    tally.failed_checksums += checksum_right ? 0 : 1;
    report_whole_block(report, reading, at, checksum_right);
    if (image.failed) {
      return finish(PassResult::WRITE_ERROR, image, report);
    }
  }
  return finish(reading.stop, image, report);
}

PassResult test_stream(InputBuffer& input, Report& report, PassTally& tally) {
  Reading reading{};
  reading.counts_skipped = report.counts_skipped;
  tally = PassTally{};
  while (const std::uint8_t* at = next_block(input, reading, tally)) {
    bool checksum_right = block_checksum(at) == at[DATA_AT + at[LENGTH_AT]];
    tally.failed_checksums += checksum_right ? 0 : 1;
    if (at[TYPE_AT] == NAME_BLOCK_TYPE && tally.blocks > 1 && tally.last_type != END_BLOCK_TYPE) {
      tally.name_block_inside_a_file = true;
    }
    tally.last_type = at[TYPE_AT];
    report_whole_block(report, reading, at, checksum_right);
  }
  return finish_report(reading.stop, report);
}

Verdict test_verdict(PassResult result, const PassTally& tally) {
  if (result == PassResult::PREMATURE_END) {
    return Verdict::PREMATURE_END;
  }
  if (tally.blocks == 0) {
    return Verdict::NO_BLOCK;
  }
  if (tally.name_block_inside_a_file) {
    return Verdict::NAME_BLOCK_INSIDE_A_FILE;
  }
  if (tally.last_type != END_BLOCK_TYPE) {
    return Verdict::NO_END_BLOCK;
  }
  return tally.failed_checksums > 0 ? Verdict::FAILING_CHECKSUMS : Verdict::PASSED;
}

}  // namespace cassette
