// The fix in place of one image, with no file in it: the new image compared with the old one as
// the pass makes it, and, once the pass is over, what became of the image. The tool and the page
// both decide through it, so that both come to "Unchanged", "Fixed" or the reason an image was
// left by the same checks in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cassette/closing.h"
#include "cassette/fix_pass.h"

namespace cassette {

// Reads up to `size` bytes of the old image from `offset` on and points `bytes` at them, in a
// buffer of the source's own that stays good until its next read. Returns the count (at least 1), 0
// at the old image's end, or -1 on a read error.
struct ByteSourceAt {
  std::ptrdiff_t (*read_at)(void* context, std::uint64_t offset, std::size_t size,
                            const std::uint8_t*& bytes);
  void* context;
};

// The new image of an image fixed in place, compared with the old one as it is made, up to the
// first difference.
struct InPlaceComparison {
  ByteSourceAt old;        // the old image
  std::uint64_t old_size;  // of the old image, as it was when its pass began
  std::uint64_t taken;     // bytes of the new image so far
  bool differs;            // the old image holds other bytes than the new one, or fewer
  bool unreadable;         // reading the old image failed: nothing more is compared
};

// A comparison of a new image with the old image of `old_size` bytes that `old` reads.
InPlaceComparison start_comparison(ByteSourceAt old, std::uint64_t old_size);

// Whether the old image holds the `size` bytes of `data` where the new image has come to. At the
// first difference or failed read it sets `differs` or `unreadable` and returns false, as it does
// at once from then on. Counts nothing: take_new_bytes does.
bool old_image_holds(InPlaceComparison& compared, const std::uint8_t* data, std::size_t size);

// Counts `size` bytes more of the new image, once they are compared.
inline void take_new_bytes(InPlaceComparison& compared, std::size_t size) {
  compared.taken += size;
}

// How a fix in place came out, the first that holds: the pass cut short, no block, the old image
// unreadable, `given_up` (why the caller could not make the new image, or DONE), no difference;
// else DONE (or REPORT_LOST), and the new image is to replace the old one.
Outcome in_place_outcome(PassResult result, const PassTally& tally,
                         const InPlaceComparison& compared, Outcome given_up);

// Whether in_place_outcome's `outcome` has the new image replace the old one.
bool replaces_old_image(Outcome outcome);

}  // namespace cassette
