#include "cassette/fix_pass.h"

#include <cstring>

#include "cassette/format.h"
#include "cassette/report.h"

namespace cassette {

namespace {

// Reads the rest of a block whose sync byte was just taken. A block is complete only with its
// stored checksum: an input that ends before it yields nothing, never an invented checksum.
bool read_block(InputBuffer& in, CassetteBlock& block) {
  return next_byte(in, block.type) && next_byte(in, block.length) &&
         read_exact(in, block.data, block.length) && next_byte(in, block.checksum);
}

// The common case: the whole rest of the block, checksum included, already stands in the input
// buffer. Then its type, length and checksum are taken into `block`, its data is left where it
// is (returned, and skipped in the input) and only copied once, into the image. Returns nullptr,
// taking nothing, when the block runs past the buffered bytes.
const std::uint8_t* take_buffered_block(InputBuffer& in, CassetteBlock& block) {
  const std::uint8_t* at = in.data + in.position;
  std::size_t available = in.end - in.position;
  if (available < 2 || available < 3u + at[1]) {
    return nullptr;
  }
  block.type = at[0];
  block.length = at[1];
  block.checksum = at[2 + block.length];
  in.position += 3u + block.length;
  return at + 2;
}

// Writes the block whose type, length and checksum are in `block` and whose data is `data`.
void write_block(OutputBuffer& image, const CassetteBlock& block, const std::uint8_t* data,
                 std::uint16_t leader_bytes, std::uint16_t gap_bytes) {
  bool is_name_block = block.type == NAME_BLOCK_TYPE;
  std::size_t before = gap_bytes + 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t after = 1u + (is_name_block ? leader_bytes : 0u);
  // Mostly the whole block and its runs fit in the image buffer: filled there in one go.
  std::uint8_t* to = take_room(image, before + BLOCK_OVERHEAD + block.length + after);
  if (to != nullptr) {
    std::memset(to, LEADER_BYTE, before);
    to += before;
    to[0] = SYNC_BYTE;
    to[1] = block.type;
    to[2] = block.length;
    copy_bytes(to + 3, data, block.length);
    to[3 + block.length] = block.checksum;
    std::memset(to + BLOCK_OVERHEAD + block.length, LEADER_BYTE, after);
    return;
  }
  const std::uint8_t head[] = {SYNC_BYTE, block.type, block.length};
  put_run(image, LEADER_BYTE, before);
  put_bytes(image, head, sizeof head);
  put_bytes(image, data, block.length);
  put_bytes(image, &block.checksum, 1);
  put_run(image, LEADER_BYTE, after);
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
                     OutputBuffer& report) {
  std::uint16_t leader_bytes = run_length(job.leader_size);
  std::uint16_t gap_bytes = run_length(job.block_gap);
  report_fixing(report, job.input_name, job.output_name, leader_bytes, gap_bytes);

  CassetteBlock block{};
  std::uint64_t block_number = 0;
  for (;;) {
    if (!skip_past(input, SYNC_BYTE)) {
      return finish(input.failed ? FixResult::READ_ERROR : FixResult::DONE, image, report);
    }
    ++block_number;
    const std::uint8_t* data = take_buffered_block(input, block);
    if (data == nullptr) {
      if (!read_block(input, block)) {
        return finish(input.failed ? FixResult::READ_ERROR : FixResult::PREMATURE_END, image,
                      report);
      }
      data = block.data;
    }
    report_block(report, block_number, block);  // reads the type and length only
    if (block_checksum(block.type, block.length, data) != block.checksum) {
      report_checksum_failure(report, block_number);
    }
    if (block.type == NAME_BLOCK_TYPE) {
      if (data != block.data) {
        std::memcpy(block.data, data, block.length);  // the name fields are decoded from `block`
      }
      report_name_block(report, decode_name_block(block));
    }
    write_block(image, block, data, leader_bytes, gap_bytes);
    if (image.failed) {
      return finish(FixResult::WRITE_ERROR, image, report);
    }
  }
}

}  // namespace cassette
