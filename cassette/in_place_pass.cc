/*
 * Checks a new image piece by piece against the old one, then turns the pass's result and that
 * comparison into one outcome. Each piece is looked up at `taken`, so old_image_holds must see it
 * before take_new_bytes counts it. `differs` and `unreadable` stay set once raised, and later
 * pieces are then not read at all.
 */
#include "cassette/in_place_pass.h"

#include <cstring>

namespace cassette {

InPlaceComparison start_comparison(ByteSourceAt old, std::uint64_t old_size) {
  return InPlaceComparison{old, old_size, 0, false, false};
}

bool old_image_holds(InPlaceComparison& compared, const std::uint8_t* data, std::size_t size) {
  if (compared.differs || compared.unreadable) {
    return false;
  }
  for (std::size_t done = 0; done < size;) {
    const std::uint8_t* old = nullptr;
    // A read may give fewer bytes than asked: for 100 bytes at `taken` 4000, a first read of 60 is
    // followed by one for 40 at 4060.
    std::ptrdiff_t count =
        compared.old.read_at(compared.old.context, compared.taken + done, size - done, old);
    if (count < 0) {
      compared.unreadable = true;
      return false;
    }
    if (count == 0 || std::memcmp(old, data + done, static_cast<std::size_t>(count)) != 0) {
      compared.differs = true;
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

Outcome in_place_outcome(PassResult result, const PassTally& tally,
                         const InPlaceComparison& compared, Outcome given_up) {
  switch (result) {
    // Cut inside a block or unreadable: replacing it would drop what the pass could not take.
    case PassResult::PREMATURE_END: return Outcome::PREMATURE_END;
    case PassResult::READ_ERROR: return Outcome::CANNOT_READ;
    case PassResult::WRITE_ERROR: return Outcome::CANNOT_WRITE;
    // Read to its end: a lost report changes nothing of the image.
    case PassResult::WHOLE:
    case PassResult::REPORT_ERROR: break;
  }
  // Without a block the pass writes nothing, so replacing would leave an empty image.
  if (tally.blocks == 0) {
    return Outcome::NO_BLOCK;
  }
  if (compared.unreadable) {
    return Outcome::CANNOT_READ;
  }
  if (given_up != Outcome::DONE) {
    return given_up;
  }
  // The sizes matter too: a new image of 900 bytes that matches the start of an old one of 1000
  // leaves `differs` false.
  if (!compared.differs && compared.taken == compared.old_size) {
    return Outcome::UNCHANGED;
  }
  return result == PassResult::REPORT_ERROR ? Outcome::REPORT_LOST : Outcome::DONE;
}

bool replaces_old_image(Outcome outcome) {
  return outcome == Outcome::DONE || outcome == Outcome::REPORT_LOST;
}

}  // namespace cassette
