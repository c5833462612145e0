// The fix in place's one decision, in memory: the new image compared with the old one through a
// source that reads the old bytes at an offset, and the outcome that the tool and the page both
// take from in_place_outcome, in its one order (among them the cases where the tool's and the
// page's former copies of that decision differed).
#include "cassette/in_place_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "harness/image_builder.h"
#include "harness/pass_harness.h"

namespace {

using cassette::Outcome;
using cassette::PassResult;
using namespace testing_images;

// The old image in memory, read back at most `chunk` bytes at a time, and not at all from
// `fails_at` on: a read stops short of it, and the next one fails.
struct OldImage {
  const Bytes* bytes;
  std::size_t chunk;
  std::size_t fails_at;
  std::size_t reads;
};

std::ptrdiff_t read_old(void* context, std::uint64_t offset, std::size_t size,
                        const std::uint8_t*& bytes) {
  auto& old = *static_cast<OldImage*>(context);
  ++old.reads;
  if (offset >= old.bytes->size()) {
    return 0;
  }
  if (offset >= old.fails_at) {
    return -1;
  }
  std::size_t count =
      std::min({size, old.chunk, old.bytes->size() - static_cast<std::size_t>(offset),
                old.fails_at - static_cast<std::size_t>(offset)});
  bytes = old.bytes->data() + offset;
  return static_cast<std::ptrdiff_t>(count);
}

// The comparison of `new_image`, handed over `part` bytes at a time as the pass's sink hands it,
// with `old`.
cassette::InPlaceComparison compared(const Bytes& new_image, OldImage& old, std::size_t part) {
  cassette::InPlaceComparison comparison =
      cassette::start_comparison({read_old, &old}, old.bytes->size());
  for (std::size_t at = 0; at < new_image.size(); at += part) {
    std::size_t size = std::min(part, new_image.size() - at);
    cassette::old_image_holds(comparison, new_image.data() + at, size);
    cassette::take_new_bytes(comparison, size);
  }
  return comparison;
}

// A comparison as it stands after the pass, set by hand.
cassette::InPlaceComparison state(bool differs, bool unreadable, std::uint64_t taken = 100) {
  return {{read_old, nullptr}, 100, taken, differs, unreadable};
}

// Every way the facts can stand, each with the one outcome: the pass cut short first, then no
// block, then the old image unreadable, then the caller's reason, then no difference.
TEST(InPlacePass, TheOutcomeComesFromTheFirstFactThatHolds) {
  struct Case {
    const char* what;
    PassResult result;
    std::uint64_t blocks;
    cassette::InPlaceComparison compared;
    Outcome given_up;
    Outcome outcome;
  };
  const auto same = state(false, false);
  const auto differs = state(true, false);
  const auto shorter = state(false, false, 60);
  const auto unreadable = state(false, true);
  const Case cases[] = {
      {"the same bytes", PassResult::WHOLE, 3, same, Outcome::DONE, Outcome::UNCHANGED},
      {"other bytes", PassResult::WHOLE, 3, differs, Outcome::DONE, Outcome::DONE},
      {"the old bytes but fewer", PassResult::WHOLE, 3, shorter, Outcome::DONE, Outcome::DONE},
      // The page once said the report was lost: the image is unchanged, whatever the report.
      {"a lost report, the same bytes", PassResult::REPORT_ERROR, 3, same, Outcome::DONE,
       Outcome::UNCHANGED},
      {"a lost report, other bytes", PassResult::REPORT_ERROR, 3, differs, Outcome::DONE,
       Outcome::REPORT_LOST},
      {"cut", PassResult::PREMATURE_END, 3, differs, Outcome::DONE, Outcome::PREMATURE_END},
      // The page once said it could not be read: the cut is what the image is.
      {"cut, the old image unreadable", PassResult::PREMATURE_END, 3, unreadable, Outcome::DONE,
       Outcome::PREMATURE_END},
      {"cut before any block", PassResult::PREMATURE_END, 0, same, Outcome::DONE,
       Outcome::PREMATURE_END},
      {"cut, the new image given up", PassResult::PREMATURE_END, 3, differs, Outcome::READ_ONLY,
       Outcome::PREMATURE_END},
      {"unreadable in the pass", PassResult::READ_ERROR, 3, same, Outcome::DONE,
       Outcome::CANNOT_READ},
      {"unwritable, the old image unreadable", PassResult::WRITE_ERROR, 3, unreadable,
       Outcome::DONE, Outcome::CANNOT_WRITE},
      {"no block", PassResult::WHOLE, 0, same, Outcome::DONE, Outcome::NO_BLOCK},
      {"no block, a lost report", PassResult::REPORT_ERROR, 0, same, Outcome::DONE,
       Outcome::NO_BLOCK},
      {"the old image unreadable", PassResult::WHOLE, 3, unreadable, Outcome::DONE,
       Outcome::CANNOT_READ},
      {"the old image unreadable, a lost report", PassResult::REPORT_ERROR, 3, unreadable,
       Outcome::DONE, Outcome::CANNOT_READ},
      {"the old image unreadable, the new given up", PassResult::WHOLE, 3, unreadable,
       Outcome::CANNOT_WRITE, Outcome::CANNOT_READ},
      {"read-only", PassResult::WHOLE, 3, differs, Outcome::READ_ONLY, Outcome::READ_ONLY},
      {"the new image not made", PassResult::WHOLE, 3, differs, Outcome::CANNOT_WRITE,
       Outcome::CANNOT_WRITE},
      {"read-only, a lost report", PassResult::REPORT_ERROR, 3, differs, Outcome::READ_ONLY,
       Outcome::READ_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cassette::PassTally tally{};
    tally.blocks = c.blocks;
    Outcome outcome = cassette::in_place_outcome(c.result, tally, c.compared, c.given_up);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(cassette::replaces_old_image(outcome),
              outcome == Outcome::DONE || outcome == Outcome::REPORT_LOST);
  }
}

// The real pass over real images, its new image compared with the old through the source at an
// offset in parts and reads of every size: what the tool and the page see.
TEST(InPlacePass, ThePassesNewImageComparedWithTheOldOne) {
  const cassette::FixJob job = job_with(64, 8);
  const Bytes demo = demo_file();
  const Bytes fixed = run_pass(demo, job).image;  // already as the fix makes it
  ASSERT_NE(fixed, demo);
  const Bytes fixed_and_more = join({fixed, leader(5)});
  const Bytes cut_inside = cut(fixed, fixed.size() - 2);  // before the end block's checksum
  struct Case {
    const char* what;
    const Bytes* image;
    std::size_t old_fails_at;
    std::size_t report_fails_after;
    Outcome outcome;
  };
  const Case cases[] = {
      {"short leaders", &demo, NEVER, NEVER, Outcome::DONE},
      {"fixed already", &fixed, NEVER, NEVER, Outcome::UNCHANGED},
      {"fixed already, a lost report", &fixed, NEVER, 0, Outcome::UNCHANGED},
      {"fixed already, then leader bytes", &fixed_and_more, NEVER, NEVER, Outcome::DONE},
      {"fixed already, the old image unreadable", &fixed, 100, NEVER, Outcome::CANNOT_READ},
      {"short leaders, unreadable after the first difference", &demo, 100, NEVER, Outcome::DONE},
      {"cut, the old image unreadable", &cut_inside, 0, NEVER, Outcome::PREMATURE_END},
  };
  for (const Case& c : cases) {
    for (std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << ", parts of " << part << ", reads of " << chunk);
        PassSetup setup;
        setup.report_fails_after = c.report_fails_after;
        PassRun run = run_pass(*c.image, job, setup);
        OldImage old{c.image, chunk, c.old_fails_at, 0};
        cassette::InPlaceComparison comparison = compared(run.image, old, part);
        EXPECT_EQ(comparison.taken, run.image.size());
        EXPECT_EQ(cassette::in_place_outcome(run.result, run.tally, comparison, Outcome::DONE),
                  c.outcome);
      }
    }
  }
}

// Once a difference is found, or the old image fails, nothing more of it is read.
TEST(InPlacePass, NothingMoreIsReadAfterTheFirstDifferenceOrFailure) {
  const Bytes old_bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t fails_at : {NEVER, std::size_t{0}}) {
    SCOPED_TRACE(fails_at == NEVER ? "a difference" : "a failed read");
    OldImage old{&old_bytes, 2, fails_at, 0};
    const Bytes new_image = {1, 2, 9, 4, 5, 6, 7, 8};
    cassette::InPlaceComparison comparison = compared(new_image, old, 3);  // parts of 3, 3, 2
    EXPECT_EQ(comparison.differs, fails_at == NEVER);
    EXPECT_EQ(comparison.unreadable, fails_at != NEVER);
    EXPECT_EQ(old.reads, fails_at == NEVER ? 2u : 1u);
    EXPECT_EQ(comparison.taken, new_image.size());
  }
}

}  // namespace
