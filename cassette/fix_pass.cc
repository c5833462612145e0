#include "cassette/fix_pass.h"

#include <cstring>

#include "cassette/format.h"
#include "cassette/report.h"

namespace cassette {

namespace {

// The whole block whose sync byte was just taken, sync to stored checksum, as it stands in the
// input: mostly it is all in the input buffer already and is left there (the pointer is into the
// buffer, the input skips it), else it is read into `staged`. Returns nullptr if the input ends or
// fails first: a block is complete only with its stored checksum, never an invented one.
const std::uint8_t* take_block(InputBuffer& in, std::uint8_t* staged) {
  // The sync byte was found in the buffer as it stands, so it is still there, right behind.
  const std::uint8_t* at = in.data + in.position - 1;
  std::size_t available = in.end - in.position + 1;
  if (available > LENGTH_AT && available >= at[LENGTH_AT] + BLOCK_OVERHEAD) {
    in.position += at[LENGTH_AT] + BLOCK_OVERHEAD - 1;
    return at;
  }
  staged[SYNC_AT] = SYNC_BYTE;
  if (next_byte(in, staged[TYPE_AT]) && next_byte(in, staged[LENGTH_AT]) &&
      read_exact(in, staged + DATA_AT, staged[LENGTH_AT] + 1u)) {
    return staged;
  }
  return nullptr;
}

// Copies `count` bytes and returns their sum modulo 256. One pass over a block's bytes both
// writes them into the image buffer and checks them; the byte-wide sum lets the compiler do 16
// bytes at a time.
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

// Writes the block at `at` (sync to checksum, as in the input) between its runs of leader, and
// returns whether its stored checksum is right. The checksum rule in its faster form: the length
// byte stands right before the data, so it is summed along with them, and the type is added
// last; for the common full block that makes 256 bytes, all in whole 16-byte steps.
bool write_block(OutputBuffer& image, const std::uint8_t* at, std::uint16_t leader_bytes,
                 std::uint16_t gap_bytes) {
  bool is_name_block = at[TYPE_AT] == NAME_BLOCK_TYPE;
  std::size_t before = gap_bytes + 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t after = 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t size = at[LENGTH_AT] + BLOCK_OVERHEAD;  // sync to checksum
  std::size_t summed = at[LENGTH_AT] + 1u;            // the length byte and the data
  std::uint8_t stored = at[size - 1];
  std::uint8_t sum = 0;
  // Mostly the whole block and its runs fit in the image buffer: filled there in one go.
  std::size_t total = before + size + after;
  std::uint8_t* to = take_room(image, total);
  if (to != nullptr) {
    fill_runs(to, total, before, after);
    to += before;
    to[SYNC_AT] = SYNC_BYTE;
    to[TYPE_AT] = at[TYPE_AT];
    sum = copy_and_sum(to + LENGTH_AT, at + LENGTH_AT, summed);
    to[size - 1] = stored;
  } else {
    put_run(image, LEADER_BYTE, before);
    put_bytes(image, at, size);
    put_run(image, LEADER_BYTE, after);
    sum = byte_sum(at + LENGTH_AT, summed);
  }
  return static_cast<std::uint8_t>(at[TYPE_AT] + sum) == stored;
}

FixResult finish(FixResult result, OutputBuffer& image, OutputBuffer& report) {
  bool image_ok = flush(image);
  bool report_ok = flush(report);
  if (!image_ok) {
    return FixResult::WRITE_ERROR;
  }
  if (result == FixResult::DONE && !report_ok) {
    return FixResult::REPORT_ERROR;
  }
  return result;
}

}  // namespace

FixResult fix_stream(const FixJob& job, InputBuffer& input, OutputBuffer& image,
                     OutputBuffer& report, PassTally& tally) {
  std::uint16_t leader_bytes = run_length(job.leader_size);
  std::uint16_t gap_bytes = run_length(job.block_gap);

  std::uint8_t staged[BLOCK_BUFFER_SIZE + BLOCK_OVERHEAD]{};
  CassetteBlock block{};
  BlockNumber number = no_block_yet();
  tally = PassTally{0, 0};
  for (;;) {
    if (!search_past(input, SYNC_BYTE)) {
      tally.blocks = block_count(number);
      return finish(input.failed ? FixResult::READ_ERROR : FixResult::DONE, image, report);
    }
    count_block(number);
    const std::uint8_t* at = take_block(input, staged);
    if (at == nullptr) {
      tally.blocks = block_count(number) - 1;  // the block cut short is not counted
      return finish(input.failed ? FixResult::READ_ERROR : FixResult::PREMATURE_END, image, report);
    }
    block.type = at[TYPE_AT];
    block.length = at[LENGTH_AT];
    bool checksum_right = write_block(image, at, leader_bytes, gap_bytes);
    report_block(report, number, block);  // reads the type and length only
    if (!checksum_right) {
      report_checksum_failure(report, number);
      ++tally.failed_checksums;
    }
    if (block.type == NAME_BLOCK_TYPE) {
      std::memcpy(block.data, at + DATA_AT, block.length);  // the fields are decoded from `block`
      report_name_block(report, decode_name_block(block));
    }
    if (image.failed) {
      tally.blocks = block_count(number);
      return finish(FixResult::WRITE_ERROR, image, report);
    }
  }
}

}  // namespace cassette
