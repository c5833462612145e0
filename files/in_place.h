// The fix in place of a list of images, in groups that reach the disk together: the new images of
// a group are all on stable storage before the first of them is renamed, and each image's outcome
// is settled only once its rename is on stable storage too. Each image is fixed when it is a lone
// regular file, not read-only, read whole with a block, and its new image differs; one that would
// not change is never written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cassette/closing.h"
#include "cassette/fix_pass.h"
#include "files/run_context.h"

namespace cassette {

// An image of a settled group, as it is to be printed: the report lines held for it, then how it
// ended. Good only during the call it is handed to.
struct SettledImage {
  const char* name;
  std::string_view lines;
  const ImageEnd* end;
};

// Takes each image of a fix in place once its group is committed, in the order of the names;
// `stop`, when given, says before each image whether the run is to end there, the images before
// it finished and the rest left as they are.
struct SettledSink {
  void (*take)(void* context, const SettledImage& image);
  void* context;
  bool (*stop)(void* context) = nullptr;
};

// Fixes each image of `names` in place, in order, its report lines going to the report of `run`,
// and hands each to `settled` once its group is committed. The lines of a group are held until
// then unless `quiet` or the report goes out a line at a time; then, too, each image is committed
// alone.
void fix_each_in_place(const RunContext& run, const FixJob& job, bool quiet,
                       const std::vector<std::string>& names, SettledSink settled);

}  // namespace cassette
