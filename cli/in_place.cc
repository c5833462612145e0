#include "cli/in_place.h"

#include <cstdlib>

#include "cli/messages.h"
#include "files/in_place.h"

namespace cli {

namespace {

// Commits the group, then says, image by image in order, its lines held and its closing line.
// Returns 1 if any image failed.
int commit_and_say(Console& console, cassette::InPlaceGroup& group, cassette::RunCount& said) {
  std::size_t count = cassette::commit_group(group);
  int status = EXIT_SUCCESS;
  for (std::size_t i = 0; i < count; ++i) {
    cassette::SettledImage settled = cassette::settled_image(group, i);
    say_held_report(console, settled.lines);
    if (say_in_place_outcome(console, *settled.outcome, said) != EXIT_SUCCESS) {
      status = EXIT_FAILURE;
    }
  }
  return status;
}

}  // namespace

int fix_each_in_place(Console& console, const cassette::StandardStreams& streams,
                      const cassette::FileBuffers& buffers, const std::vector<std::string>& names,
                      const cassette::FixJob& job) {
  cassette::InPlaceGroup group{};
  cassette::start_group(group, {&streams, buffers, &report(console)}, job, console.quiet);
  int status = EXIT_SUCCESS;
  cassette::RunCount said{};  // the images said so far, by how each came out
  for (const std::string& image_name : names) {
    cassette::Admission admission = cassette::admit(group, image_name.c_str());
    if (admission.commit_first) {
      if (commit_and_say(console, group, said) != EXIT_SUCCESS) {
        status = EXIT_FAILURE;
      }
      admission = cassette::admit(group, image_name.c_str());  // as the commit left its name
    }
    cassette::fix_into_group(group, image_name.c_str(), admission);
  }
  if (commit_and_say(console, group, said) != EXIT_SUCCESS) {
    status = EXIT_FAILURE;
  }
  say_summary(console, said, cassette::RunMode::IN_PLACE);
  return status;
}

}  // namespace cli
