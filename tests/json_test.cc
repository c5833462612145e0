// The JSON face of the report: strings as JSON has them and names that lose no byte, the block
// objects of a pass checked against the reference model (alone, beside the text face, across every
// buffer size), the closing lines and objects of every outcome, and the summary of a run.
#include "cassette/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cassette/block_objects.h"
#include "cassette/closing.h"
#include "harness/image_builder.h"
#include "harness/memory_sink.h"
#include "harness/pass_harness.h"
#include "harness/reference_model.h"
#include "tests/json_lines.h"

namespace {

using cassette::Ending;
using cassette::Outcome;
using cassette::RunMode;
using cassette::Verdict;
using json_lines::json;
using namespace testing_images;

// What `put` writes into an output buffer.
template <typename Put>
std::string written(Put put) {
  MemorySink sink;
  std::uint8_t room[16];  // small: pieces longer than the buffer go through in turns
  cassette::OutputBuffer out = cassette::make_output(sink_of(sink), room, sizeof room);
  put(out);
  cassette::flush(out);
  return sink.bytes;
}

TEST(Json, StringsKeepUtf8AndEscapeTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string json;  // with its quotes
    bool exact;
  };
  const Case cases[] = {
      {"plain", "a.cas", "\"a.cas\"", true},
      {"empty", "", "\"\"", true},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"controls and DEL", std::string("\n\t\x01\x1f\x7f", 5),
       "\"\\u000a\\u0009\\u0001\\u001f\\u007f\"", true},
      {"a NUL", std::string("a\0b", 3), "\"a\\u0000b\"", true},
      {"C1 controls", "\xC2\x80\xC2\x9F", "\"\\u0080\\u009f\"", true},
      {"two, three and four bytes", "\xC2\xA0\xC3\xA5\xE7\xA3\x81\xF0\x9F\x98\x80",
       "\"\xC2\xA0\xC3\xA5\xE7\xA3\x81\xF0\x9F\x98\x80\"", true},
      {"a Latin-1 byte", "b\xE5nd", "\"b\xEF\xBF\xBDnd\"", false},
      {"a lone continuation byte", "\x80", "\"\xEF\xBF\xBD\"", false},
      {"an overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"a surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       false},
      {"cut at the end", "x\xE7\xA3", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"a lead byte then ASCII", "\xC3(", "\"\xEF\xBF\xBD(\"", false},
      // 0xC2 starts the C1 controls only with 0x80 to 0x9F after it.
      {"0xC2 then DEL", "a\xC2\x7F.cas", "\"a\xEF\xBF\xBD\\u007f.cas\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool exact = false;
    std::string out = written([&](cassette::OutputBuffer& buffer) {
      exact = cassette::put_json_string(
          buffer, reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    });
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(exact, c.exact);
    json parsed = json::parse(out);  // strict JSON, or an exception
    if (c.exact) {
      EXPECT_EQ(parsed.get<std::string>(), c.bytes);
    }
  }
}

// A long name, well past a piece of the writer and its buffer, each byte of it escaped or not.
TEST(Json, LongNamesWholeAndTheirBytesBeside) {
  std::string name;
  for (int i = 0; i < 2000; ++i) name += static_cast<char>(i % 256);
  std::string line = written([&](cassette::OutputBuffer& out) {
    cassette::put_json_text(out, "{");
    cassette::put_json_name(out, "image", name.data(), name.size());
    cassette::put_json_text(out, "}\n");
  });
  std::vector<json> objects = json_lines::parse(line);
  ASSERT_EQ(objects.size(), 1u);
  json_lines::expect_name(objects[0], "image", name);
  std::string utf8 = "磁带 \"copy\"\\" + std::string(300, 'x');
  objects = json_lines::parse(written([&](cassette::OutputBuffer& out) {
    cassette::put_json_text(out, "{");
    cassette::put_json_name(out, "image", utf8.data(), utf8.size());
    cassette::put_json_text(out, "}\n");
  }));
  ASSERT_EQ(objects.size(), 1u);
  json_lines::expect_name(objects[0], "image", utf8);
  // Bytes that are no UTF-8, one more than a piece of the writer: the last byte's hex kept too.
  for (const std::string& odd :
       {std::string("a\xC2\x7F.cas"), std::string("\xE9").append(60, 'x').append(".cas")}) {
    std::string odd_line = written([&](cassette::OutputBuffer& out) {
      cassette::put_json_text(out, "{");
      cassette::put_json_name(out, "image", odd.data(), odd.size());
      cassette::put_json_text(out, "}\n");
    });
    objects = json_lines::parse(odd_line);
    ASSERT_EQ(objects.size(), 1u);
    json_lines::expect_name(objects[0], "image", odd);
  }
  EXPECT_EQ(written([](cassette::OutputBuffer& out) {
              cassette::put_json_name(out, "image", "a\xC2\x7F.cas", 7);
            }),
            "\"image\":\"a\xEF\xBF\xBD\\u007f.cas\",\"image_hex\":\"61c27f2e636173\"");
}

// The images the block objects are checked on: every kind of block and of gap between them.
std::vector<std::pair<const char*, Bytes>> images() {
  Bytes raw_name = name_data("", 0, 0xFFFF, 0);
  const std::uint8_t odd[8] = {0x00, 0x22, 0x5C, 0x0A, 0xE5, 0xC3, 0xA5, 0x7F};
  std::copy(odd, odd + 8, raw_name.begin());
  Bytes utf8_name = name_data("\xE7\xA3\x81\xE5\xB8\xA6", 2, 0x8000, 0x8001, 0xFF, 0x01);
  return {
      {"the demo file", demo_file()},
      {"no block", leader(40)},
      {"bad checksums", join({block_with_checksum(0x00, name_data("X", 1, 1, 2), 0x00),
                              block_with_checksum(0xFF, {}, 0x01)})},
      {"junk between blocks", join({Bytes{0x00, 0xAA, 0x3D}, block(0x01, {0x3C}), Bytes(300, 0x11),
                                    block(0x02, Bytes(255, 0x3C)), Bytes{0x55, 0xFF}})},
      {"a name block shorter than its fields",
       join({block(0x00, {0x41, 0x42, 0x43}), block(0x00, {}), block(0x00, Bytes(10, 7))})},
      {"raw bytes in the tape's name", join({leader(3), block(0x00, raw_name), block(0xFF, {})})},
      // The last of the name's eight bytes starts a character; the file type after it would make
      // it a C1 control, were the string read past its end.
      {"a tape's name that ends inside a character",
       join({block(0x00, name_data("ABCDEFG\xC2", 0x85, 0, 0)), block(0xFF, {})})},
      {"UTF-8 in the tape's name, every file type",
       join({block(0x00, utf8_name), block(0x00, name_data("T", 3, 0, 0)),
             block(0x00, name_data("U", 255, 0, 0))})},
      {"cut inside a block", cut(demo_file(), 300)},
      {"cut in a block's head",
       cut(join({demo_file(), Bytes{0x3C, 0x01}}), demo_file().size() + 2)},
  };
}

// Each block object says what the model says of the block, with the sync byte's offset counted
// across every refill of the input buffer; the text face beside it is the model's text.
TEST(Json, BlockObjectsSayWhatTheModelSays) {
  struct Setup {
    std::size_t input_buffer;
    std::size_t source_chunk;
    std::size_t report_buffer;
    bool line_at_a_time;
  };
  const Setup setups[] = {
      {4096, NEVER, 4096, false}, {1, NEVER, 1, false}, {7, 3, 100, true}, {300, 301, 64, false}};
  for (const auto& [what, image] : images()) {
    ModelRun model = reference_fix(image, {"i", "o", 4, 2});
    for (const Setup& s : setups) {
      SCOPED_TRACE(std::string(what) + ", input buffer " + std::to_string(s.input_buffer));
      PassSetup setup;
      setup.input_buffer = s.input_buffer;
      setup.source_chunk = s.source_chunk;
      setup.report_buffer = s.report_buffer;
      setup.line_at_a_time = s.line_at_a_time;
      setup.objects = true;
      PassRun fix = run_pass(image, job_with(4, 2), setup);
      EXPECT_EQ(fix.report, block_lines(model));
      EXPECT_EQ(fix.image, model.image);
      EXPECT_EQ(fix.result, model.result);
      std::vector<json> objects = json_lines::parse(fix.objects);
      EXPECT_EQ(objects.size(), model.blocks.size());
      json_lines::expect_blocks(objects, 0, "image", model);

      setup.text = false;  // the JSON face alone: the same objects, no text
      PassRun test = run_test_pass(image, setup);
      EXPECT_EQ(test.report, "");
      EXPECT_EQ(test.objects, fix.objects);
    }
  }
}

// The JSON face asked for the first N block objects only: exactly the first N lines of every
// object, in the fix and in the test; the text face, the image and the tally as they are in full.
TEST(Json, OnlyTheFirstBlockObjects) {
  const std::uint64_t firsts[] = {0, 1, 3, UINT64_MAX};
  for (const auto& [what, image] : images()) {
    PassSetup setup;
    setup.objects = true;
    setup.input_buffer = 7;  // blocks across refills
    setup.report_buffer = 64;
    const PassRun all = run_pass(image, job_with(4, 2), setup);
    const PassRun all_tested = run_test_pass(image, setup);
    EXPECT_EQ(all_tested.objects, all.objects);
    for (std::uint64_t first : firsts) {
      SCOPED_TRACE(std::string(what) + ", the first " + std::to_string(first));
      std::string expected;
      std::size_t at = 0;
      for (std::uint64_t line = 0; line < first && at < all.objects.size(); ++line) {
        std::size_t end = all.objects.find('\n', at) + 1;
        expected += all.objects.substr(at, end - at);
        at = end;
      }
      setup.block_objects = first;
      PassRun fix = run_pass(image, job_with(4, 2), setup);
      EXPECT_EQ(fix.objects, expected);
      EXPECT_EQ(fix.report, all.report);
      EXPECT_EQ(fix.image, all.image);
      EXPECT_EQ(fix.result, all.result);
      EXPECT_EQ(fix.tally.blocks, all.tally.blocks);
      EXPECT_EQ(fix.tally.failed_checksums, all.tally.failed_checksums);
      PassRun test = run_test_pass(image, setup);
      EXPECT_EQ(test.objects, expected);
      EXPECT_EQ(test.report, all_tested.report);
      EXPECT_EQ(test.result, all_tested.result);
      EXPECT_EQ(test.tally.blocks, all_tested.tally.blocks);
    }
  }
}

// Asked for the first N block objects and every failing one: the first N lines of every object and
// after them the objects of the blocks whose checksum fails, each once, in the fix and the test.
TEST(Json, TheFirstBlockObjectsAndEveryFailingOne) {
  Bytes image;
  for (int i = 0; i < 1500; ++i) {
    bool fails = i == 1 || i == 4 || i == 1499;
    image =
        join({image, leader(2), fails ? block_with_checksum(0x01, {0x11}, 0) : block(0x01, {7})});
  }
  image = join({image, block_with_checksum(0x00, name_data("LAST", 2, 0, 0), 0)});
  PassSetup setup;
  setup.objects = true;
  setup.report_buffer = 64;
  const std::vector<json> all = json_lines::parse(run_test_pass(image, setup).objects);
  ASSERT_EQ(all.size(), 1501u);
  setup.failing_objects = true;
  for (std::uint64_t first : {0, 1, 3, 1501}) {
    SCOPED_TRACE(first);
    std::vector<json> expected;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i < first || !all[i]["checksum_ok"].get<bool>()) expected.push_back(all[i]);
    }
    setup.block_objects = first;
    EXPECT_EQ(json_lines::parse(run_pass(image, job_with(4, 2), setup).objects), expected);
    EXPECT_EQ(json_lines::parse(run_test_pass(image, setup).objects), expected);
  }
}

// Asked for the first N block objects, the pass hands them over as soon as the Nth is made, for a
// reader that shows them while the pass goes on: after the text lines of N blocks, not of all.
TEST(Json, TheFirstBlockObjectsHandedOverAtOnce) {
  const Bytes image =
      join({leader(8), block(0x00, name_data("FIRST", 2, 0, 0)), block(0x01, Bytes(40, 0xAA)),
            block(0x01, Bytes(40, 0xBB)), block(0x01, Bytes(40, 0xCC)), block(0xFF, {})});
  PassSetup setup;
  setup.objects = true;
  setup.report_buffer = 1;      // the report handed over as it is made
  setup.objects_buffer = 4096;  // the objects kept till the buffer is full
  for (std::uint64_t first : {1, 2, 4}) {
    setup.block_objects = first;
    for (bool fixed : {true, false}) {
      SCOPED_TRACE(std::string(fixed ? "fix" : "test") + ", the first " + std::to_string(first));
      PassRun run = fixed ? run_pass(image, job_with(4, 2), setup) : run_test_pass(image, setup);
      // The report's lines up to the Nth block's, with a name block's lines under it, but the
      // last line end, which the one-byte buffer holds until more comes.
      std::size_t end = 0;
      for (std::uint64_t block = 0; block < first; ++block) {
        end = run.report.find("Block ", end + 1);
      }
      EXPECT_EQ(run.report_before_objects, end - 1);
      EXPECT_EQ(json_lines::parse(run.objects).size(), first);
    }
  }
}

// One block object whole, byte for byte: the order of its fields and its numbers.
TEST(Json, ABlockObjectByteForByte) {
  PassSetup setup;
  setup.objects = true;
  setup.text = false;
  PassRun run = run_test_pass(join({leader(16), block(0x00, name_data("DEMO", 2, 0x0E1F, 0x0E00)),
                                    block_with_checksum(0xFF, {}, 0x07)}),
                              setup);
  EXPECT_EQ(run.objects,
            "{\"image\":\"image\",\"block\":1,\"offset\":16,\"type\":0,\"length\":15,\"checksum\":"
            "241,\"checksum_ok\":true,\"filename\":\"DEMO    \",\"filename_hex\":"
            "\"44454d4f20202020\",\"filetype\":2,\"filetype_name\":\"BINARY\",\"ascii_flag\":0,"
            "\"gap_flag\":0,\"start_address\":3615,\"load_address\":3584}\n"
            "{\"image\":\"image\",\"block\":2,\"offset\":35,\"type\":255,\"length\":0,\"checksum\":"
            "7,\"checksum_ok\":false}\n");
}

// The offset and the number of a block written in full at every width: offsets past four digits
// and their steps of four, numbers of three digits and more.
TEST(Json, OffsetsAndNumbersOfEveryWidth) {
  const Bytes empty = {0x3C, 0x01, 0x00, 0x01};
  for (std::size_t offset : {0, 9, 10, 99, 9999, 10000, 12345, 15000, 19998, 20000, 1000000}) {
    SCOPED_TRACE(offset);
    PassSetup setup;
    setup.objects = true;
    setup.text = false;
    PassRun run = run_test_pass(join({leader(offset), empty}), setup);
    EXPECT_EQ(run.objects, "{\"image\":\"image\",\"block\":1,\"offset\":" + std::to_string(offset) +
                               ",\"type\":1,\"length\":0,\"checksum\":1,\"checksum_ok\":true}\n");
  }
  PassSetup setup;
  setup.objects = true;
  PassRun run = run_test_pass(repeat(empty, 10001), setup);
  std::vector<json> objects = json_lines::parse(run.objects);
  ASSERT_EQ(objects.size(), 10001u);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(objects[i]["block"], i + 1);
    ASSERT_EQ(objects[i]["offset"], 4 * i);
  }
}

// Every count of decimal digits, at the ends of each count and where the steps of four digits and
// of two meet.
TEST(Json, NumbersOfEveryWidth) {
  std::vector<std::uint64_t> values = {0,     1,     12345,     15000,
                                       19998, 20000, 100010001, 18446744073709551615u};
  for (std::uint64_t power = 10;; power *= 10) {  // up to 10^19
    values.insert(values.end(), {power - 1, power, power + 1});
    if (power > UINT64_MAX / 10) break;
  }
  for (std::uint64_t value : values) {
    EXPECT_EQ(written([&](cassette::OutputBuffer& out) { cassette::put_json_number(out, value); }),
              std::to_string(value));
  }
}

// An image's name is whole in every block object, however long, whatever its characters: past
// the buffer the start of its objects is built in, and characters of three bytes that end
// past a piece of the JSON writer.
TEST(Json, ALongImageNameInEveryBlockObject) {
  std::string euros;
  for (int i = 0; i < 70; ++i) euros += "\xE2\x82\xAC";
  for (const std::string& name : {std::string(150, 'w') + "/" + std::string(150, 'v') + ".cas",
                                  euros + "/" + euros + ".cas", std::string(300, '\x01')}) {
    SCOPED_TRACE(name.size());
    PassSetup setup;
    setup.objects = true;
    setup.image_name = name;
    const Bytes image =
        join({block(0x00, name_data("N", 2, 0, 0)), block(0x01, {}), block(0xFF, {})});
    ModelRun model = reference_fix(image, {"i", "o", 0, 0});
    PassRun run = run_test_pass(image, setup);
    json_lines::expect_blocks(json_lines::parse(run.objects), 0, name, model);
  }
}

// On a terminal each block object goes out as it ends, before the pass reads on: a person
// watching sees the first block while the next is still on its way.
TEST(Json, BlockObjectsOneAtATimeOnATerminal) {
  MemorySink sink;
  std::uint8_t room[4096];
  cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), true, true};
  report.text = false;
  report.objects = &report.out;
  cassette::report_image(report, "a", 1);
  struct Source {
    std::vector<Bytes> chunks;
    std::size_t next;
    const MemorySink* sink;
    std::vector<std::size_t> lines_before;  // the objects the sink had at each read
  } source{{block(0x00, name_data("A", 2, 0, 0)), block(0x01, {7}), block(0xFF, {})}, 0, &sink, {}};
  auto read = [](void* context, std::uint8_t* to, std::size_t capacity) -> std::ptrdiff_t {
    auto& s = *static_cast<Source*>(context);
    s.lines_before.push_back(
        static_cast<std::size_t>(std::count(s.sink->bytes.begin(), s.sink->bytes.end(), '\n')));
    if (s.next == s.chunks.size()) return 0;
    const Bytes& chunk = s.chunks[s.next++];
    EXPECT_LE(chunk.size(), capacity);
    std::memcpy(to, chunk.data(), chunk.size());
    return static_cast<std::ptrdiff_t>(chunk.size());
  };
  std::uint8_t input[4096];
  cassette::InputBuffer in = cassette::make_input({read, &source}, input, sizeof input);
  cassette::PassTally tally{};
  EXPECT_EQ(cassette::test_stream(in, report, tally), cassette::PassResult::WHOLE);
  EXPECT_EQ(source.lines_before, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// A sink of the JSON face that fails is a report error, as the text face's is; the image is
// still written whole.
TEST(Json, AFailingObjectSinkIsAReportError) {
  // Every block object, handed over as the buffer fills; the first only, in a buffer that holds
  // it, handed over as soon as it is made: that write alone fails.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{64, UINT64_MAX}, {4096, 1}};
  for (const auto& [room_size, block_objects] : cases) {
    SCOPED_TRACE(room_size);
    // The objects go to the report's own sink here: the text face off, `objects` its buffer.
    MemorySink sink{{}, 10, 0};
    std::vector<std::uint8_t> room(room_size);
    cassette::Report report{cassette::make_output(sink_of(sink), room.data(), room.size()), false,
                            false};
    report.text = false;
    report.objects = &report.out;
    report.block_objects = block_objects;
    cassette::report_image(report, "a", 1);
    Bytes image = demo_file();
    struct Source {
      const Bytes* bytes;
      bool taken;
    } source{&image, false};
    auto read = [](void* context, std::uint8_t* to, std::size_t capacity) -> std::ptrdiff_t {
      auto& s = *static_cast<Source*>(context);
      (void)capacity;
      if (s.taken) return 0;
      s.taken = true;
      std::memcpy(to, s.bytes->data(), s.bytes->size());
      return static_cast<std::ptrdiff_t>(s.bytes->size());
    };
    std::vector<std::uint8_t> input(image.size());
    cassette::InputBuffer in = cassette::make_input({read, &source}, input.data(), input.size());
    cassette::PassTally tally{};
    EXPECT_EQ(cassette::test_stream(in, report, tally), cassette::PassResult::REPORT_ERROR);
    EXPECT_EQ(tally.blocks, 5u);
    EXPECT_EQ(sink.bytes, "{\"image\":\"");  // the first ten bytes
  }
}

// The bound of an image's report checked against its longest lines and objects: each kind of block
// at its shortest, as many as the image can hold and past a digit more of their numbers, every
// byte of the image's name and of a tape's name escaped at its longest, on both faces and on the
// text face alone.
TEST(Json, AReportsBoundHoldsItsLongestLines) {
  const std::string name(300, '\x01');  // "\x01" on the text face, "\u0001" and "01" in JSON
  Bytes odd_name = name_data("", 0x85, 0xFFFF, 0xFFFF, 0xFF, 0xFF);
  std::fill(odd_name.begin(), odd_name.begin() + 8, 0x01);
  const std::pair<const char*, Bytes> kinds[] = {
      {"an empty name block failing its checksum", Bytes{0x3C, 0x00, 0x00, 0xFF}},
      {"a whole name block failing its checksum", block_with_checksum(0x00, odd_name, 0x00)},
      {"an empty data block failing its checksum", Bytes{0x3C, 0x01, 0x00, 0x00}},
      {"an end block", block(0xFF, {})},
  };
  for (const auto& [what, one] : kinds) {
    Bytes image;
    for (int i = 0; i < 1001; ++i) image.insert(image.end(), one.begin(), one.end());
    for (bool objects : {true, false}) {
      SCOPED_TRACE(std::string(what) + (objects ? ", both faces" : ", the text face"));
      MemorySink opening_sink;
      std::uint8_t room[64];
      cassette::Report opening{cassette::make_output(sink_of(opening_sink), room, sizeof room),
                               false, true};
      cassette::report_fixing_in_place(opening, name.c_str(), 32767, 32767);
      cassette::flush(opening.out);
      PassSetup setup;
      setup.names_shown = true;
      setup.objects = objects;
      setup.image_name = name;
      PassRun run = run_pass(image, job_with(0, 0), setup);
      ASSERT_EQ(run.tally.blocks, 1001u);
      std::uint64_t bytes = opening_sink.bytes.size() + run.report.size() + run.objects.size();
      EXPECT_LE(bytes, cassette::most_report_bytes(name.size(), image.size(), objects));
    }
  }
}

cassette::PassTally tally_of(std::uint64_t blocks, std::uint64_t failed,
                             std::uint64_t skipped = 0) {
  cassette::PassTally tally{};
  tally.blocks = blocks;
  tally.failed_checksums = failed;
  tally.skipped_bytes = skipped;
  return tally;
}

// Every closing line and object, byte for byte: the words, the error texts and the names of each
// outcome in each run, from the one table both faces read.
TEST(Json, ClosingLinesAndObjects) {
  struct Case {
    cassette::ImageEnd end;
    std::string line;  // the closing line, without its end; "" for none
    std::string object;
    Ending ending;
  };
  const char* a = "a.cas";
  const auto fix = [&](Outcome outcome, const char* file = nullptr, const char* other = nullptr) {
    return cassette::ImageEnd{.mode = RunMode::FIX,
                              .outcome = outcome,
                              .tally = tally_of(3, 1, 7),
                              .image = a,
                              .output = "b.cas",
                              .file = file,
                              .other = other};
  };
  const auto in_place = [&](Outcome outcome, std::uint64_t blocks = 5) {
    return cassette::ImageEnd{.mode = RunMode::IN_PLACE,
                              .outcome = outcome,
                              .tally = tally_of(blocks, 0),
                              .image = a,
                              .file = a};
  };
  const auto test = [&](Outcome outcome, Verdict verdict, std::uint64_t blocks = 1) {
    return cassette::ImageEnd{.mode = RunMode::TEST,
                              .outcome = outcome,
                              .verdict = verdict,
                              .tally = tally_of(blocks, blocks == 1),
                              .image = a,
                              .file = a};
  };
  const auto with_cause = [](cassette::ImageEnd end, const char* cause) {
    end.cause = cause;
    return end;
  };
  const std::string image = "{\"image\":\"a.cas\",";
  const std::string fixed_to = "{\"image\":\"a.cas\",\"output\":\"b.cas\",";
  const Case cases[] = {
      {fix(Outcome::DONE), "",
       fixed_to + "\"outcome\":\"fixed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
                  "\"error\":null,\"reason\":null,\"cause\":null}",
       Ending::FIXED},
      {fix(Outcome::SAME_FILE, a, "./a.cas"), "Error: a.cas and ./a.cas are the same file",
       fixed_to + "\"outcome\":\"failed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
                  "\"error\":\"a.cas "
                  "and ./a.cas are the same file\",\"reason\":\"same_file\",\"cause\":null}",
       Ending::FAILED},
      {fix(Outcome::CANNOT_WRITE, "b.cas"), "Error: Unable to write file b.cas",
       fixed_to + "\"outcome\":\"failed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
                  "\"error\":\"Unable "
                  "to write file b.cas\",\"reason\":\"cannot_write\",\"cause\":null}",
       Ending::FAILED},
      {with_cause(fix(Outcome::CANNOT_WRITE, "b.cas"), "No space left on device \"\\\""),
       "Error: Unable to write file b.cas",
       fixed_to + "\"outcome\":\"failed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
                  "\"error\":\"Unable to write file b.cas\",\"reason\":\"cannot_write\","
                  "\"cause\":\"No space left on device \\\"\\\\\\\"\"}",
       Ending::FAILED},
      {fix(Outcome::WRITTEN_IN_PART, "b.cas"),
       "Error: Unable to write file b.cas in full: it holds parts of the old image and the new",
       fixed_to +
           "\"outcome\":\"failed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
           "\"error\":\"Unable to write file b.cas in full: it holds parts of the old image and "
           "the new\",\"reason\":\"written_in_part\",\"cause\":null}",
       Ending::FAILED},
      {fix(Outcome::PREMATURE_END, a), "Error: Premature EOF on data block",
       fixed_to + "\"outcome\":\"failed\",\"blocks\":3,\"failing_checksums\":1,\"skipped_bytes\":7,"
                  "\"error\":"
                  "\"Premature EOF on data block\",\"reason\":\"premature_end\",\"cause\":null}",
       Ending::FAILED},
      {in_place(Outcome::DONE), "Fixed a.cas: 5 blocks, 0 failing checksums",
       image + "\"outcome\":\"fixed\",\"blocks\":5,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":null,\"reason\":null,\"cause\":null}",
       Ending::FIXED},
      {in_place(Outcome::UNCHANGED, 1), "Unchanged a.cas: 1 block, 0 failing checksums",
       image + "\"outcome\":\"unchanged\",\"blocks\":1,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":null,\"reason\":null,\"cause\":null}",
       Ending::UNCHANGED},
      {in_place(Outcome::PREMATURE_END), "Error: a.cas ends inside a block: left as it was",
       image + "\"outcome\":\"left\",\"blocks\":5,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"a.cas ends "
               "inside a block: left as it was\",\"reason\":\"premature_end\",\"cause\":null}",
       Ending::LEFT},
      {in_place(Outcome::NO_BLOCK, 0), "Error: a.cas holds no block: left as it was",
       image + "\"outcome\":\"left\",\"blocks\":0,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"a.cas holds "
               "no block: left as it was\",\"reason\":\"no_block\",\"cause\":null}",
       Ending::LEFT},
      {in_place(Outcome::HARD_LINKED), "Error: a.cas has other hard links: left as it was",
       image + "\"outcome\":\"left\",\"blocks\":5,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"a.cas has "
               "other hard links: left as it was\",\"reason\":\"hard_links\",\"cause\":null}",
       Ending::LEFT},
      {in_place(Outcome::NOT_RECORDED),
       "Error: a.cas was fixed, but its folder could not be synced: a power cut may undo it",
       image + "\"outcome\":\"failed\",\"blocks\":5,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"a.cas was "
               "fixed, but its folder could not be synced: a power cut may undo "
               "it\",\"reason\":\"not_recorded\",\"cause\":null}",
       Ending::FAILED},
      {test(Outcome::DONE, Verdict::PASSED), "Passed a.cas: 1 block, 1 failing checksum",
       image + "\"outcome\":\"passed\",\"blocks\":1,\"failing_checksums\":1,\"skipped_bytes\":0,"
               "\"error\":null,\"reason\":null,\"cause\":null}",
       Ending::PASSED},
      {test(Outcome::DONE, Verdict::NO_END_BLOCK, 2),
       "Error: a.cas: 2 blocks, 0 failing checksums, last block is not an end block",
       image + "\"outcome\":\"failed\",\"blocks\":2,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"a.cas: 2 "
               "blocks, 0 failing checksums, last block is not an end "
               "block\",\"reason\":\"not_end_block\",\"cause\":null}",
       Ending::FAILED},
      {test(Outcome::DONE, Verdict::FAILING_CHECKSUMS), "Error: a.cas: 1 block, 1 failing checksum",
       image + "\"outcome\":\"failed\",\"blocks\":1,\"failing_checksums\":1,\"skipped_bytes\":0,"
               "\"error\":\"a.cas: 1 "
               "block, 1 failing checksum\",\"reason\":\"failing_checksums\",\"cause\":null}",
       Ending::FAILED},
      {test(Outcome::PREMATURE_END, Verdict::PREMATURE_END),
       "Error: a.cas: 1 block, 1 failing checksum, premature EOF on data block",
       image + "\"outcome\":\"failed\",\"blocks\":1,\"failing_checksums\":1,\"skipped_bytes\":0,"
               "\"error\":\"a.cas: 1 "
               "block, 1 failing checksum, premature EOF on data "
               "block\",\"reason\":\"premature_end\",\"cause\":null}",
       Ending::FAILED},
      {test(Outcome::CANNOT_OPEN, Verdict::PASSED, 0), "Error: Unable to open file a.cas",
       image + "\"outcome\":\"failed\",\"blocks\":0,\"failing_checksums\":0,\"skipped_bytes\":0,"
               "\"error\":\"Unable to "
               "open file a.cas\",\"reason\":\"cannot_open\",\"cause\":null}",
       Ending::FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " " + c.object);
    cassette::ClosingLine line{};
    cassette::closing_line(c.end, line);
    MemorySink sink;
    std::uint8_t room[32];
    cassette::Report report{cassette::make_output(sink_of(sink), room, sizeof room), false, false};
    cassette::put_closing_line(report, line);
    cassette::flush(report.out);
    EXPECT_EQ(sink.bytes, c.line.empty() ? "" : c.line + "\n");
    EXPECT_EQ(line.is_error, c.line.starts_with("Error: "));
    EXPECT_EQ(cassette::ending_of(c.end), c.ending);
    std::string object =
        written([&](cassette::OutputBuffer& out) { cassette::put_closing_object(out, c.end); });
    EXPECT_EQ(object, c.object + "\n");
    EXPECT_EQ(json_lines::parse(object).size(), 1u);
  }
}

// Every outcome ends each kind of run as its row says, with its one word of "reason", so that none
// is taken for another: row_of names every outcome, and one added without its row does not build.
// A test's verdict gives the reason when it tells how the test came out.
TEST(Json, EveryOutcomeEndsAsItsRowSays) {
  struct Case {
    Outcome outcome;
    Ending fix;
    Ending test;  // with the verdict PASSED, or PREMATURE_END for that outcome
    Ending in_place;
    const char* reason;  // in every run; nullptr for null
  };
  const Case cases[] = {
      {Outcome::DONE, Ending::FIXED, Ending::PASSED, Ending::FIXED, nullptr},
      {Outcome::CANNOT_OPEN, Ending::FAILED, Ending::FAILED, Ending::FAILED, "cannot_open"},
      {Outcome::CANNOT_READ, Ending::FAILED, Ending::FAILED, Ending::FAILED, "cannot_read"},
      {Outcome::CANNOT_WRITE, Ending::FAILED, Ending::FAILED, Ending::FAILED, "cannot_write"},
      {Outcome::ATTRIBUTE_LOST, Ending::FAILED, Ending::FAILED, Ending::LEFT, "attributes"},
      {Outcome::SAME_FILE, Ending::FAILED, Ending::FAILED, Ending::FAILED, "same_file"},
      {Outcome::SAME_AS_REPORT, Ending::FAILED, Ending::FAILED, Ending::FAILED, "same_as_report"},
      {Outcome::PREMATURE_END, Ending::FAILED, Ending::FAILED, Ending::LEFT, "premature_end"},
      {Outcome::REPORT_LOST, Ending::FAILED, Ending::FAILED, Ending::FAILED, "report_lost"},
      {Outcome::NO_BLOCK, Ending::LEFT, Ending::LEFT, Ending::LEFT, "no_block"},
      {Outcome::NOT_REGULAR, Ending::LEFT, Ending::LEFT, Ending::LEFT, "not_regular"},
      {Outcome::HARD_LINKED, Ending::LEFT, Ending::LEFT, Ending::LEFT, "hard_links"},
      {Outcome::UNCHANGED, Ending::UNCHANGED, Ending::UNCHANGED, Ending::UNCHANGED, nullptr},
      {Outcome::READ_ONLY, Ending::LEFT, Ending::LEFT, Ending::LEFT, "read_only"},
      {Outcome::CHANGED, Ending::LEFT, Ending::LEFT, Ending::LEFT, "changed"},
      {Outcome::NOT_RECORDED, Ending::FAILED, Ending::FAILED, Ending::FAILED, "not_recorded"},
      {Outcome::OWNER_LOST, Ending::FAILED, Ending::FAILED, Ending::LEFT, "owner"},
      {Outcome::WRITTEN_IN_PART, Ending::FAILED, Ending::FAILED, Ending::FAILED, "written_in_part"},
      {Outcome::NO_SCRATCH_FILE, Ending::FAILED, Ending::FAILED, Ending::FAILED, "no_scratch_file"},
      {Outcome::WRITTEN_TO_OLD, Ending::FAILED, Ending::FAILED, Ending::FAILED, "written_to_old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    Verdict verdict =
        c.outcome == Outcome::PREMATURE_END ? Verdict::PREMATURE_END : Verdict::PASSED;
    for (auto [mode, ending] : {std::pair{RunMode::FIX, c.fix}, std::pair{RunMode::TEST, c.test},
                                std::pair{RunMode::IN_PLACE, c.in_place}}) {
      cassette::ImageEnd end{.mode = mode,
                             .outcome = c.outcome,
                             .verdict = verdict,
                             .tally = tally_of(2, 0),
                             .image = "a.cas",
                             .output = "b.cas",
                             .file = "a.cas",
                             .other = "b.cas"};
      EXPECT_EQ(cassette::ending_of(end), ending) << static_cast<int>(mode);
      json closing = json::parse(
          written([&](cassette::OutputBuffer& out) { cassette::put_closing_object(out, end); }));
      EXPECT_EQ(closing["reason"], c.reason != nullptr ? json(c.reason) : json(nullptr));
    }
  }
  const std::pair<Verdict, const char*> verdicts[] = {
      {Verdict::PREMATURE_END, "premature_end"},
      {Verdict::NO_BLOCK, "no_block"},
      {Verdict::NAME_BLOCK_INSIDE_A_FILE, "name_block_inside_a_file"},
      {Verdict::NO_END_BLOCK, "not_end_block"},
      {Verdict::FAILING_CHECKSUMS, "failing_checksums"},
      {Verdict::PASSED, nullptr},
  };
  for (const auto& [verdict, reason] : verdicts) {
    for (Outcome outcome : {Outcome::DONE, Outcome::REPORT_LOST}) {
      cassette::ImageEnd end{.mode = RunMode::TEST,
                             .outcome = outcome,
                             .verdict = verdict,
                             .tally = tally_of(2, 0),
                             .image = "a.cas",
                             .file = "a.cas"};
      json closing = json::parse(
          written([&](cassette::OutputBuffer& out) { cassette::put_closing_object(out, end); }));
      const char* expected =
          reason == nullptr && outcome == Outcome::REPORT_LOST ? "report_lost" : reason;
      EXPECT_EQ(closing["reason"], expected != nullptr ? json(expected) : json(nullptr))
          << static_cast<int>(verdict);
    }
  }
}

// Names in a closing object that are not UTF-8 keep their bytes beside them; in the error text
// the name is as the string can hold it. A name is shown in the closing line as put_name shows it.
TEST(Json, ClosingNamesThatAreNotUtf8) {
  const char* input = "b\xE5nd.cas";
  const char* output = "ny\xF8.cas";
  cassette::ImageEnd end{.mode = RunMode::FIX,
                         .outcome = Outcome::SAME_FILE,
                         .tally = tally_of(0, 0),
                         .image = input,
                         .output = output,
                         .file = input,
                         .other = output};
  std::vector<json> objects = json_lines::parse(
      written([&](cassette::OutputBuffer& out) { cassette::put_closing_object(out, end); }));
  ASSERT_EQ(objects.size(), 1u);
  json_lines::expect_name(objects[0], "image", input);
  json_lines::expect_name(objects[0], "output", output);
  EXPECT_EQ(objects[0]["error"], "b\xEF\xBF\xBDnd.cas and ny\xEF\xBF\xBD.cas are the same file");
  EXPECT_EQ(objects[0]["reason"], "same_file");
  EXPECT_EQ(objects[0]["cause"], nullptr);
  EXPECT_EQ(objects[0].size(), 11u);

  cassette::ClosingLine line{};
  cassette::closing_line(end, line);
  MemorySink sink;
  std::uint8_t room[32];
  cassette::Report shown{cassette::make_output(sink_of(sink), room, sizeof room), false, true};
  cassette::put_closing_line(shown, line);
  cassette::flush(shown.out);
  EXPECT_EQ(sink.bytes, "Error: b\\xe5nd.cas and ny\\xf8.cas are the same file\n");
}

// The objects beside the closing ones: a temporary file left behind names its image as the
// closing object does; an error before any image is its pieces in one string.
TEST(Json, DebrisAndErrorObjects) {
  EXPECT_EQ(written([](cassette::OutputBuffer& out) {
              cassette::put_debris_object(out, "b\xE5nd.cas", ".b\xE5nd.cas.1a2b3c4d.tmp");
            }),
            "{\"image\":\"b\xEF\xBF\xBDnd.cas\",\"image_hex\":\"62e56e642e636173\",\"error\":"
            "\"Unable to remove temporary file .b\xEF\xBF\xBDnd.cas.1a2b3c4d.tmp\"}\n");
  const std::string_view pieces[] = {"Bad leader size \"", "x\"\n", "\": --leader takes a count"};
  std::string object =
      written([&](cassette::OutputBuffer& out) { cassette::put_error_object(out, pieces); });
  EXPECT_EQ(object,
            "{\"error\":\"Bad leader size \\\"x\\\"\\u000a\\\": --leader takes a count\"}\n");
  EXPECT_EQ(json_lines::parse(object).at(0)["error"],
            "Bad leader size \"x\"\n\": --leader takes a count");
}

TEST(Json, SummaryLinesAndObjects) {
  cassette::RunCount count{};
  for (Ending ending : {Ending::FIXED, Ending::FIXED, Ending::UNCHANGED, Ending::LEFT,
                        Ending::FAILED, Ending::FIXED}) {
    cassette::count_image(count, ending);
  }
  cassette::SummaryLine line = cassette::summary_line(count, RunMode::IN_PLACE);
  EXPECT_EQ(std::string(line.text, line.size),
            "6 images: 3 fixed, 1 unchanged, 1 left as it was, 1 failed\n");
  EXPECT_EQ(written([&](cassette::OutputBuffer& out) { cassette::put_summary_object(out, count); }),
            "{\"images\":6,\"fixed\":3,\"passed\":0,\"unchanged\":1,\"left\":1,\"failed\":1}\n");

  cassette::RunCount tests{};
  for (Ending ending : {Ending::PASSED, Ending::FAILED, Ending::FAILED}) {
    cassette::count_image(tests, ending);
  }
  line = cassette::summary_line(tests, RunMode::TEST);
  EXPECT_EQ(std::string(line.text, line.size), "3 images: 1 passed, 2 failed\n");
  cassette::RunCount many{10000, {9800, 0, 150, 40, 10}};
  line = cassette::summary_line(many, RunMode::IN_PLACE);
  EXPECT_EQ(std::string(line.text, line.size),
            "10000 images: 9800 fixed, 150 unchanged, 40 left as they were, 10 failed\n");
  cassette::RunCount most{
      ~std::uint64_t{0},
      {~std::uint64_t{0}, 0, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}};
  line = cassette::summary_line(most, RunMode::IN_PLACE);
  EXPECT_EQ(std::string(line.text, line.size),
            "18446744073709551615 images: 18446744073709551615 fixed, 18446744073709551615 "
            "unchanged, 18446744073709551615 left as they were, 18446744073709551615 failed\n");
}

}  // namespace
