#include "cli/in_place.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/messages.h"

namespace cli {

namespace {

// Bounds of a group: the images it holds, and the bytes of their new images not yet on stable
// storage. Each image waiting holds its temporary file and its folder open, so the group leaves
// room below the limit on open files for the input and the standard streams.
constexpr std::size_t MOST_IMAGES = 256;
static_assert(MOST_IMAGES <= platform::INTERRUPT_SLOTS, "an image of a group a slot");
constexpr std::uint64_t MOST_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t DESCRIPTORS_KEPT = 16;
// Where the pass puts its report lines before they are held: the held room takes them.
constexpr std::size_t STAGING_SIZE = 64u << 10;
constexpr std::size_t HELD_SIZE = 1u << 20;

// A run of fixes in place and the group it is filling.
struct InPlaceRun {
  Console* console;
  // The group: fixes[first] to fixes[count - 1]. An image stays at its place while it is fixed
  // (its temporary file's name is the interrupt's), so a group committed in the middle of an
  // image's pass leaves that image first in the next group, where it stands.
  std::vector<cassette::InPlaceFix> fixes;
  std::vector<std::size_t> ends;  // where the report lines of each end in `held`
  std::size_t first;
  std::size_t count;
  std::size_t most_images;
  std::uint64_t bytes;  // of the new images waiting
  std::vector<std::uint8_t> held;
  std::size_t held_used;
  bool streaming;  // the current image's lines outgrew `held`: they go straight to the console
  int status;
  cassette::RunCount said;  // the images said so far, by how each came out
};

// Commits the group, then says, image by image in order, its lines held and its closing line.
// Lines held past the last image, of the image being fixed, stay.
void release(InPlaceRun& run) {
  cassette::commit_in_place(run.fixes.data() + run.first, run.count - run.first);
  std::size_t start = 0;
  for (std::size_t i = run.first; i < run.count; ++i) {
    say_held_report(*run.console,
                    std::string_view(reinterpret_cast<const char*>(run.held.data()) + start,
                                     run.ends[i] - start));
    start = run.ends[i];
    const cassette::InPlaceFix& fix = run.fixes[i];
    if (say_in_place_outcome(*run.console, fix.outcome, fix.name, run.said) != EXIT_SUCCESS) {
      run.status = EXIT_FAILURE;
    }
  }
  if (start > 0) {  // nothing is held under -q or on a terminal, where `held` has no room at all
    std::memmove(run.held.data(), run.held.data() + start, run.held_used - start);
    run.held_used -= start;
  }
  run.first = run.count;
  run.bytes = 0;
}

// The sink of the held report: keeps the lines in `held` until the group is committed.
bool hold_lines(void* context, const std::uint8_t* data, std::size_t size) {
  auto& run = *static_cast<InPlaceRun*>(context);
  if (!run.streaming && run.held.size() - run.held_used < size) {
    release(run);  // the images before this one, whose lines and closing lines must come first
    say_held_report(*run.console, std::string_view(reinterpret_cast<const char*>(run.held.data()),
                                                   run.held_used));
    run.held_used = 0;
    run.streaming = true;
  }
  if (run.streaming) {
    say_held_report(*run.console, std::string_view(reinterpret_cast<const char*>(data), size));
  } else {
    std::memcpy(run.held.data() + run.held_used, data, size);
    run.held_used += size;
  }
  return true;
}

// Whether the file `name` reaches is one whose new image waits in the group: named again (by the
// same name, another path, a link), it must be read as that new image, once the group is in place.
bool waits_in_group(const InPlaceRun& run, const char* name) {
  platform::FileStatus status{};
  if (!platform::name_status(name, status)) {
    return false;
  }
  for (std::size_t i = run.first; i < run.count; ++i) {
    const cassette::Replacement& pending = run.fixes[i].pending;
    if (!pending.temporary.empty() && pending.like.identity == status.identity) {
      return true;
    }
  }
  return false;
}

}  // namespace

int fix_each_in_place(Console& console, const cassette::StandardStreams& streams,
                      const cassette::FileBuffers& buffers, const std::vector<std::string>& names,
                      const cassette::FixJob& job) {
  std::size_t descriptors = platform::open_files_free();
  std::size_t most = descriptors > 2 * DESCRIPTORS_KEPT ? (descriptors - DESCRIPTORS_KEPT) / 2 : 1;
  InPlaceRun run{&console, {},    {},           0, 0, std::min(most, MOST_IMAGES), 0, {},
                 0,        false, EXIT_SUCCESS, {}};
  // A person watching a terminal sees each image's lines as they come, each image committed alone.
  cassette::Report& shown = report(console);
  bool held = !console.quiet && !shown.line_at_a_time;
  std::vector<std::uint8_t> staging(held ? STAGING_SIZE : 0);  // the pass's, while `held`
  cassette::Report held_report{};
  if (held) {
    run.held.resize(HELD_SIZE);
    held_report = {cassette::make_output({hold_lines, &run}, staging.data(), staging.size()), false,
                   shown.names_shown};
    held_report.text = shown.text;  // under JSON, the objects are held in its place
    held_report.objects = shown.objects != nullptr ? &held_report.out : nullptr;
  } else if (shown.line_at_a_time) {
    run.most_images = 1;
  }
  run.fixes.resize(run.most_images);
  run.ends.resize(run.most_images);
  cassette::RunContext context{&streams, buffers, held ? &held_report : &shown};
  for (const std::string& image : names) {
    if (run.count == run.most_images || run.bytes >= MOST_BYTES ||
        waits_in_group(run, image.c_str())) {
      release(run);
      run.first = run.count = 0;
    }
    cassette::InPlaceFix& fix = run.fixes[run.count];
    fix = cassette::InPlaceFix{image.c_str(), {}, {}, 0};
    fix.pending.slot = run.count;
    run.streaming = false;
    cassette::fix_in_place(context, job, fix);
    cassette::flush(context.report->out);  // the lines before a refusal too
    run.bytes += fix.bytes;
    run.ends[run.count++] = run.held_used;
  }
  release(run);
  say_summary(console, run.said, cassette::RunMode::IN_PLACE);
  return run.status;
}

}  // namespace cli
