#include "cassette/fix_pass.h"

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

void write_block(OutputBuffer& image, const CassetteBlock& block, std::uint16_t leader_bytes,
                 std::uint16_t gap_bytes) {
  bool is_name_block = block.type == NAME_BLOCK_TYPE;
  std::size_t before = gap_bytes + 1u + (is_name_block ? leader_bytes : 0u);
  std::size_t after = 1u + (is_name_block ? leader_bytes : 0u);
  const std::uint8_t head[] = {SYNC_BYTE, block.type, block.length};
  put_run(image, LEADER_BYTE, before);
  put_bytes(image, head, sizeof head);
  put_bytes(image, block.data, block.length);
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
    if (!read_block(input, block)) {
      return finish(input.failed ? FixResult::READ_ERROR : FixResult::PREMATURE_END, image, report);
    }
    report_block(report, block_number, block);
    if (block_checksum(block.type, block.length, block.data) != block.checksum) {
      report_checksum_failure(report, block_number);
    }
    if (block.type == NAME_BLOCK_TYPE) {
      report_name_block(report, decode_name_block(block));
    }
    write_block(image, block, leader_bytes, gap_bytes);
    if (image.failed) {
      return finish(FixResult::WRITE_ERROR, image, report);
    }
  }
}

}  // namespace cassette
