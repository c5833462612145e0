#include "files/in_place.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cassette/block_objects.h"
#include "cassette/in_place_pass.h"
#include "cassette/report.h"
#include "files/replacement.h"
#include "files/run_steps.h"
#include "platform/platform.h"

namespace cassette {

namespace {

// An image fixed in place, its new image perhaps waiting to be put in its place.
struct InPlaceFix {
  const char* name;
  ImageEnd end;         // as fix_in_place said, then as commit_in_place settled it
  Replacement pending;  // the new image, while its temporary file is set
  std::uint64_t bytes;  // of the new image in `pending`
  // What its name reached when it was last looked at, just before, or nullptr: looked at anew.
  const platform::FileStatus* named;
  SharedFolders* folders;  // where its folder is shared with its group's, or nullptr
  // The largest image whose report lines the group kept memory for; an image that has grown past
  // it since it was looked at is left as it was, having changed. UINT64_MAX when none are held.
  std::uint64_t held_up_to;
};

// Refuses, before it is opened, an image to be fixed in place that is there but neither a regular
// file nor a folder: opening a FIFO would wait for a writer, and none can be replaced.
ImageEnd look_at_image(const RunFiles& files, const platform::FileStatus* named) {
  platform::FileStatus status{};
  bool known =
      named != nullptr ? (status = *named, true) : platform::name_status(files.input_name, status);
  if (known && status.kind != platform::FileKind::REGULAR) {
    return ended(Outcome::NOT_REGULAR, files.input_name);
  }
  return GOOD;  // a name with no file behind it fails when it is opened
}

// Refuses an open image that cannot be replaced by a new file: one that is not a regular file,
// or has other hard links, which a new file would part from it, or none, when it was replaced or
// removed since it was opened.
ImageEnd refuse_replacing(const RunFiles& files) {
  const platform::FileStatus& status = files.input_status;
  if (status.kind != platform::FileKind::REGULAR) {
    return ended(Outcome::NOT_REGULAR, files.input_name);
  }
  if (status.links == 0) {
    return ended(Outcome::CHANGED, files.input_name);
  }
  if (status.links != 1) {
    return ended(Outcome::HARD_LINKED, files.input_name);
  }
  return GOOD;
}

// The new image of an image fixed in place, compared with the old as it is made. The temporary
// file is made only at the first difference, with the equal bytes before it copied from the old
// image, so that an image that would not change is never written.
struct NewImage {
  RunFiles* files;
  const FileBuffers* buffers;
  InPlaceComparison compared;
  bool started;      // the temporary file is made, and takes every byte from now on
  Outcome given_up;  // why it could not be made (READ_ONLY, CANNOT_WRITE, CANNOT_READ), or DONE
};

// The old image's source for the comparison (`context` a NewImage): its bytes where the pass's
// input buffer still holds them (an image that fits in it is never read twice), else read back
// into the old image's buffer.
std::ptrdiff_t old_bytes(void* context, std::uint64_t at, std::size_t size,
                         const std::uint8_t*& bytes) {
  const auto& new_image = *static_cast<const NewImage*>(context);
  // The input buffer's bytes stand where the last read that got any put them, even after a read
  // that found the end.
  std::uint64_t read = new_image.files->input_read;
  std::uint64_t start = read - new_image.files->last_read;
  if (at >= start && at < read) {
    bytes = new_image.buffers->input + (at - start);
    return static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(size, read - at));
  }
  bytes = new_image.buffers->old;
  return platform::read_at(new_image.files->input, at, new_image.buffers->old,
                           std::min(size, new_image.buffers->old_size));
}

// Makes the temporary file, with the old image's mode, owner and group, and copies into it the
// bytes the new image has taken so far, which the old one holds too. Returns false, with
// `given_up` set, if it cannot.
bool start_new_image(NewImage& new_image) {
  RunFiles& files = *new_image.files;
  if (files.input_status.read_only) {  // its owner protected it, and root may not overrule that
    new_image.given_up = Outcome::READ_ONLY;
    return false;
  }
  if (begin_replacement(*files.replacement, files.input_name, &files.input_status, files.folders,
                        files.name_is_no_link, &files.input) != platform::Created::NEW) {
    files.error = platform::last_error();
    new_image.given_up = Outcome::CANNOT_WRITE;
    return false;
  }
  files.output_kind = OutputKind::REPLACEMENT;
  files.output = files.replacement->file;
  new_image.started = true;
  std::uint64_t taken = new_image.compared.taken;
  for (std::uint64_t at = 0; at < taken;) {
    auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(taken - at, new_image.buffers->old_size));
    const std::uint8_t* old = nullptr;
    std::ptrdiff_t count = old_bytes(&new_image, at, chunk, old);
    if (count <= 0) {
      files.error = count < 0 ? platform::last_error() : 0;
      new_image.given_up = Outcome::CANNOT_READ;
      return false;
    }
    if (!platform::write_file(files.output, old, static_cast<std::size_t>(count))) {
      files.error = platform::last_error();
      new_image.given_up = Outcome::CANNOT_WRITE;
      return false;
    }
    at += static_cast<std::uint64_t>(count);
  }
  return true;
}

// The image sink of a fix in place: see NewImage. Once the new image is given up, or the old one
// cannot be read back, the rest of it is dropped, so that the pass still reads and reports the
// whole image.
bool write_in_place(void* context, const std::uint8_t* data, std::size_t size) {
  auto& new_image = *static_cast<NewImage*>(context);
  bool kept = new_image.given_up == Outcome::DONE &&
              (new_image.started || old_image_holds(new_image.compared, data, size) ||
               (!new_image.compared.unreadable && start_new_image(new_image)));
  if (kept && new_image.started && !platform::write_file(new_image.files->output, data, size)) {
    new_image.files->error = platform::last_error();
    return false;
  }
  take_new_bytes(new_image.compared, size);
  return true;
}

// Fixes the image `fix.name` into a new image left in `fix.pending` for commit_in_place, when it
// is a lone regular file, not read-only, read whole with a block, and the new image differs; one
// that would not change is never written. `fix.pending.slot` must be set.
void fix_in_place(const RunContext& run, const FixJob& job, InPlaceFix& fix) {
  const char* name = fix.name;
  report_fixing_in_place(*run.report, name, job.leader_bytes, job.gap_bytes);
  RunFiles files = files_of(RunMode::IN_PLACE, name, name, fix.pending);
  files.folders = fix.folders;
  files.name_is_no_link = fix.named != nullptr && !fix.named->link;
  ImageEnd opened = look_at_image(files, fix.named);
  if (opened.outcome == Outcome::DONE) {
    opened = open_input(files, *run.streams);
  }
  if (opened.outcome == Outcome::DONE) {
    opened = refuse_replacing(files);
  }
  if (opened.outcome == Outcome::DONE && files.input_status.size > fix.held_up_to) {
    opened = ended(Outcome::CHANGED, name);
  }
  // Before its first byte is read: from here on, a write by another program is found.
  if (opened.outcome == Outcome::DONE &&
      !watch_old_file(fix.pending, files.input,
                      is_stream(run.streams->error, files.input_status))) {
    opened = ended(Outcome::OPEN_FOR_WRITING, name);
  }
  if (opened.outcome != Outcome::DONE) {
    fix.end = refuse(files, opened);
    return;
  }
  // Read as far as its size, and no further: bytes another program adds make it a file that
  // changed, which its commit finds. A file that tells no size (of /proc) is read to its end.
  if (files.input_status.size > 0) {
    files.read_until = files.input_status.size;
  }
  files.digest = fix.pending.leased ? nullptr : &fix.pending.as_read;
  InputBuffer in = input_of(files, run);
  NewImage new_image{&files, &run.buffers, {}, false, Outcome::DONE};
  new_image.compared = start_comparison({old_bytes, &new_image}, files.input_status.size);
  OutputBuffer out = make_output(ByteSink{write_in_place, &new_image}, run.buffers.output,
                                 run.buffers.output_size);
  PassTally tally{};
  PassResult result = check_input_size(files, fix_stream(job, in, out, *run.report, tally));
  ImageEnd fixed =
      ended(in_place_outcome(result, tally, new_image.compared, new_image.given_up), name);
  if (fixed.outcome == Outcome::CANNOT_READ || fixed.outcome == Outcome::CANNOT_WRITE) {
    fixed.cause = cause_of(files.error);
  }
  // A new image whose bytes the old one holds, but not at its size, is started here, at its end.
  if (replaces_old_image(fixed.outcome) && !new_image.started && !start_new_image(new_image)) {
    fixed.outcome = new_image.given_up;
    fixed.cause = cause_of(files.error);
  }
  Keep keep = replaces_old_image(fixed.outcome) ? Keep::PENDING : Keep::NOTHING;
  if (keep == Keep::PENDING) {  // held open for the commit, which reads its attributes from it
    fix.pending.old = files.input;
    fix.pending.old_open = true;
    files.input_open = false;
  }
  close_files(files, PassResult::WHOLE, keep);
  fixed.tally = tally;
  fix.end = completed(files, fixed);
  fix.bytes = new_image.compared.taken;
}

// Puts the waiting new images of `fixes` in place at once: all reach stable storage before the
// first rename, and the renames before any outcome says so. Settles each outcome.
void commit_in_place(InPlaceFix* fixes, std::size_t count) {
  if (count > platform::INTERRUPT_SLOTS) {  // more than a group holds: never by the groups of -i
    commit_in_place(fixes, platform::INTERRUPT_SLOTS);
    commit_in_place(fixes + platform::INTERRUPT_SLOTS, count - platform::INTERRUPT_SLOTS);
    return;
  }
  Replacement* group[platform::INTERRUPT_SLOTS] = {};
  Committed committed[platform::INTERRUPT_SLOTS] = {};
  std::size_t pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!fixes[i].pending.temporary.empty()) {
      group[pending++] = &fixes[i].pending;
    }
  }
  commit_replacements(group, committed, pending);
  for (std::size_t i = 0, at = 0; i < count && at < pending; ++i) {
    if (&fixes[i].pending != group[at]) {
      continue;
    }
    ImageEnd& fixed = fixes[i].end;
    switch (committed[at++]) {
      case Committed::REPLACED: break;
      case Committed::NOT_REPLACED: fixed.outcome = Outcome::CANNOT_WRITE; break;
      case Committed::NOT_RECORDED: fixed.outcome = Outcome::NOT_RECORDED; break;
      case Committed::ATTRIBUTE_LOST: fixed.outcome = Outcome::ATTRIBUTE_LOST; break;
      case Committed::OWNER_LOST: fixed.outcome = Outcome::OWNER_LOST; break;
      case Committed::CHANGED: fixed.outcome = Outcome::CHANGED; break;
      case Committed::WRITTEN_TO_OLD:
        fixed.outcome = Outcome::WRITTEN_TO_OLD;
        fixed.other = fixes[i].pending.kept_old.c_str();
        break;
    }
    fixed.debris = fixes[i].pending.debris;
  }
}

// Bounds of a group: the images it holds, and the bytes of their new images not yet on stable
// storage. Each image waiting holds itself, its temporary file and its folder open, so the group
// leaves room below the limit on open files for the image being read and the standard streams.
constexpr std::size_t MOST_IMAGES = 256;
static_assert(MOST_IMAGES <= platform::INTERRUPT_SLOTS, "an image of a group a slot");
constexpr std::uint64_t MOST_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t DESCRIPTORS_KEPT = 16;
// The report lines held back until their images are committed: the buffer they pass through, the
// memory kept for them at first, and the most they may take; an image whose report could need
// more than is left has its lines written at once instead.
constexpr std::size_t STAGING_SIZE = 64u << 10;
constexpr std::size_t HELD_START = 1u << 20;
constexpr std::uint64_t MOST_HELD = std::uint64_t{64} << 20;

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
  bool report_goes_out;  // its report could need more than the held lines may take: written at once
  bool known;            // its name reaches a file, whose status is `status`
  platform::FileStatus status;
};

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

// Sets up `group` for a run that fixes images in place with `job`, its lines going to the report
// of `run`. Holds the lines of a group unless `quiet` or the report goes out a line at a time;
// then, too, each image is committed alone.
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
    group.held_report.counts_skipped = run.report->counts_skipped;
  }
}

// What the image `name` needs before it joins the group: see Admission.
Admission admit(const InPlaceGroup& group, const char* name) {
  platform::FileStatus status{};
  bool known = platform::name_status(name, status);
  std::uint64_t report = most_report_bytes(std::strlen(name), known ? status.size : 0,
                                           group.held_report.objects != nullptr);
  bool report_goes_out = group.holding && report > MOST_HELD;
  if (group.settled || group.count == 0) {  // the image starts a new group
    return {false, report_goes_out, known, status};
  }
  bool no_room = group.holding && report > MOST_HELD - group.held.size();
  return {group.count == group.most_images || group.bytes >= MOST_BYTES || no_room ||
              (known && waits_in_group(group, status)),
          report_goes_out, known, status};
}

// Fixes the image `name` into the group, as `admission` said (when it said to commit first, the
// caller commits and admits the image again): its report lines held or sent, its new image left
// waiting. Never commits. An image grown past its admitted size is left as it was, changed.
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
  bool held = group.holding && !admission.report_goes_out;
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

// Commits the new images waiting and settles every outcome of the group. Returns how many images
// it settled, whose lines and outcomes are then printed image by image, in order.
std::size_t commit_group(InPlaceGroup& group) {
  if (group.settled) {
    return 0;
  }
  commit_in_place(group.fixes.data(), group.count);
  close_folders(group.folders);
  group.settled = true;
  return group.count;
}

// Image `i` of a settled group, as it is to be printed.
SettledImage settled_image(const InPlaceGroup& group, std::size_t i) {
  std::size_t start = i == 0 ? 0 : group.ends[i - 1];
  const InPlaceFix& fix = group.fixes[i];
  return {fix.name,
          {reinterpret_cast<const char*>(group.held.data()) + start, group.ends[i] - start},
          &fix.end};
}

// Commits the group, then hands `settled`, image by image in order, its lines held and its
// outcome.
void commit_and_hand(InPlaceGroup& group, SettledSink settled) {
  std::size_t count = commit_group(group);
  for (std::size_t i = 0; i < count; ++i) {
    settled.take(settled.context, settled_image(group, i));
  }
}

}  // namespace

void fix_each_in_place(const RunContext& run, const FixJob& job, bool quiet,
                       const std::vector<std::string>& names, SettledSink settled) {
  InPlaceGroup group{};
  start_group(group, run, job, quiet);
  auto stopped = [&settled] { return settled.stop != nullptr && settled.stop(settled.context); };
  for (const std::string& image_name : names) {
    if (stopped()) {
      break;
    }
    Admission admission = admit(group, image_name.c_str());
    if (admission.commit_first) {
      commit_and_hand(group, settled);
      if (stopped()) {  // its lines may have been the ones that found the reader gone
        break;
      }
      admission = admit(group, image_name.c_str());  // as the commit left its name
    }
    fix_into_group(group, image_name.c_str(), admission);
  }
  commit_and_hand(group, settled);
}

}  // namespace cassette
