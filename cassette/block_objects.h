// The JSON face of what a pass meets: an object a line for each block, with its number, where it
// stands in the input, its type, length and checksum, and a name block's fields. Each image's
// objects start with its name, escaped once by report_image.
#pragma once

#include <cstdint>

#include "cassette/format.h"
#include "cassette/report.h"

namespace cassette {

// The JSON object of one block whose sync byte is at `offset` in the input and whose bytes, sync
// to stored checksum, are at `at`; `name` holds the fields of a name block, else nullptr. Puts it
// into `report.objects`, which must be set, as one line.
void report_block_object(Report& report, const BlockNumber& number, std::uint64_t offset,
                         const std::uint8_t* at, bool checksum_right, const NameBlock* name);

}  // namespace cassette
