// The fixing pass in memory: the report, the new image and the result, byte for byte, for each
// kind of input, and what is left behind when the input or an output fails.
#include <gtest/gtest.h>

#include "cassette/report.h"
#include "harness/image_builder.h"
#include "harness/memory_sink.h"
#include "harness/pass_harness.h"
#include "harness/reference_model.h"

namespace {

using cassette::PassResult;
using namespace testing_images;

// What `put` makes of a report, on a terminal or not.
template <typename Put>
std::string report_text(Put put) {
  // The sink collects in memory what the report's output hands on, and both it and the buffer are
  // locals that the report works through, so the text is returned by value before they go.
  MemorySink sink;
  std::uint8_t room[256];
  cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), false, false};
  put(report);
  // Text still waiting in the buffer reaches the sink only by this flush; without it the bytes
  // returned below could be short or empty.
  cassette::flush(report.out);
  return sink.bytes;
}

// The checksum adds up type, length and data: 0x01 + 0x02 + 0x41 + 0x42 = 0x86. A block stored
// with 0x87 or 0x00 therefore fails.
const Bytes DATA_AB = {0x41, 0x42};  // with type 0x01, checksum 0x86
// Fifteen bytes: eight of name padded with spaces, the file type (2 is BINARY), the ASCII and gap
// flags, then the start and load addresses, high byte first.
const Bytes DEMO_NAME = name_data("DEMO", 2, 0x0E1F, 0x0E00);

// The six lines that follow a name block's own "Block" line in the report, so such a block
// accounts for seven lines in all.
constexpr char DEMO_NAME_LINES[] =
    "\tFilename: \"DEMO    \"\n"
    "\tFiletype: BINARY\n"
    "\tAscii flag: 00\n"
    "\tGap flag  : 00\n"
    "\tStart Addr: 0e1f\n"
    "\tLoad Addr : 0e00\n";

// One input with its two counts, and everything the pass must give for them. The members are
// filled by position in the table, so their order matters.
struct Case {
  const char* what;
  Bytes input;
  // Both counts are signed, as the caller may give them; a negative one writes as many bytes as 0
  // does.
  std::int16_t leader;
  std::int16_t gap;
  std::string report;  // after the "Fixing" line
  Bytes image;
  PassResult result;
};

// Compares all three results without stopping at the first mismatch, so one failing case shows its
// result, report and image together.
void expect_case(const Case& c, const PassRun& run) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.report, c.report);
  EXPECT_EQ(run.image, c.image);
}

// The expected images follow one rule. A data block gets gap + 1 leader bytes before it and 1
// after it; a name block gets the leader count added on both sides. With leader 4 and gap 2 that
// is 3 and 1 for data, 4 + 2 + 1 = 7 and 4 + 1 = 5 for a name. The input's own leader is dropped,
// not added to.
std::vector<Case> pass_cases() {
  Bytes block_ab = block(0x01, DATA_AB);
  Bytes name_block = block(0x00, DEMO_NAME);
  // The largest counts give 32767 + 32767 + 1 = 65535 bytes before a name block and 32768 after
  // it, more than the signed 16-bit type of the counts holds. Where a file name contains zero
  // bytes, the expected report is built from a std::string of stated length, as a plain literal
  // would end at the first zero.
  return {
      {"empty input", {}, 4, 2, "", {}, PassResult::WHOLE},
      {"no sync byte anywhere", {0x55, 0x00, 0xFF, 0x3B, 0x3D}, 4, 2, "", {}, PassResult::WHOLE},
      {"a data block between leaders", join({leader(2), block_ab, leader(1)}), 4, 2,
       "Block 001: Type 01 Length 002\n", join({leader(3), block_ab, leader(1)}),
       PassResult::WHOLE},
      {"a name block gets the leader on both sides", join({leader(1), name_block, leader(1)}), 4, 2,
       std::string("Block 001: Type 00 Length 015\n") + DEMO_NAME_LINES,
       join({leader(7), name_block, leader(5)}), PassResult::WHOLE},
      {"a bad checksum is reported and copied as stored", block_with_checksum(0x01, DATA_AB, 0x87),
       4, 2, "Block 001: Type 01 Length 002\nBlock 001: Fails checksum\n",
       join({leader(3), block_with_checksum(0x01, DATA_AB, 0x87), leader(1)}), PassResult::WHOLE},
      {"leader 0: a name block gets only the gap", name_block, 0, 2,
       std::string("Block 001: Type 00 Length 015\n") + DEMO_NAME_LINES,
       join({leader(3), name_block, leader(1)}), PassResult::WHOLE},
      {"negative counts write nothing", join({name_block, block_ab}), -1, -32768,
       std::string("Block 001: Type 00 Length 015\n") + DEMO_NAME_LINES +
           "Block 002: Type 01 Length 002\n",
       join({leader(1), name_block, leader(1), leader(1), block_ab, leader(1)}), PassResult::WHOLE},
      {"the largest counts", name_block, 32767, 32767,
       std::string("Block 001: Type 00 Length 015\n") + DEMO_NAME_LINES,
       join({leader(65535), name_block, leader(32768)}), PassResult::WHOLE},
      {"junk between blocks is dropped, a sync right after a checksum opens a block",
       join({Bytes{0x01, 0x02}, block_ab, block(0x02, {}), Bytes{0xAA}, block(0x03, {0x3C})}), 0, 0,
       "Block 001: Type 01 Length 002\nBlock 002: Type 02 Length 000\n"
       "Block 003: Type 03 Length 001\n",
       join({leader(1), block_ab, leader(2), block(0x02, {}), leader(2), block(0x03, {0x3C}),
             leader(1)}),
       PassResult::WHOLE},
      {"sync bytes inside data are data", block(0x01, {0x3C, 0x3C, 0x00, 0x3C}), 0, 0,
       "Block 001: Type 01 Length 004\n",
       join({leader(1), block(0x01, {0x3C, 0x3C, 0x00, 0x3C}), leader(1)}), PassResult::WHOLE},
      {"a short name block shows zeros past its length, not an earlier block's bytes",
       join({block(0x01, Bytes(255, 0xEE)), block(0x00, {'A', 'B'})}), 0, 0,
       "Block 001: Type 01 Length 255\nBlock 002: Type 00 Length 002\n"
       "\tFilename: \"AB" +
           std::string(6, '\0') +
           "\"\n"
           "\tFiletype: BASIC\n\tAscii flag: 00\n\tGap flag  : 00\n"
           "\tStart Addr: 0000\n\tLoad Addr : 0000\n",
       join({leader(1), block(0x01, Bytes(255, 0xEE)), leader(2), block(0x00, {'A', 'B'}),
             leader(1)}),
       PassResult::WHOLE},
      {"file name bytes are printed as they are, types and flags in lowercase hex",
       block(0x00, {0x00, 0x3C, 0xFF, '"', '\t', '\n', 'z', 0x80, 0x07, 0xAB, 0xCD, 0xFF, 0xEE,
                    0x12, 0x34, 0x99}),
       0, 0,
       "Block 001: Type 00 Length 016\n"
       "\tFilename: \"" +
           std::string("\x00\x3C\xFF\"\t\nz\x80", 8) +
           "\"\n"
           "\tFiletype: UNKNOWN\n\tAscii flag: ab\n\tGap flag  : cd\n"
           "\tStart Addr: ffee\n\tLoad Addr : 1234\n",
       join({leader(1),
             block(0x00, {0x00, 0x3C, 0xFF, '"', '\t', '\n', 'z', 0x80, 0x07, 0xAB, 0xCD, 0xFF,
                          0xEE, 0x12, 0x34, 0x99}),
             leader(1)}),
       PassResult::WHOLE},
      {"an end block of type 0xFF", block(0xFF, {}), 0, 8, "Block 001: Type ff Length 000\n",
       join({leader(9), block(0xFF, {}), leader(1)}), PassResult::WHOLE},
  };
}

TEST(FixPass, ReportsAndRewritesEachKindOfInput) {
  for (const Case& c : pass_cases()) {
    // The same job settings reach the pass as a user's counts would, so the negative and largest
    // values are converted by job_with before any block is read.
    expect_case(c, run_pass(c.input, job_with(c.leader, c.gap)));
  }
}

TEST(FixPass, TheFixingLineShowsTheBytesEachRunWrites) {
  struct Counts {
    std::int16_t leader;
    std::int16_t gap;
    const char* line;
  };
  // The line must show the counts as they are used, not as they were given: -1 and -32768 both
  // appear as 0, in agreement with the image such a job writes.
  const Counts cases[] = {
      {512, 8, "Fixing in.cas to out.cas with 512 byte leader, 8 byte block gap\n"},
      {4, 2, "Fixing in.cas to out.cas with 4 byte leader, 2 byte block gap\n"},
      {0, 0, "Fixing in.cas to out.cas with 0 byte leader, 0 byte block gap\n"},
      {-1, -32768, "Fixing in.cas to out.cas with 0 byte leader, 0 byte block gap\n"},
      {32767, 1, "Fixing in.cas to out.cas with 32767 byte leader, 1 byte block gap\n"},
  };
  for (const Counts& c : cases) {
    // The line is asked for directly, since the report that run_pass returns begins with the first
    // block and does not hold it.
    EXPECT_EQ(report_text([&](cassette::Report& report) {
                cassette::FixJob job = job_with(c.leader, c.gap);
                cassette::report_fixing(report, "in.cas", "out.cas", job.leader_bytes,
                                        job.gap_bytes);
              }),
              c.line);
  }
}

TEST(FixPass, ABlockCutBeforeItsChecksumIsNeitherReportedNorWritten) {
  Bytes first = block(0x01, DATA_AB);
  // The five tails stop at successive places in a block, so each field in turn is the first one
  // missing.
  const Bytes cuts[] = {
      {0x3C},                          // after the sync
      {0x3C, 0x01},                    // after the type
      {0x3C, 0x01, 0x00},              // after a length of 0: only the checksum is missing
      {0x3C, 0x01, 0x02, 0x41},        // inside the data
      {0x3C, 0x01, 0x02, 0x41, 0x42},  // where the checksum should be
  };
  for (const Bytes& tail : cuts) {
    PassRun run = run_pass(join({leader(3), first, tail}), job_with(4, 2));
    EXPECT_EQ(run.result, PassResult::PREMATURE_END) << tail.size();
    EXPECT_EQ(run.report, "Block 001: Type 01 Length 002\n") << tail.size();
    // The image ends with the one byte that closes the first block. Not even the leader for the
    // second block is there, so nothing may be written for a block until its checksum has been
    // read.
    EXPECT_EQ(run.image, join({leader(3), first, leader(1)})) << tail.size();
  }
}

// Cut the demo file at every length: inside a block the pass ends early, between blocks it is
// done, and either way the image and the report hold exactly the blocks that were complete.
TEST(FixPass, AnImageCutAtEveryLengthKeepsExactlyTheCompleteBlocks) {
  Bytes image = demo_file();
  // The run on empty input is the standard for the cuts before the first block is complete: no
  // report and no image.
  PassRun last_complete = run_pass({}, job_with(4, 2));
  bool in_block = false;
  std::size_t block_end = 0;  // where the block being read ends
  for (std::size_t length = 0; length <= image.size(); ++length) {
    // The byte at length - 1 is the one this cut adds. This test must stand before the closing
    // one: a checksum that happens to equal the sync byte is then still seen as part of its block,
    // not as the start of another.
    if (!in_block && length > 0 && image[length - 1] == cassette::SYNC_BYTE) {
      in_block = true;
      // Here length counts the bytes up to and including the sync, so image[length] is the type
      // and image[length + 1] the data length. Type, length and checksum make the 3. For a sync at
      // index 10 with 2 data bytes, length is 11 and the block ends at 11 + 3 + 2 = 16. The bound
      // keeps the read inside the image.
      block_end = length + 3 + (length + 1 < image.size() ? image[length + 1] : 0);
    }
    // At this length the checksum is included, so the block is complete and the pass must end
    // whole again.
    if (in_block && length == block_end) {
      in_block = false;
    }
    PassRun run = run_pass(cut(image, length), job_with(4, 2));
    SCOPED_TRACE(length);
    EXPECT_EQ(run.result, in_block ? PassResult::PREMATURE_END : PassResult::WHOLE);
    if (!in_block) {
      // A longer cut can only add blocks, so an image that shrinks means a complete block was
      // lost; the assertion stops the loop before that run becomes the standard.
      ASSERT_GE(run.image.size(), last_complete.image.size());
      // Each whole run becomes the standard for the cuts inside the next block, which must give
      // the same image and report while differing in their result.
      last_complete = run;
    }
    EXPECT_EQ(run.image, last_complete.image);
    EXPECT_EQ(run.report, last_complete.report);
  }
  EXPECT_EQ(last_complete.result, PassResult::WHOLE);
  // Makes sure that the loop really went through the whole demo file, up to the end block that is
  // its fifth.
  EXPECT_NE(last_complete.report.find("Block 005: Type ff Length 000\n"), std::string::npos);
}

TEST(FixPass, BlockNumbersGrowPastThreeDigitsAndDoNotWrap) {
  // 65537 is one more than 65536, the first number a 16-bit counter cannot hold; it would show 0
  // there and 1 for the last block.
  Bytes image = repeat(block(0x01, {}), 65537);
  PassRun run = run_pass(image, job_with(0, 0));
  ASSERT_EQ(run.result, PassResult::WHOLE);
  const std::string report = "\n" + run.report;  // every line, the first too, after a line end
  // Numbers have at least three digits and grow as needed. The last entry holds two lines in one
  // string, so blocks 65536 and 65537 must also follow each other directly.
  for (const char* line :
       {"\nBlock 001: Type 01 Length 000\n", "\nBlock 999: Type 01 Length 000\n",
        "\nBlock 1000: Type 01 Length 000\n", "\nBlock 65535: Type 01 Length 000\n",
        "\nBlock 65536: Type 01 Length 000\nBlock 65537: Type 01 Length 000\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  // Numbering starts at 1, so "000" could come only from a counter that wrapped.
  EXPECT_EQ(report.find("Block 000"), std::string::npos);
}

// Buffers of every small size, and reads that hand out one byte at a time, change nothing.
TEST(FixPass, BufferSizesDoNotChangeTheResult) {
  // The stray 0x12 between the two copies gives the skipped-byte count something to find; the
  // second copy puts the same blocks at other offsets in the buffers.
  Bytes image = join({demo_file(), Bytes{0x12}, demo_file()});
  PassSetup counted;
  counted.objects = true;
  PassRun expected = run_pass(image, job_with(40, 3), counted);
  // The sizes lie on both sides of 256, near the 255 data bytes that a block can hold at most, and
  // go down to a single byte, where every field of a block crosses a refill.
  for (std::size_t size : {1u, 2u, 3u, 7u, 16u, 255u, 256u, 257u, 1000u}) {
    PassSetup setup = counted;
    setup.input_buffer = setup.image_buffer = setup.report_buffer = size;
    // Gives reads of 1 to 5 bytes, for example 3 for a size of 7 and 1 for 255, so that short
    // reads and buffer ends fall at different places.
    setup.source_chunk = size % 5 + 1;
    PassRun run = run_pass(image, job_with(40, 3), setup);
    EXPECT_EQ(run.result, expected.result) << size;
    EXPECT_EQ(run.report, expected.report) << size;
    EXPECT_EQ(run.image, expected.image) << size;
    EXPECT_EQ(run.tally.skipped_bytes, expected.tally.skipped_bytes) << size;
  }
}

// The bytes a pass skips that are not the leader byte are counted, wherever they stand and however
// the input comes: what of an image is no part of a cassette image. A block's own bytes, and a
// block cut short, are not skipped.
TEST(FixPass, CountsTheSkippedBytesThatAreNotLeader) {
  struct Case {
    const char* what;
    Bytes input;
    std::uint64_t skipped;
  };
  const Bytes block_ab = block(0x01, DATA_AB);
  // Only bytes outside blocks count. In the third case 0x55 is leader, which leaves 4 of 5; in the
  // fourth 2 + 1 + 300 = 303. The long runs hide bytes that differ from 0x55 in as little as one
  // bit, such as 0x54 and 0xD5. In the block cut short, the three 9s count but the six bytes from
  // its sync onward do not.
  const Case cases[] = {
      {"empty input", {}, 0},
      {"leader alone", leader(40), 0},
      {"no sync byte anywhere", {0x55, 0x00, 0xFF, 0x3B, 0x3D}, 4},
      {"before, between and after blocks",
       join({Bytes{0x01, 0x02}, block_ab, leader(3), Bytes{0xAA}, block(0x02, {}),
             Bytes(300, 0x11)}),
       303},
      {"one byte in long runs of leader, at every place in a word",
       join({leader(13), Bytes{0x00}, leader(20), Bytes{0x56}, leader(7), Bytes{0x54}, leader(8),
             block_ab, leader(64), Bytes{0xD5}, leader(1), block_ab}),
       4},
      {"sync bytes and junk inside blocks are the blocks'",
       join({leader(2), block(0x01, {0x3C, 0x11, 0x3C}), leader(2)}), 0},
      {"a block cut short", join({Bytes{9, 9, 9}, cut(block(0x01, Bytes(10, 0x11)), 6)}), 3},
      {"the first bytes of a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference model must agree with the number in the table first, so a wrong expectation is
    // told apart from a wrong pass. Leader and gap are 0 here because the count concerns the input
    // alone.
    EXPECT_EQ(reference_fix(c.input, {"i", "o", 0, 0}).skipped, c.skipped);
    // 7, 8 and 9 put the buffer's end just before, at and just after an eight-byte word; 4096
    // holds each of these inputs whole.
    for (std::size_t size : {1u, 3u, 7u, 8u, 9u, 4096u}) {
      PassSetup setup;
      setup.input_buffer = size;
      setup.source_chunk = size % 5 + 1;
      setup.objects = true;  // counted for the JSON face alone
      EXPECT_EQ(run_pass(c.input, job_with(4, 2), setup).tally.skipped_bytes, c.skipped) << size;
      EXPECT_EQ(run_test_pass(c.input, setup).tally.skipped_bytes, c.skipped) << size;
      setup.objects = false;  // a text report does not pay for the count
      EXPECT_EQ(run_pass(c.input, job_with(4, 2), setup).tally.skipped_bytes, 0u) << size;
      EXPECT_EQ(run_test_pass(c.input, setup).tally.skipped_bytes, 0u) << size;
    }
  }
}

TEST(FixPass, AFailingImageSinkStopsThePassWithExactlyWhatItTook) {
  Bytes image = demo_file();
  PassRun full = run_pass(image, job_with(4, 2));
  // The limits cover a sink that takes nothing, one that stops early, and one that lacks room for
  // just the last byte.
  for (std::size_t limit :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, full.image.size() - 1}) {
    // With a buffer of 1 the failure shows almost at once, with a large one perhaps not before the
    // final flush; the result and the bytes taken must be the same.
    for (std::size_t buffer : {1u, 64u, 4096u}) {
      PassSetup setup;
      setup.image_buffer = buffer;
      setup.image_fails_after = limit;
      PassRun run = run_pass(image, job_with(4, 2), setup);
      SCOPED_TRACE(testing::Message() << "limit " << limit << ", buffer " << buffer);
      EXPECT_EQ(run.result, PassResult::WRITE_ERROR);
      EXPECT_EQ(run.image, cut(full.image, limit));
    }
  }
  PassSetup exact;
  // The boundary of the limits above: a sink that is exactly full has not failed.
  exact.image_fails_after = full.image.size();  // room for all of it
  EXPECT_EQ(run_pass(image, job_with(4, 2), exact).result, PassResult::WHOLE);
}

TEST(FixPass, AWriteFailureOutranksAPrematureEnd) {
  PassSetup setup;
  // The first block alone needs 3 + 6 + 1 = 10 bytes of output, so the sink fails on it, while the
  // input also ends inside the second block. Both conditions hold and only one can be returned.
  setup.image_fails_after = 2;
  PassRun run = run_pass(join({block(0x01, DATA_AB), Bytes{0x3C, 0x01}}), job_with(4, 2), setup);
  EXPECT_EQ(run.result, PassResult::WRITE_ERROR);
}

TEST(FixPass, AReadErrorKeepsTheBlocksCompleteBeforeIt) {
  Bytes first = block(0x01, DATA_AB);
  // The first block takes 6 bytes, the leader 10 and the second block 6, 22 in all. Offset 6 + 3 =
  // 9 is thus in the leader and 21 is the last checksum.
  Bytes image = join({first, leader(10), block(0x02, DATA_AB)});
  struct Where {
    std::size_t offset;
    const char* report;
  };
  const Where cases[] = {
      {0, ""},                                                // the first read fails
      {2, ""},                                                // inside the first block
      {first.size() + 3, "Block 001: Type 01 Length 002\n"},  // in the leader after it
      {image.size() - 1, "Block 001: Type 01 Length 002\n"},  // the last checksum
  };
  for (const Where& w : cases) {
    PassSetup setup;
    // One byte for each read makes the error strike exactly at the offset; a longer read could
    // span it.
    setup.source_chunk = 1;
    setup.read_fails_at = w.offset;
    PassRun run = run_pass(image, job_with(4, 2), setup);
    SCOPED_TRACE(w.offset);
    EXPECT_EQ(run.result, PassResult::READ_ERROR);
    EXPECT_EQ(run.report, w.report);
    // An empty expected report means that no block was complete, and then the image must be empty
    // too, without even a leader.
    EXPECT_EQ(run.image, *w.report ? join({leader(3), first, leader(1)}) : Bytes{});
  }
}

TEST(FixPass, AFailingReportStillWritesTheWholeImage) {
  Bytes image = demo_file();
  PassRun full = run_pass(image, job_with(4, 2));
  for (std::size_t limit : {std::size_t{0}, std::size_t{10}, full.report.size() - 1}) {
    PassSetup setup;
    // The small buffer makes the report fail while blocks are still being read, not only at the
    // last flush, so the pass has to carry on after the failure.
    setup.report_buffer = 16;
    setup.report_fails_after = limit;
    PassRun run = run_pass(image, job_with(4, 2), setup);
    EXPECT_EQ(run.result, PassResult::REPORT_ERROR) << limit;
    EXPECT_EQ(run.image, full.image) << limit;
    // The report keeps exactly the bytes taken before the failure, with nothing added later,
    // though the image goes on to its end.
    EXPECT_EQ(run.report, full.report.substr(0, limit)) << limit;
  }
}

TEST(FixPass, LineModeHandsEachReportLineOverAsItEnds) {
  Bytes image =
      join({block(0x00, DEMO_NAME), block(0x01, DATA_AB), block_with_checksum(0x01, DATA_AB, 0)});
  PassSetup setup;
  setup.line_at_a_time = true;
  PassRun run = run_pass(image, job_with(4, 2), setup);
  std::size_t lines =
      static_cast<std::size_t>(std::count(run.report.begin(), run.report.end(), '\n'));
  // Seven lines for the name block, one for the data block, and two for the block whose stored
  // checksum 0 is not 0x86: its own line and the failure.
  EXPECT_EQ(lines, 7u + 1u + 2u);
  EXPECT_EQ(run.report_writes, lines);
  EXPECT_EQ(run_pass(image, job_with(4, 2)).report_writes, 1u);  // otherwise one write at the end
}

// The test pass: the same block lines as a fix, nothing copied, and a verdict on the file as a
// whole: the first of the reasons that holds, or a pass.
TEST(TestPass, ReportsAsAFixDoesAndJudgesTheWholeFile) {
  using cassette::Verdict;
  Bytes name = block(0x00, DEMO_NAME);
  Bytes data = block(0x01, DATA_AB);
  Bytes end = block(0xFF, {});
  // Complete but failing, so it counts both as a block and as a failed checksum, unlike a block
  // cut short, which counts as neither.
  Bytes bad = block_with_checksum(0x01, DATA_AB, 0x00);
  struct Case {
    const char* what;
    Bytes input;
    Verdict verdict;
    std::uint64_t blocks;
    std::uint64_t failed;
  };
  // A file is open from its first block, of whatever type, until an end block; a name block met in
  // between is inside it. That is why a name right after an end block passes, but one after a data
  // block does not. The case with both reasons also lacks an end block, and the name block still
  // decides.
  const Case cases[] = {
      {"a whole file", join({leader(4), name, data, end}), Verdict::PASSED, 3, 0},
      {"two files, each closed", join({name, data, end, name, end}), Verdict::PASSED, 5, 0},
      {"an end block alone", end, Verdict::PASSED, 1, 0},
      {"a failing checksum", join({name, bad, end}), Verdict::FAILING_CHECKSUMS, 3, 1},
      {"cut inside a block", join({name, cut(data, 3)}), Verdict::PREMATURE_END, 1, 0},
      {"no block", leader(9), Verdict::NO_BLOCK, 0, 0},
      {"empty", {}, Verdict::NO_BLOCK, 0, 0},
      {"cut at a block's edge", join({name, data}), Verdict::NO_END_BLOCK, 2, 0},
      {"a name block inside a file", join({name, data, name, data, end}),
       Verdict::NAME_BLOCK_INSIDE_A_FILE, 5, 0},
      {"both: the name block inside a file wins", join({name, data, name, bad}),
       Verdict::NAME_BLOCK_INSIDE_A_FILE, 4, 1},
      {"a data block first is no name block inside a file", join({data, end}), Verdict::PASSED, 2,
       0},
      {"a name block second, after a data block, is inside a file", join({data, name, data, end}),
       Verdict::NAME_BLOCK_INSIDE_A_FILE, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRun tested = run_test_pass(c.input);
    // The fix serves as the standard for the report and the result; its counts of 4 and 2 affect
    // only the image, which is not compared.
    PassRun fixed = run_pass(c.input, job_with(4, 2));
    EXPECT_EQ(tested.report, fixed.report);
    EXPECT_EQ(tested.result, fixed.result);
    EXPECT_EQ(tested.tally.blocks, c.blocks);
    EXPECT_EQ(tested.tally.failed_checksums, c.failed);
    // The verdict is drawn from the result and the tally alone, so the tally must carry what the
    // order of the blocks showed.
    EXPECT_EQ(cassette::test_verdict(tested.result, tested.tally), c.verdict);
  }
}

// A lost report does not change the verdict: the whole input is still read and judged.
TEST(TestPass, AFailingReportStillReadsTheWholeInput) {
  PassSetup setup;
  // The report fails after 10 bytes, within the name block's first line, so the two later blocks
  // are read with the report already lost.
  setup.report_buffer = 16;
  setup.report_fails_after = 10;
  PassRun run =
      run_test_pass(join({block(0x00, DEMO_NAME), block(0x01, DATA_AB), block(0xFF, {})}), setup);
  EXPECT_EQ(run.result, PassResult::REPORT_ERROR);
  EXPECT_EQ(run.tally.blocks, 3u);
  // The result still tells of the lost report, so a caller has to look at both it and the verdict.
  EXPECT_EQ(cassette::test_verdict(run.result, run.tally), cassette::Verdict::PASSED);
}

}  // namespace
