// The lines of the report the pass prints while it works, each one put whole into `out`.
#pragma once

#include <cstdint>

#include "cassette/byte_stream.h"
#include "cassette/format.h"

namespace cassette {

// "Fixing IN to OUT with L byte leader, G byte block gap": the names as given, the counts as
// the number of bytes each run really writes.
void report_fixing(OutputBuffer& out, const char* input_name, const char* output_name,
                   std::uint16_t leader_bytes, std::uint16_t gap_bytes);

// "Block NNN: Type TT Length LLL", the number with at least three digits.
void report_block(OutputBuffer& out, std::uint64_t block_number, const CassetteBlock& block);

// "Block NNN: Fails checksum".
void report_checksum_failure(OutputBuffer& out, std::uint64_t block_number);

// The six detail lines of a name block: file name, file type, flags and addresses.
void report_name_block(OutputBuffer& out, const NameBlock& name);

}  // namespace cassette
