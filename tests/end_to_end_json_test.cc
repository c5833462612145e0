// --json through the real executable: every line of standard output parsed by a real JSON
// parser, the block objects checked field by field against the reference model, each closing object
// against the closing line of the same run without --json, and the summary against the images.
#include <algorithm>

#include "tests/end_to_end.h"
#include "tests/json_lines.h"

namespace {

using namespace end_to_end;
using json_lines::json;

// The closing lines of a text report, in order: the lines that start with one of `words`.
std::vector<std::string> closing_lines(const std::string& out, std::vector<std::string> words) {
  words.push_back("Error: ");
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.substr(at, end - at);
    for (const std::string& word : words) {
      if (line.starts_with(word)) lines.push_back(line);
    }
  }
  return lines;
}

// The "error" a closing object holds for the text closing line `line` of the image `name`: the
// text after "Error: ", with the name as the JSON string holds it; null for a line that went well.
json error_of(const std::string& line, const std::string& name, const json& object) {
  if (!line.starts_with("Error: ")) return nullptr;
  std::string text = line.substr(7);
  std::string shown = object["image"].get<std::string>();
  for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += shown.size()) {
    text.replace(at, name.size(), shown);
  }
  return text;
}

std::size_t failing(const ModelRun& model) {
  return static_cast<std::size_t>(
      std::count_if(model.blocks.begin(), model.blocks.end(),
                    [](const ModelBlock& b) { return !b.checksum_ok; }));
}

// An image of a run's table: made as a file (or a folder, or nothing), then named.
enum class Made { IMAGE, FOLDER, NOTHING };
struct Image {
  std::string name;  // as completed; the argument too
  Made made;
  Bytes bytes;
  const char* outcome;           // the closing object's word
  const char* reason = nullptr;  // and its reason, nullptr for null
  bool refused = false;          // before its pass: no block is read
};

// `count` euro signs, three bytes each in UTF-8.
std::string euros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xE2\x82\xAC";
  return text;
}

// The images of a test over every kind of block and gap, and of name.
std::vector<Image> test_images() {
  Bytes raw_name = name_data("", 3, 0xFFFF, 1, 0x80, 0x7F);
  const std::uint8_t odd[8] = {0x00, 0x22, 0x5C, 0x0A, 0xE5, 0xC3, 0xA5, 0x7F};
  std::copy(odd, odd + 8, raw_name.begin());
  const Bytes end = block(0xFF, {});
  std::vector<Image> images = {
      {"good.cas", Made::IMAGE, demo_file(), "passed"},
      {"bad sums.cas", Made::IMAGE,
       join({block_with_checksum(0x00, name_data("X", 1, 1, 2), 0),
             block_with_checksum(0xFF, {}, 1)}),
       "failed", "failing_checksums"},
      {"junk.cas", Made::IMAGE,
       join({Bytes{0x00, 0xAA}, block(0x01, {0x3C}), Bytes(300, 0x11),
             block(0x02, Bytes(255, 0x3C)), Bytes{0x55, 0xFF}, end}),
       "passed"},
      {"short-name.cas", Made::IMAGE, join({block(0x00, {0x41, 0x42}), end}), "passed"},
      {"raw-tape.cas", Made::IMAGE, join({leader(3), block(0x00, raw_name), end}), "passed"},
      {"cut.cas", Made::IMAGE, cut(demo_file(), 300), "failed", "not_end_block"},
      {"empty.cas", Made::IMAGE, leader(20), "failed", "no_block"},
      {"missing.cas", Made::NOTHING, {}, "failed", "cannot_open"},
      {"tapes.d", Made::FOLDER, {}, "failed", "cannot_read"},
      {"磁带 it's.cas", Made::IMAGE, demo_file(), "passed"},
      // Characters of three bytes, some across the pieces the JSON writer escapes a name in.
      {euros(70) + ".cas", Made::IMAGE, end, "passed"},
  };
#ifndef _WIN32  // a Windows file name is UTF-16, without '"' or a byte that is no UTF-8
  images.push_back({"b\xE5nd.cas", Made::IMAGE, end, "passed"});
  images.push_back({"say \"\\x\".cas", Made::IMAGE, end, "passed"});
#endif
  return images;
}

class JsonEndToEnd : public EndToEnd {
 protected:
  void make(const Image& image) const {
    if (image.made == Made::IMAGE) write_file(image.name, image.bytes);
    if (image.made == Made::FOLDER) {
      ASSERT_TRUE(fs::create_directory(file_path(image.name)));
    }
  }

  // The objects of a --json run over `images`, one after the other: each image's block objects
  // (unless quiet) and its closing object, checked against the model and against `text`, the same
  // run without --json; then the summary object when there are several. Returns the closing and
  // summary objects.
  static std::vector<json> expect_run(const std::vector<json>& objects,
                                      const std::vector<Image>& images, const std::string& text,
                                      const std::vector<std::string>& words, bool quiet) {
    std::vector<std::string> lines = closing_lines(text, words);
    EXPECT_EQ(lines.size(), images.size()) << text;
    std::vector<json> closings;
    std::size_t at = 0;
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < images.size() && i < lines.size(); ++i) {
      const Image& image = images[i];
      SCOPED_TRACE(image.name);
      ModelRun model = reference_fix(image.refused ? Bytes{} : image.bytes, {"i", "o", 0, 0});
      if (!quiet) {
        json_lines::expect_blocks(objects, at, image.name, model);
        at += model.blocks.size();
      }
      if (at >= objects.size()) {
        ADD_FAILURE() << "no closing object";
        return closings;
      }
      const json& closing = objects[at++];
      SCOPED_TRACE(closing.dump());
      json_lines::expect_name(closing, "image", image.name);
      EXPECT_EQ(closing["outcome"], image.outcome);
      EXPECT_EQ(closing["blocks"], model.blocks.size());
      EXPECT_EQ(closing["failing_checksums"], failing(model));
      EXPECT_EQ(closing["skipped_bytes"], model.skipped);
      EXPECT_EQ(closing["error"], error_of(lines[i], image.name, closing));
      EXPECT_EQ(closing["reason"], image.reason != nullptr ? json(image.reason) : json(nullptr));
      EXPECT_EQ(closing.size(), json_lines::is_utf8(image.name) ? 7u : 8u);
      ++counts[image.outcome];
      closings.push_back(closing);
    }
    if (images.size() > 1) {
      EXPECT_LT(at, objects.size());
      if (at < objects.size()) {
        const json& summary = objects[at++];
        EXPECT_EQ(summary, (json{{"images", images.size()},
                                 {"fixed", counts["fixed"]},
                                 {"passed", counts["passed"]},
                                 {"unchanged", counts["unchanged"]},
                                 {"left", counts["left"]},
                                 {"failed", counts["failed"]}}));
        closings.push_back(summary);
      }
    }
    EXPECT_EQ(at, objects.size());  // nothing else
    return closings;
  }
};

// A test over every kind of image and name: the objects say what the model and the text report
// say; -q leaves out the block objects and keeps the rest, and the status is the text form's.
TEST_F(JsonEndToEnd, ATestOfEveryKindOfImage) {
  std::vector<Image> images = test_images();
  std::vector<std::string> arguments = {"-t"};
  for (const Image& image : images) {
    make(image);
    arguments.push_back(image.name);
  }
  ToolRun text = run(arguments);
  arguments.push_back("--json");
  ToolRun result = run(arguments);
  EXPECT_EQ(result.status, text.status);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  std::vector<json> closings =
      expect_run(json_lines::parse(result.out), images, text.out, {"Passed "}, false);

  arguments.push_back("-q");
  ToolRun quiet = run(arguments);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(json_lines::parse(quiet.out), closings);

  // One image: its objects and no summary.
  ToolRun one = run({"--json", "-t", "good.cas"});
  EXPECT_EQ(one.status, 0);
  expect_run(json_lines::parse(one.out), {images[0]}, run({"-t", "good.cas"}).out, {"Passed "},
             false);
}

// The fix into a second name: the block objects and one closing object with its output, the image
// written as without --json, and the status of the text form.
TEST_F(JsonEndToEnd, AFixIntoASecondName) {
  struct Case {
    std::vector<std::string> arguments;
    Image image;  // the input
    const char* output;
    std::string error;  // the closing object's, "" for null
  };
  const Case cases[] = {
      {{"good.cas", "out.cas", "4", "2"},
       {"good.cas", Made::IMAGE, demo_file(), "fixed"},
       "out.cas",
       ""},
      {{"--leader=0", "cut.cas", "out"},
       {"cut.cas", Made::IMAGE, cut(demo_file(), 45), "failed", "premature_end"},
       "out.CAS",
       "Premature EOF on data block"},
      {{"missing", "out.cas"},
       {"missing.CAS", Made::NOTHING, {}, "failed", "cannot_open"},
       "out.cas",
       "Unable to open file missing.CAS"},
      {{"same.cas", "./same.cas"},
       {"same.cas", Made::IMAGE, demo_file(), "failed", "same_file"},
       "./same.cas",
       "same.cas and ./same.cas are the same file"},
      {{"磁带.cas", "新.cas"}, {"磁带.cas", Made::IMAGE, demo_file(), "fixed"}, "新.cas", ""},
#ifndef _WIN32
      {{"\xE5.cas", "\xF8.cas"}, {"\xE5.cas", Made::IMAGE, demo_file(), "fixed"}, "\xF8.cas", ""},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    make(c.image);
    ToolRun text = run(c.arguments);
    std::map<std::string, Bytes> text_files = text.files;
    fs::remove(file_path(c.output));
    make(c.image);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--json");
    ToolRun result = run(arguments);
    EXPECT_EQ(result.status, text.status);
    EXPECT_EQ(result.err, text.err);
    EXPECT_EQ(result.files, text_files);
    std::vector<json> objects = json_lines::parse(result.out);
    ModelRun model = reference_fix(c.image.bytes, {"i", "o", 0, 0});
    bool read = c.image.made == Made::IMAGE && c.error.find("same file") == std::string::npos;
    std::size_t blocks = read ? model.blocks.size() : 0;
    ASSERT_EQ(objects.size(), blocks + 1);
    if (read) json_lines::expect_blocks(objects, 0, c.image.name, model);
    const json& closing = objects.back();
    SCOPED_TRACE(closing.dump());
    json_lines::expect_name(closing, "image", c.image.name);
    json_lines::expect_name(closing, "output", c.output);
    EXPECT_EQ(closing["outcome"], c.image.outcome);
    EXPECT_EQ(closing["blocks"], blocks);
    EXPECT_EQ(closing["failing_checksums"], 0);
    EXPECT_EQ(closing["skipped_bytes"], read ? model.skipped : 0);
    EXPECT_EQ(closing["error"], c.error.empty() ? json(nullptr) : json(c.error));
    EXPECT_EQ(closing["reason"], c.image.reason != nullptr ? json(c.image.reason) : json(nullptr));
    if (c.image.made == Made::IMAGE) fs::remove(file_path(c.image.name));
    fs::remove(file_path(c.output));
  }
}

// A collection fixed in place with every outcome: the same files as without --json, an object
// for each image and the summary.
TEST_F(JsonEndToEnd, ACollectionInPlaceWithEveryOutcome) {
  const Bytes already = fixed(demo_file());
  const Bytes bad =
      join({block(0x00, name_data("BAD", 1, 0, 0)), block_with_checksum(0x01, {7}, 0)});
  const std::vector<Image> images = {
      {"good.cas", Made::IMAGE, demo_file(), "fixed"},
      {"already.cas", Made::IMAGE, already, "unchanged"},
      {"cut.cas", Made::IMAGE, cut(demo_file(), 45), "left", "premature_end"},
      {"empty.cas", Made::IMAGE, leader(30), "left", "no_block"},
      {"linked.cas", Made::IMAGE, demo_file(), "left", "hard_links", true},
      {"missing.cas", Made::NOTHING, {}, "failed", "cannot_open"},
      {"tapes.d", Made::FOLDER, {}, "left", "not_regular"},  // as a FIFO is: nothing of it is read
      {"bad.cas", Made::IMAGE, bad, "fixed"},
  };
  std::vector<std::string> arguments = {"-i"};
  for (const Image& image : images) arguments.push_back(image.name);
  auto make_all = [&] {
    for (const Image& image : images) {
      if (image.made != Made::FOLDER) make(image);
    }
    fs::remove(file_path("link.cas"));
    fs::create_hard_link(file_path("linked.cas"), file_path("link.cas"));
  };
  make_all();
  make(images[6]);
  ToolRun text = run(arguments);
  EXPECT_EQ(text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1),
            "8 images: 2 fixed, 1 unchanged, 4 left as they were, 1 failed\n");
  make_all();
  arguments.insert(arguments.begin() + 1, "--json");
  ToolRun result = run(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.status, text.status);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.files, text.files);
  EXPECT_EQ(result.files.at("good.cas"), already);
  // The block objects are those of each image as it was before the run.
  std::vector<json> closings =
      expect_run(json_lines::parse(result.out), images, text.out, {"Fixed ", "Unchanged "}, false);
  make_all();
  arguments.push_back("--quiet");
  EXPECT_EQ(json_lines::parse(run(arguments).out), closings);
}

// A fix in place whose JSON report is near the most a group may keep in memory, or past it:
// every object whole and the image fixed, alone and in a run of many; a report kept back and cut
// short would end mid-object and say the fixed images failed.
TEST_F(JsonEndToEnd, AReportNearTheMostAGroupHolds) {
  const Bytes empty = {0x3C, 0x01, 0x00, 0x01};
  struct Case {
    std::size_t images;
    std::size_t blocks;  // of each
  };
  // The name of the image `i` of a run.
  const auto name_of = [](std::size_t i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'i');
    return name.append(".cas");
  };
  for (const Case& c : {Case{1, 750000}, Case{20, 50000}}) {
    SCOPED_TRACE(c.images);
    const Bytes image = join({leader(512), repeat(empty, c.blocks)});
    std::vector<std::string> arguments = {"--json", "-i"};
    for (std::size_t i = 0; i < c.images; ++i) {
      std::string name = name_of(i);
      write_file(name, image);
      arguments.push_back(name);
    }
    ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::size_t lines =
        static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n'));
    EXPECT_EQ(lines, c.images * (c.blocks + 1) + (c.images > 1 ? 1 : 0));
    // The objects of each image, its last block's and its closing one, each whole.
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.images; ++i) {
      std::string name = name_of(i);
      std::size_t closing = result.out.find("{\"image\":\"" + name + "\",\"outcome\"", at);
      ASSERT_NE(closing, std::string::npos) << name;
      std::size_t last = result.out.rfind('\n', closing - 2) + 1;
      std::vector<json> objects =
          json_lines::parse(result.out.substr(last, result.out.find('\n', closing) + 1 - last));
      ASSERT_EQ(objects.size(), 2u);
      EXPECT_EQ(objects[0]["block"], c.blocks);
      EXPECT_EQ(objects[1]["outcome"], "fixed");
      EXPECT_EQ(objects[1]["blocks"], c.blocks);
      EXPECT_EQ(result.files.at(name), fixed(image));
      at = closing;
    }
  }
}

// Errors before any image are one object each, {"error": the text after "Error: "}, with the
// status of the text form; the usage text too. --help and --version, asked for, stay text.
TEST_F(JsonEndToEnd, ErrorsBeforeAnyImage) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    int status;
  };
  const std::string usage = std::string("Usage: ") + CASLEADER_PATH +
                            " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]";
  const Case cases[] = {
      {{"--json"}, usage, 0},
      {{"--json", "-q", "a.cas"}, usage, 0},
      {{"-t", "--json"}, usage, 0},
      {{"--json", "--leader", "x\xE5", "a", "b"},
       "Bad leader size \"x\xEF\xBF\xBD\": --leader takes a count from 0 to 32767",
       1},
      {{"--json", "--gap=", "a", "b"},
       "Bad block gap \"\": --gap takes a count from 0 to 32767",
       1},
      {{"-q", "--json", "a", "b", "5", "--leader=4"},
       "Leader size given twice: argument 3 5 and --leader 4",
       1},
      {{"--json", "-i", "-t", "a"}, "-i and -t cannot be used together", 1},
      {{"--json", "-t", "a.cas", ""}, "Argument 4 is an empty name", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, (json{{"error", c.error}}.dump() + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.files.empty());
  }
  EXPECT_EQ(run({"--json", "--version"}).out, "casleader 1.0\n");
  ToolRun help = run({"--help", "--json"});
  EXPECT_TRUE(help.out.starts_with(BANNER + "Usage: ")) << help.out;
  EXPECT_EQ(help.status, 0);
}

}  // namespace
