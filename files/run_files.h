// A run on files: a fix into a second name, a test (the fix in place of a list is in_place.h).
// Each opens its files, runs the pass between them, closes them and says what became of the run;
// the caller turns that into the closing line and the exit status.
#pragma once

#include "cassette/closing.h"
#include "cassette/fix_pass.h"
#include "files/run_context.h"

namespace cassette {

// Fixes `input_name` into `output_name`: a new output or a lone regular file replaced whole or not
// at all; another regular file written from a scratch file once the pass ended well; anything else
// (standard output too, under `image_may_use_output`) written where it stands.
ImageEnd fix_file(const RunContext& run, const char* input_name, const char* output_name,
                  const FixJob& job, bool image_may_use_output);

// Tests the image `name`: reports its blocks and writes nothing. Fills the verdict.
ImageEnd test_file(const RunContext& run, const char* name);

}  // namespace cassette
