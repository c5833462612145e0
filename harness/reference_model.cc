/*
 * Walks the input with one index: bytes before a sync are dropped, and a block must fit whole
 * before it is reported, recorded and copied to the image between runs of 0x55. The first one that
 * does not fit ends the run, keeping what earlier blocks gave. The format's bytes and offsets are
 * literals here, not the library's constants.
 */
#include "harness/reference_model.h"

#include <cstdio>

namespace {

// A formatted line must stay under 128 characters, since snprintf returns the full length even
// when it truncates. The file names, which can be longer, are appended as strings instead.
void print(std::string& report, const char* format, auto... values) {
  char line[128];
  int size = std::snprintf(line, sizeof line, format, values...);
  report.append(line, static_cast<std::size_t>(size));
}

void append_leader(std::vector<std::uint8_t>& image, long count) {
  if (count > 0) image.insert(image.end(), static_cast<std::size_t>(count), 0x55);
}

const char* label(unsigned file_type) {
  return file_type == 0 ? "BASIC" : file_type == 1 ? "DATA" : file_type == 2 ? "BINARY" : "UNKNOWN";
}

}  // namespace

ModelRun reference_fix(const std::vector<std::uint8_t>& input, const ModelJob& job) {
  ModelRun run{"", {}, cassette::PassResult::WHOLE, {}, 0};
  long leader = job.leader_size > 0 ? job.leader_size : 0;
  long gap = job.block_gap > 0 ? job.block_gap : 0;
  run.report += std::string("Fixing ") + job.input_name + " to " + job.output_name;
  print(run.report, " with %ld byte leader, %ld byte block gap\n", leader, gap);

  unsigned long long number = 0;
  std::size_t i = 0;
  while (i < input.size()) {
    if (input[i] != 0x3C) {
      run.skipped += input[i] != 0x55 ? 1 : 0;
      ++i;
      continue;
    }
    ++number;
    // The length byte must exist before it is read, hence the order of the tests. A block of
    // length 2 at offset 0 needs its checksum at 0 + 3 + 2 = 5, so 6 bytes are whole and 5 are
    // cut.
    if (i + 2 >= input.size() || i + 3 + input[i + 2] >= input.size()) {
      run.result = cassette::PassResult::PREMATURE_END;
      return run;
    }
    unsigned type = input[i + 1];
    unsigned length = input[i + 2];
    const std::uint8_t* data = &input[i + 3];
    unsigned stored = input[i + 3 + length];
    unsigned sum = type + length;
    for (unsigned k = 0; k < length; ++k) sum += data[k];

    print(run.report, "Block %03llu: Type %02x Length %03u\n", number, type, length);
    if (sum % 256 != stored) print(run.report, "Block %03llu: Fails checksum\n", number);
    ModelBlock model{i, type, length, stored, sum % 256 == stored, "", 0, 0, 0, 0, 0};
    if (type == 0) {
      // Fields past a short name block's data read as zero, not as the checksum that follows: with
      // length 12, at(11) is data and at(12) is 0.
      auto at = [&](unsigned k) -> unsigned { return k < length ? data[k] : 0; };
      for (unsigned k = 0; k < 8; ++k) model.file_name += static_cast<char>(at(k));
      model = {i,
               type,
               length,
               stored,
               sum % 256 == stored,
               model.file_name,
               at(8),
               at(9),
               at(10),
               at(11) * 256 + at(12),
               at(13) * 256 + at(14)};
      run.report += "\tFilename: \"";
      for (unsigned k = 0; k < 8; ++k) run.report += static_cast<char>(at(k));
      run.report += "\"\n";
      print(run.report, "\tFiletype: %s\n", label(at(8)));
      print(run.report, "\tAscii flag: %02x\n", at(9));
      print(run.report, "\tGap flag  : %02x\n", at(10));
      print(run.report, "\tStart Addr: %04x\n", at(11) * 256 + at(12));
      print(run.report, "\tLoad Addr : %04x\n", at(13) * 256 + at(14));
    }
    run.blocks.push_back(model);

    // With leader 4 and gap 2, a 15-byte name block becomes 4 + 3 + 19 + 1 + 4 = 31 bytes. The
    // block is copied as stored, a wrong checksum included.
    if (type == 0) append_leader(run.image, leader);
    append_leader(run.image, gap + 1);
    run.image.insert(run.image.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                     input.begin() + static_cast<std::ptrdiff_t>(i + 4 + length));
    append_leader(run.image, 1);
    if (type == 0) append_leader(run.image, leader);
    i += 4 + length;
  }
  return run;
}
