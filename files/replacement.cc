#include "files/replacement.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace cassette {

namespace {

// Mixes the next stripe of 32 bytes into the lanes, a word each.
void add_stripe(BytesDigest& digest, const std::uint8_t* stripe) {
  constexpr std::uint64_t ODD = 0x9E3779B185EBCA87ULL;
  constexpr std::uint64_t OTHER_ODD = 0xC2B2AE3D27D4EB4FULL;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    std::uint64_t word = 0;
    std::memcpy(&word, stripe + 8 * lane, 8);
    std::uint64_t mixed = digest.lanes[lane] + word * OTHER_ODD;
    digest.lanes[lane] = ((mixed << 31) | (mixed >> 33)) * ODD;
  }
}

// Whether two digests were made of the same bytes, as far as a digest can tell.
bool same_digest(const BytesDigest& first, const BytesDigest& second) {
  return first.count == second.count && first.held_size == second.held_size &&
         std::memcmp(first.lanes, second.lanes, sizeof first.lanes) == 0 &&
         std::memcmp(first.held, second.held, first.held_size) == 0;
}

// Closes the replacement's folder, unless it is shared: the group closes that.
void release_folder(const Replacement& replacement) {
  if (!replacement.folder_shared) {
    platform::close_folder(replacement.folder);
  }
}

// The temporary file is gone or no longer the run's: an interrupt leaves its name alone, and the
// folder is released.
void forget_temporary(Replacement& replacement) {
  platform::forget_on_interrupt(replacement.slot);
  replacement.temporary.clear();
  release_folder(replacement);
}

// The folder of `shared` whose path is `path`, opened there if it is not yet and there is room,
// or nullptr.
platform::Folder* shared_folder(SharedFolders* shared, const std::string& path) {
  if (shared == nullptr) {
    return nullptr;
  }
  for (std::size_t i = 0; i < shared->count; ++i) {
    if (shared->folders[i].path == path) {
      return &shared->folders[i];
    }
  }
  if (shared->count == SharedFolders::MOST ||
      !platform::open_folder(path, shared->folders[shared->count])) {
    return nullptr;
  }
  return &shared->folders[shared->count++];
}

// Creates a new file in the open folder, exclusively (never an existing file), named after the
// target with a dot in front, so that listings and `*.cas` pass it by, and ".tmp" behind, so that
// it is never taken for an image. An interrupt removes it from before it exists.
platform::Created create_beside(Replacement& replacement, std::uint32_t mode) {
  std::string base = replacement.base;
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
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&base));
  platform::Created created = platform::Created::TAKEN;
  for (int tries = 0; tries < 100 && created == platform::Created::TAKEN; ++tries) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx.tmp",
                  static_cast<unsigned long long>(seed >> 32));
    platform::forget_on_interrupt(replacement.slot);  // before the name it points to changes
    replacement.temporary = "." + base + suffix;
    platform::remove_on_interrupt(replacement.slot, replacement.folder, replacement.temporary);
    created =
        platform::create_new(replacement.folder, replacement.temporary, replacement.file, mode);
    if (created != platform::Created::NEW) {
      platform::forget_on_interrupt(replacement.slot);  // that name may be another's file
    }
  }
  return created == platform::Created::TAKEN ? platform::Created::FAILED : created;
}

// Closes the old file, if it is held open.
void close_old(Replacement& replacement) {
  if (replacement.old_open) {
    platform::close_file(replacement.old);
    replacement.old_open = false;
  }
}

// Removes the temporary file by its name, or names it in `debris` if that fails.
void remove_temporary(Replacement& replacement) {
  if (!platform::remove_file(replacement.folder, replacement.temporary)) {
    replacement.debris = replacement.folder.path + replacement.temporary;
  }
}

// Gives the temporary file all the file it replaces has but its bytes, if a file stood there.
// Returns REPLACED, or why the temporary file must be discarded instead.
Committed take_attributes(Replacement& replacement) {
  platform::Taken taken =
      replacement.replaces_a_file
          ? platform::take_attributes_of(replacement.file,
                                         replacement.old_open ? &replacement.old : nullptr,
                                         replacement.folder, replacement.base, replacement.like)
          : platform::Taken::ALL;
  switch (taken) {
    case platform::Taken::ALL: return Committed::REPLACED;
    case platform::Taken::WOULD_WIDEN: return Committed::NOT_REPLACED;
    case platform::Taken::ATTRIBUTE_LOST: return Committed::ATTRIBUTE_LOST;
    case platform::Taken::OWNER_LOST: return Committed::OWNER_LOST;
  }
  return Committed::NOT_REPLACED;
}

// Renames the temporary file, closed already when `closed`, over its target; the folder stays
// open. Returns false, having removed it, if it could not be closed or renamed.
bool rename_into_place(Replacement& replacement, bool closed) {
  bool renamed =
      closed && platform::replace_file(replacement.folder, replacement.temporary, replacement.base);
  if (!renamed) {
    remove_temporary(replacement);
  }
  platform::forget_on_interrupt(replacement.slot);
  replacement.temporary.clear();
  return renamed;
}

// Whether the file the new one replaces is no longer the one it was made from, as it was.
bool changed(const Replacement& replacement) {
  return replacement.replaces_a_file &&
         !platform::still_as_read(replacement.folder, replacement.base, replacement.like);
}

// Whether the old file, open as `old`, holds the bytes it held when it was read, and no more.
bool old_bytes_as_read(const Replacement& replacement) {
  BytesDigest now{};
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::ptrdiff_t count = platform::read_at(replacement.old, now.count, buffer, sizeof buffer);
    if (count <= 0 || now.count + static_cast<std::uint64_t>(count) > replacement.as_read.count) {
      return count == 0 && same_digest(now, replacement.as_read);
    }
    add_to_digest(now, buffer, static_cast<std::size_t>(count));
  }
}

// Whether the target may have been written to since it was read, or is no longer that file: the
// last look before its new file takes its name. Its bytes, where it holds no lease, come first:
// the quick looks are the closer to the rename.
bool changed_since_read(const Replacement& replacement) {
  if (replacement.old_open && !replacement.leased && !old_bytes_as_read(replacement)) {
    return true;
  }
  return changed(replacement) || (replacement.leased && platform::lease_broken(replacement.old));
}

// The temporary file is gone: an interrupt leaves its name alone, and the old file is closed,
// which lets its lease go.
void settle(Replacement& replacement) {
  platform::forget_on_interrupt(replacement.slot);
  replacement.temporary.clear();
  close_old(replacement);
}

// After the swap: removes the old file, now under the temporary name, unless a writer broke its
// lease or it is not the file read; then swaps back (tried twice) and removes the new file. An
// interrupt meanwhile removes what the temporary name holds: a whole file stays in the target.
Committed settle_exchange(Replacement& replacement) {
  const platform::Folder& folder = replacement.folder;
  bool kept = !platform::lease_broken(replacement.old) &&
              platform::names_file(folder, replacement.temporary, replacement.like.identity);
  if (kept) {
    remove_temporary(replacement);
    settle(replacement);
    return Committed::REPLACED;
  }
  auto swap_back = [&] {
    return platform::exchange_files(folder, replacement.temporary, replacement.base) ==
           platform::Exchanged::EXCHANGED;
  };
  bool back = swap_back();
  if (!back) {
    // From here an interrupt leaves both names alone: the old file may stay where it is.
    platform::forget_on_interrupt(replacement.slot);
    back = swap_back();
  }
  if (back) {
    remove_temporary(replacement);
    settle(replacement);
    return Committed::CHANGED;
  }
  // The new file stays in place, and the old one, with what was written to it, beside it: it
  // holds another program's bytes, so neither the run nor an interrupt may remove it.
  replacement.kept_old = folder.path + replacement.temporary;
  settle(replacement);
  return Committed::WRITTEN_TO_OLD;
}

// Puts the synced new file in its target's place, if the target is still the file read: swapped
// with it where it is watched by a lease and names can be swapped, else renamed over it. Returns
// REPLACED, or, the target as it was, CHANGED or NOT_REPLACED. The old file is closed after.
Committed put_in_place(Replacement& replacement) {
  if (changed_since_read(replacement)) {
    discard_replacement(replacement);
    return Committed::CHANGED;
  }
  bool closed = platform::close_file(replacement.file);
  if (closed && replacement.leased) {
    switch (platform::exchange_files(replacement.folder, replacement.temporary, replacement.base)) {
      case platform::Exchanged::EXCHANGED: {
        Committed settled = settle_exchange(replacement);
        if (settled != Committed::REPLACED) {
          release_folder(replacement);
        }
        return settled;
      }
      case platform::Exchanged::FAILED: {
        // The target may have been removed or replaced in the instant since it was looked at.
        Committed failed = changed(replacement) ? Committed::CHANGED : Committed::NOT_REPLACED;
        remove_temporary(replacement);
        settle(replacement);
        release_folder(replacement);
        return failed;
      }
      case platform::Exchanged::UNSUPPORTED: break;  // renamed over it, just after the last look
    }
  }
  bool renamed = rename_into_place(replacement, closed);
  close_old(replacement);
  if (!renamed) {
    release_folder(replacement);
    return Committed::NOT_REPLACED;
  }
  return Committed::REPLACED;
}

// Whether the new file was renamed into its target's place.
bool was_renamed(Committed committed) {
  return committed == Committed::REPLACED || committed == Committed::NOT_RECORDED;
}

}  // namespace

void add_to_digest(BytesDigest& digest, const std::uint8_t* bytes, std::size_t size) {
  digest.count += size;
  if (digest.held_size > 0) {
    std::size_t taken = std::min(size, sizeof digest.held - digest.held_size);
    std::memcpy(digest.held + digest.held_size, bytes, taken);
    digest.held_size += taken;
    bytes += taken;
    size -= taken;
    if (digest.held_size < sizeof digest.held) {
      return;
    }
    add_stripe(digest, digest.held);
    digest.held_size = 0;
  }
  for (; size >= sizeof digest.held; bytes += sizeof digest.held, size -= sizeof digest.held) {
    add_stripe(digest, bytes);
  }
  std::memcpy(digest.held, bytes, size);
  digest.held_size = size;
}

void close_folders(SharedFolders& shared) {
  for (std::size_t i = 0; i < shared.count; ++i) {
    platform::close_folder(shared.folders[i]);
  }
  shared.count = 0;
}

platform::Created begin_replacement(Replacement& replacement, const char* name,
                                    const platform::FileStatus* like, SharedFolders* shared,
                                    bool no_link, const platform::File* old) {
  std::string path = platform::folder_part(name);
  std::string base = std::string(name).substr(path.size());
  platform::Folder* folder = shared_folder(shared, path);
  replacement.folder_shared =
      folder != nullptr && (no_link || !platform::names_a_link(*folder, base));
  if (replacement.folder_shared) {
    // What may_replace learns of the folder stays with the group's.
    if (like != nullptr && !platform::may_replace(*folder, base, *like)) {
      return platform::Created::REFUSED;
    }
    replacement.folder = *folder;
    replacement.base = base;
  } else {
    if (!platform::open_replaced(name, replacement.folder, replacement.base)) {
      return platform::Created::REFUSED;
    }
    if (like != nullptr && !platform::may_replace(replacement.folder, replacement.base, *like)) {
      platform::close_folder(replacement.folder);
      return platform::Created::REFUSED;
    }
  }
  // Kept to its owner until it has the mode of the file it replaces, unless it may have that mode
  // from the start; a new output as open_for_writing would make it.
  std::uint32_t mode = like == nullptr  ? 0666
                       : old == nullptr ? 0600
                                        : platform::first_mode(replacement.folder, *old, *like);
  platform::Created created = create_beside(replacement, mode);
  if (created != platform::Created::NEW) {
    forget_temporary(replacement);
    return created;
  }
  replacement.replaces_a_file = like != nullptr;
  replacement.like = like != nullptr ? *like : platform::FileStatus{};
  return created;
}

Committed commit_replacement(Replacement& replacement) {
  Committed taken = take_attributes(replacement);
  if (taken != Committed::REPLACED) {
    discard_replacement(replacement);
    return taken;
  }
  bool renamed = rename_into_place(replacement, platform::close_file(replacement.file));
  close_old(replacement);
  release_folder(replacement);
  return renamed ? Committed::REPLACED : Committed::NOT_REPLACED;
}

void commit_replacements(Replacement* const* pending, Committed* committed, std::size_t count) {
  // The syncs one after the other find most bytes on the disk already, written back as the files
  // were (start_writeback): the wait is paid about once for the group.
  for (std::size_t i = 0; i < count; ++i) {
    Replacement& replacement = *pending[i];
    committed[i] = take_attributes(replacement);
    if (committed[i] != Committed::REPLACED) {
      // Its attributes are read from the target, which may have been replaced since.
      committed[i] = changed(replacement) ? Committed::CHANGED : committed[i];
      discard_replacement(replacement);
    } else if (!platform::sync_file(replacement.file)) {
      discard_replacement(replacement);
      committed[i] = Committed::NOT_REPLACED;
    }
  }
  // A file another program wrote to (or put in the target's place) since it was read keeps what
  // it was given: checked as close to the rename as can be, and after a swap.
  for (std::size_t i = 0; i < count; ++i) {
    if (committed[i] == Committed::REPLACED) {
      committed[i] = put_in_place(*pending[i]);
    }
  }
  // Each folder once: a later replacement in a folder already synced takes the same answer.
  for (std::size_t i = 0; i < count; ++i) {
    if (committed[i] != Committed::REPLACED) {
      continue;
    }
    std::size_t same = 0;
    while (same < i && (!was_renamed(committed[same]) ||
                        pending[same]->folder.path != pending[i]->folder.path)) {
      ++same;
    }
    if (same < i) {
      committed[i] = committed[same];
    } else if (!platform::sync_folder(pending[i]->folder)) {
      committed[i] = Committed::NOT_RECORDED;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Replacement& replacement = *pending[i];
    if (was_renamed(committed[i])) {  // the others' folders are closed with their temporary files
      release_folder(replacement);
    }
  }
}

bool watch_old_file(Replacement& replacement, platform::File& old, bool is_standard_error) {
  platform::Lease lease = platform::take_read_lease(old);
  replacement.leased = lease == platform::Lease::HELD;
  return lease != platform::Lease::OPEN_FOR_WRITING || is_standard_error;
}

void discard_replacement(Replacement& replacement) {
  platform::close_file(replacement.file);
  remove_temporary(replacement);
  forget_temporary(replacement);
  close_old(replacement);
}

}  // namespace cassette
