#include "cassette/replacement.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace cassette {

namespace {

// The temporary file is no longer the run's: an interrupt leaves its name alone.
void forget_temporary(Replacement& replacement) {
  platform::forget_on_interrupt(replacement.slot);
  replacement.temporary.clear();
}

// Creates a new file in the folder of `target`, exclusively (never an existing file), named after
// it with a dot in front, so that listings and `*.cas` pass it by, and ".tmp" behind, so that it
// is never taken for an image. An interrupt removes it from before it exists.
platform::Created create_beside(const std::string& target, bool owner_only, std::size_t slot,
                                platform::File& file, std::string& name) {
  std::string folder = platform::folder_part(target);
  std::string base = target.substr(folder.size());
  // Not the whole of a long name, whose length the system limits for the new name too; never cut
  // inside a UTF-8 character.
  constexpr std::size_t KEPT = 128;
  if (base.size() > KEPT) {
    std::size_t cut = KEPT;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    base.resize(cut);
  }
  // Names differ from run to run and from process to process (the stack's address), and one that
  // is taken all the same only makes the next try.
  auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&folder));
  platform::Created created = platform::Created::TAKEN;
  for (int tries = 0; tries < 100 && created == platform::Created::TAKEN; ++tries) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx.tmp",
                  static_cast<unsigned long long>(seed >> 32));
    platform::forget_on_interrupt(slot);  // before the name it points to changes
    name = folder + "." + base + suffix;
    platform::remove_on_interrupt(slot, name);
    created = platform::create_new(name, file, owner_only);
  }
  if (created != platform::Created::NEW) {
    platform::forget_on_interrupt(slot);
    name.clear();
  }
  return created == platform::Created::TAKEN ? platform::Created::FAILED : created;
}

}  // namespace

platform::Created begin_replacement(Replacement& replacement, const char* name,
                                    const platform::FileStatus* like) {
  platform::Created created = platform::Created::REFUSED;
  if (platform::replaced_name(name, replacement.target) &&
      (like == nullptr || platform::may_replace(replacement.target, *like))) {
    // Kept to its owner until it has the mode of the file it replaces.
    created = create_beside(replacement.target, like != nullptr, replacement.slot, replacement.file,
                            replacement.temporary);
  }
  if (created != platform::Created::NEW) {
    replacement.target.clear();
    return created;
  }
  replacement.replaces_a_file = like != nullptr;
  if (like != nullptr && !platform::take_mode_of(replacement.file, *like)) {
    discard_replacement(replacement);
    return platform::Created::FAILED;
  }
  return created;
}

Committed commit_replacement(Replacement& replacement) {
  bool renamed = platform::close_file(replacement.file) &&
                 platform::replace_file(replacement.temporary, replacement.target);
  if (!renamed) {
    platform::remove_file(replacement.temporary);
  }
  forget_temporary(replacement);
  return renamed ? Committed::REPLACED : Committed::NOT_REPLACED;
}

void commit_replacements(Replacement* const* group, Committed* committed, std::size_t count) {
  // The syncs one after the other find most bytes on the disk already, written back as the files
  // were (start_writeback): the wait is paid about once for the group.
  for (std::size_t i = 0; i < count; ++i) {
    committed[i] = Committed::REPLACED;
    if (!platform::sync_file(group[i]->file)) {
      discard_replacement(*group[i]);
      committed[i] = Committed::NOT_REPLACED;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (committed[i] == Committed::REPLACED) {
      committed[i] = commit_replacement(*group[i]);
    }
  }
  // Each folder once: a later replacement in a folder already synced takes the same answer.
  for (std::size_t i = 0; i < count; ++i) {
    if (committed[i] != Committed::REPLACED) {
      continue;
    }
    std::string folder = platform::folder_part(group[i]->target);
    std::size_t same = 0;
    while (same < i && (committed[same] == Committed::NOT_REPLACED ||
                        platform::folder_part(group[same]->target) != folder)) {
      ++same;
    }
    if (same < i) {
      committed[i] = committed[same];
    } else if (!platform::sync_folder_of(group[i]->target)) {
      committed[i] = Committed::NOT_RECORDED;
    }
  }
}

void discard_replacement(Replacement& replacement) {
  platform::close_file(replacement.file);
  platform::remove_file(replacement.temporary);
  forget_temporary(replacement);
}

}  // namespace cassette
