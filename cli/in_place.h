// The fix in place of a list of images, as the command line asks it: each image handed to the
// library's group in turn, and the lines the group gives back said in order.
#pragma once

#include <string>
#include <vector>

#include "cassette/fix_pass.h"
#include "cli/console.h"
#include "files/run_files.h"

namespace cli {

// Fixes each image of `names` in place, in order, and says how each came out; 1 if any failed.
// The report of a group is held back until the group is committed (each image's lines then come
// together, with its closing line), except on a terminal, where each image is committed alone.
int fix_each_in_place(Console& console, const cassette::StandardStreams& streams,
                      const cassette::FileBuffers& buffers, const std::vector<std::string>& names,
                      const cassette::FixJob& job);

}  // namespace cli
