// The fix in place of a list of images, in groups that reach the disk together: the new images of
// a group are all on stable storage before the first of them is renamed, and each image's outcome
// is settled only once its rename is on stable storage too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cassette/fix_pass.h"
#include "cassette/report.h"
#include "files/run_files.h"

namespace cassette {

// A group of images fixed in place, their new images waiting to be committed together, and the
// report lines held for them until then. Filled and committed through the functions below.
struct InPlaceGroup {
  RunContext run;  // its report is where an image's lines go that are not held
  FixJob job;
  bool holding;  // report lines wait in `held` until their images are committed
  std::size_t most_images;
  std::vector<InPlaceFix> fixes;  // fixes[0] to fixes[count - 1]; each stays where it was put
  SharedFolders folders;          // the folders of their replacements, each opened once
  std::vector<std::size_t> ends;  // where the lines held for each image end in `held`
  std::size_t count;
  std::uint64_t bytes;  // of the new images waiting
  bool settled;         // committed: the outcomes are final, and the next image starts a new group
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> staging;  // the held report's buffer, emptied into `held`
  Report held_report;
};

// What an image needs from the group before its pass starts, decided from its status alone.
struct Admission {
  bool commit_first;  // the images waiting are committed first: the image does not fit beside them
  bool streams;       // its report could outgrow the held room: its lines go out as they come
  bool known;         // its name reaches a file, whose status is `status`
  platform::FileStatus status;
};

// Sets up `group` for a run that fixes images in place with `job`, its lines going to the report
// of `run`. Holds the lines of a group unless `quiet` or the report goes out a line at a time;
// then, too, each image is committed alone.
void start_group(InPlaceGroup& group, const RunContext& run, const FixJob& job, bool quiet);

// What the image `name` needs before it joins the group: see Admission.
Admission admit(const InPlaceGroup& group, const char* name);

// Fixes the image `name` into the group, as `admission` said (when it said to commit first, the
// caller commits and admits the image again): its report lines held or sent, its new image left
// waiting. Never commits. An image grown past its admitted size is left as it was, changed.
void fix_into_group(InPlaceGroup& group, const char* name, const Admission& admission);

// Commits the new images waiting and settles every outcome of the group. Returns how many images
// it settled, whose lines and outcomes then wait to be said, image by image, in order.
std::size_t commit_group(InPlaceGroup& group);

// Image `i` of a settled group, as it is to be said: the report lines held for it, then its
// outcome.
struct SettledImage {
  const char* name;
  std::string_view lines;
  const ImageEnd* outcome;
};
SettledImage settled_image(const InPlaceGroup& group, std::size_t i);

}  // namespace cassette
