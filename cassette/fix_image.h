// The pass on files: the one operation the command line calls.
#pragma once

#include <cstdint>

namespace cassette {

// Rewrites the image `input_name` into a new image `output_name`, printing the report on
// standard output. Returns when the whole input was fixed. On any failure it prints one error
// line and ends the process with status 1, after the report so far and every complete block
// read so far have reached their files. The input is never modified: an output that names the
// same file is refused before anything is created or emptied.
void fix_image(const char* input_name, const char* output_name, std::int16_t leader_size,
               std::int16_t block_gap);

}  // namespace cassette
