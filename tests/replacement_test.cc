// The digest a fix in place keeps of an image it reads without a lease: the same bytes give the
// same digest however the reads cut them, and a byte changed, added or taken away gives another.
#include "files/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The digest of `bytes`, read in pieces of `piece` bytes (the last one shorter).
cassette::BytesDigest digest_of(const Bytes& bytes, std::size_t piece) {
  cassette::BytesDigest digest{};
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    cassette::add_to_digest(digest, bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return digest;
}

bool same(const cassette::BytesDigest& first, const cassette::BytesDigest& second) {
  return first.count == second.count && first.held_size == second.held_size &&
         std::equal(std::begin(first.lanes), std::end(first.lanes), std::begin(second.lanes)) &&
         std::equal(first.held, first.held + first.held_size, second.held);
}

TEST(Replacement, ADigestTellsBytesApartHoweverTheyAreRead) {
  Bytes bytes(100003);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  const cassette::BytesDigest whole = digest_of(bytes, bytes.size());
  for (std::size_t piece : {1, 7, 31, 32, 33, 65536}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(same(digest_of(bytes, piece), whole));
  }
  Bytes changed = bytes;
  for (std::size_t at : {std::size_t{0}, std::size_t{40000}, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    changed[at] ^= 0x01;
    EXPECT_FALSE(same(digest_of(changed, 7), whole));
    changed[at] ^= 0x01;
  }
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(same(digest_of(longer, 33), whole));
  EXPECT_FALSE(same(digest_of(Bytes(bytes.begin(), bytes.end() - 32), 33), whole));
}

}  // namespace
