#include "files/in_place.h"

#include <algorithm>
#include <cstring>

#include "cassette/block_objects.h"
#include "platform/platform.h"

namespace cassette {

namespace {

// Bounds of a group: the images it holds, and the bytes of their new images not yet on stable
// storage. Each image waiting holds itself, its temporary file and its folder open, so the group
// leaves room below the limit on open files for the image being read and the standard streams.
constexpr std::size_t MOST_IMAGES = 256;
static_assert(MOST_IMAGES <= platform::INTERRUPT_SLOTS, "an image of a group a slot");
constexpr std::uint64_t MOST_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t DESCRIPTORS_KEPT = 16;
// The held report: its buffer before the held room, the room it starts with, and the most it may
// grow to; an image whose report could outgrow what is left goes out as it comes.
constexpr std::size_t STAGING_SIZE = 64u << 10;
constexpr std::size_t HELD_START = 1u << 20;
constexpr std::uint64_t MOST_HELD = std::uint64_t{64} << 20;

// The sink of the held report: appends to `held`, as far as the most it may hold (which the
// admission of each image keeps it from reaching).
bool hold_lines(void* context, const std::uint8_t* data, std::size_t size) {
  auto& group = *static_cast<InPlaceGroup*>(context);
  if (group.held.size() + size > MOST_HELD) {
    return false;
  }
  group.held.insert(group.held.end(), data, data + size);
  return true;
}

// The most report bytes a fix in place of the image `name` of `size` bytes can make, with its
// block objects or without.
std::uint64_t most_report_bytes(const char* name, std::uint64_t size, bool objects) {
  return cassette::most_report_bytes(std::strlen(name), size, objects);
}

// Whether the file `name` reaches is one whose new image waits in the group: named again (by the
// same name, another path, a link), it must be read as that new image, once the group is in place.
bool waits_in_group(const InPlaceGroup& group, const platform::FileStatus& status) {
  for (std::size_t i = 0; i < group.count; ++i) {
    const Replacement& pending = group.fixes[i].pending;
    if (!pending.temporary.empty() && pending.like.identity == status.identity) {
      return true;
    }
  }
  return false;
}

}  // namespace

void start_group(InPlaceGroup& group, const RunContext& run, const FixJob& job, bool quiet) {
  std::size_t descriptors = platform::open_files_free();
  std::size_t most = descriptors > 2 * DESCRIPTORS_KEPT ? (descriptors - DESCRIPTORS_KEPT) / 3 : 1;
  group.run = run;
  group.job = job;
  // A person watching a terminal sees each image's lines as they come, each image committed alone.
  bool alone = run.report->line_at_a_time;
  group.holding = !quiet && !alone;
  group.most_images = alone ? 1 : std::min(most, MOST_IMAGES);
  group.fixes.assign(group.most_images, InPlaceFix{});
  group.ends.assign(group.most_images, 0);
  group.count = 0;
  group.bytes = 0;
  group.settled = false;
  group.held.clear();
  if (group.holding) {
    group.held.reserve(HELD_START);
    group.staging.resize(STAGING_SIZE);
    group.held_report = {make_output({hold_lines, &group}, group.staging.data(), STAGING_SIZE),
                         false, run.report->names_shown};
    group.held_report.text = run.report->text;  // under JSON, the objects are held in its place
    group.held_report.objects = run.report->objects != nullptr ? &group.held_report.out : nullptr;
  }
}

Admission admit(const InPlaceGroup& group, const char* name) {
  platform::FileStatus status{};
  bool known = platform::name_status(name, status);
  std::uint64_t report =
      most_report_bytes(name, known ? status.size : 0, group.held_report.objects != nullptr);
  bool streams = group.holding && report > MOST_HELD;
  if (group.settled || group.count == 0) {  // the image starts a new group
    return {false, streams, known, status};
  }
  bool no_room = group.holding && report > MOST_HELD - group.held.size();
  return {group.count == group.most_images || group.bytes >= MOST_BYTES || no_room ||
              (known && waits_in_group(group, status)),
          streams, known, status};
}

void fix_into_group(InPlaceGroup& group, const char* name, const Admission& admission) {
  if (group.settled) {
    group.count = 0;
    group.bytes = 0;
    group.held.clear();
    group.held_report.out.used = 0;
    group.held_report.out.failed = false;
    group.settled = false;
  }
  RunContext context = group.run;
  bool held = group.holding && !admission.streams;
  if (held) {
    context.report = &group.held_report;
  }
  InPlaceFix& fix = group.fixes[group.count];
  // A commit since the admission may have changed what the name reaches.
  bool still_known = admission.known && !admission.commit_first;
  std::uint64_t held_up_to = !held ? UINT64_MAX : admission.known ? admission.status.size : 0;
  fix = InPlaceFix{name,           {},        {}, 0, still_known ? &admission.status : nullptr,
                   &group.folders, held_up_to};
  fix.pending.slot = group.count;
  fix_in_place(context, group.job, fix);
  fix.named = nullptr;         // the admission's, gone with it
  flush(context.report->out);  // the lines before a refusal too
  group.bytes += fix.bytes;
  group.ends[group.count++] = group.held.size();
}

std::size_t commit_group(InPlaceGroup& group) {
  if (group.settled) {
    return 0;
  }
  commit_in_place(group.fixes.data(), group.count);
  close_folders(group.folders);
  group.settled = true;
  return group.count;
}

SettledImage settled_image(const InPlaceGroup& group, std::size_t i) {
  std::size_t start = i == 0 ? 0 : group.ends[i - 1];
  const InPlaceFix& fix = group.fixes[i];
  return {fix.name,
          {reinterpret_cast<const char*>(group.held.data()) + start, group.ends[i] - start},
          &fix.outcome};
}

}  // namespace cassette
