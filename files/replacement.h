// A new file that takes the place of another whole or not at all: written under a temporary name
// beside the file it replaces, then renamed over it in one step, or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace cassette {

// The folders the replacements of a group are made in, each opened once and shared by them, with
// what was learnt of it; closed together by close_folders once they are all committed.
struct SharedFolders {
  static constexpr std::size_t MOST = 8;
  platform::Folder folders[MOST];
  std::size_t count;
};

// Closes every folder of `shared` and empties it.
void close_folders(SharedFolders& shared);

// What bytes read in order held, whatever the sizes of the reads: four lanes of words mixed by
// multiplication, the bytes after the last stripe of 32 held back. Starts all zero.
struct BytesDigest {
  std::uint64_t lanes[4];
  std::uint8_t held[32];
  std::size_t held_size;
  std::uint64_t count;  // of bytes
};

// Adds the next `size` bytes to `digest`.
void add_to_digest(BytesDigest& digest, const std::uint8_t* bytes, std::size_t size);

// A temporary file and the file it is to replace, both named in their open folder. `temporary`
// is empty when there is none, and the folder is open only while it is set.
struct Replacement {
  platform::Folder folder;  // the target's: the file it replaces, the name given or the file a
                            // link points to
  bool folder_shared;       // `folder` is one of a group's SharedFolders, closed with them
  std::string base;         // the target's name in `folder`
  std::string temporary;    // the temporary file's name in `folder`, until it is renamed or removed
  platform::File file;      // open for reading and writing while `temporary` is set
  bool replaces_a_file;     // a file stood at the target when the temporary file was made
  platform::FileStatus like;  // that file, whose attributes the new one takes before the rename
  // That file, held open from its reading (in place) until the replacement is committed or
  // discarded, when `old_open`: its attributes are read through it.
  platform::File old;
  bool old_open;
  bool leased;  // `old` holds a read lease (watch_old_file): a writer's open breaks it and waits
  // Else, for a file held open as `old`: its bytes as they were read, which the caller adds.
  BytesDigest as_read;
  std::size_t slot;      // the interrupt's slot for its name: see platform::remove_on_interrupt
  std::string debris;    // the path of a temporary file that could not be removed, else empty
  std::string kept_old;  // WRITTEN_TO_OLD: the path the old file, written to, now has
};

// Opens a temporary file beside the file `name` leads to, to replace the file `like` (open as
// `old`, if given), or to be made as `name` when `like` is nullptr; REFUSED when it may not. Its
// folder is shared through `shared` unless `name` is a link (`no_link`: it was just seen not to
// be).
platform::Created begin_replacement(Replacement& replacement, const char* name,
                                    const platform::FileStatus* like,
                                    SharedFolders* shared = nullptr, bool no_link = false,
                                    const platform::File* old = nullptr);

// Watches `old`, open for reading and not yet read, for another program's write until the commit:
// by a lease where the system gives one, else by its bytes read again just before the rename.
// False if it is open for writing or mapped writable (its being the run's standard error aside).
bool watch_old_file(Replacement& replacement, platform::File& old, bool is_standard_error);

// What became of a replacement that was to be kept. The temporary file is gone either way.
enum class Committed {
  REPLACED,        // the new file stands in its target's place (on stable storage, when durable)
  NOT_REPLACED,    // closing, syncing or renaming it failed: the target is as it was
  NOT_RECORDED,    // it stands in its target's place, but the folder could not be synced after
  ATTRIBUTE_LOST,  // an extended attribute of the target could not be kept: it is as it was
  OWNER_LOST,      // the target's owner or group could not be kept: it is as it was
  CHANGED,         // the target was no longer the file it was made from: it is left as it was
  // the new file stands in the target's place, but another program wrote to the old one, which
  // could not be put back: it is kept, never removed, as `kept_old`
  WRITTEN_TO_OLD,
};

// Gives the temporary file all the file it replaces has but its bytes (last, so that no write
// clears a set-ID bit), closes it and renames it over its target, without waiting for the disk.
// One that would widen an access, or cannot be read or stored, refuses.
Committed commit_replacement(Replacement& replacement);

// Puts the `count` replacements of `pending` in place durably: every new file synced, then each
// put in place (a leased target swapped with it, and back if the lease broke), then each folder
// synced once. `committed[i]` says what became of `*pending[i]`.
void commit_replacements(Replacement* const* pending, Committed* committed, std::size_t count);

// Closes and removes the temporary file: its target stays as it was. One that cannot be removed
// is named in `debris`.
void discard_replacement(Replacement& replacement);

}  // namespace cassette
