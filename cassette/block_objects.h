// The JSON face of what a pass meets: an object a line for each block, with its number, where it
// stands in the input, its type, length and checksum, and a name block's fields. Each image's
// objects start with its name, escaped once by report_image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/format.h"
#include "cassette/report.h"

namespace cassette {

// The JSON object of one block whose sync byte is at `offset` in the input and whose bytes, sync
// to stored checksum, are at `at`; `name` holds the fields of a name block, else nullptr. Puts it
// into `report.objects`, which must be set, as one line.
void report_block_object(Report& report, const BlockNumber& number, std::uint64_t offset,
                         const std::uint8_t* at, bool checksum_right, const NameBlock* name);

// The most bytes the report of an image of `image_size` bytes, whose name has `name_size` bytes,
// can take: its text lines (most_text_report_bytes) for as many blocks as the image can hold and,
// with `objects`, the object of each of them.
std::uint64_t most_report_bytes(std::size_t name_size, std::uint64_t image_size, bool objects);

}  // namespace cassette
