// The end-to-end cases of Windows alone: cmd and PowerShell hand a pattern in a name to the
// program as it is, and the tool expands it as the C runtime expands one, as POSIX shells do.
#include <map>
#include <string>
#include <vector>

#include "tests/end_to_end.h"
#include "tests/json_lines.h"

namespace end_to_end {
namespace {

// The names a run under -q --json met, in order, from its closing objects.
std::vector<std::string> names_met(const std::string& out) {
  std::vector<std::string> names;
  for (const json_lines::json& object : json_lines::parse(out)) {
    if (object.contains("image")) names.push_back(object["image"].get<std::string>());
  }
  return names;
}

// A pattern (`*` and `?`) in the last component of a name becomes the names of the files and
// folders it matches, but "." and "..", after the folder part as it was typed, sorted case-blind
// as the C runtime sorts them. A pattern that matches nothing, one in a folder's part, and an
// argument that begins with a quote stay as they are. The command lines are given as typed.
TEST_F(EndToEnd, PatternsInNamesAreExpandedAsTheCRuntimeExpandsThem) {
  ASSERT_TRUE(fs::create_directory(file_path("tapes.d")));
  std::map<std::string, Bytes> before;
  for (const char* name : {"a.cas", "B.cas", "ab.cas", "_x.cas", "c.txt",
                           "\xE7\xA3\x81\xE5\xB8\xA6.cas", "tapes.d/x.cas", "tapes.d/y.CAS"}) {
    write_file(name, demo_file());
    before[name] = demo_file();
  }
  before["tapes.d/"] = {};
  const std::string tape = "\xE7\xA3\x81\xE5\xB8\xA6.cas";  // 磁带.cas
  ASSERT_EQ(folder_.substr(1, 1), ":");
  const std::string drive = folder_.substr(0, 2);  // "X:" alone is the folder of the run
  struct Case {
    std::string line;  // after "-q -t --json "
    std::vector<std::string> names;
    int status;  // 1 when a name is no image
  };
  const Case cases[] = {
      // As _wcsicmp compares, in lower case: '_' before 'a' (the system lists it after 'Z'), and
      // "B.cas" after "a.cas".
      {"*.cas", {"_x.cas", "a.cas", "ab.cas", "B.cas", tape}, 0},
      {"?.cas", {"a.cas", "B.cas"}, 0},
      {"*", {"_x.cas", "a.cas", "ab.cas", "B.cas", "c.txt", "tapes.d", tape}, 1},  // a folder too
      {"\xE7\xA3\x81*", {tape}, 0},
      {drive + "?.cas", {drive + "a.cas", drive + "B.cas"}, 0},
      {"tapes.d\\*", {"tapes.d\\x.cas", "tapes.d\\y.CAS"}, 0},
      {"tapes.d/?.cas c.* none.cas", {"tapes.d/x.cas", "tapes.d/y.CAS", "c.txt", "none.cas"}, 1},
      {"none*.cas", {"none*.cas"}, 1},  // matches nothing
      {".*", {".*"}, 1},                // matches . and .. alone
      {"*\\x.cas", {"*\\x.cas"}, 1},    // a pattern in a folder's name is none
      {"\"*.cas\"", {"*.cas"}, 1},      // quoted
      {"\"tapes.d\"\\*.cas", {"tapes.d\\*.cas"}, 1},
      {"\"a b.cas\" \"?.cas\" ?.cas", {"a b.cas", "?.cas", "a.cas", "B.cas"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = "-q -t --json " + c.line;
    RunSetup setup;
    setup.command_line = line.c_str();
    ToolRun result = run({}, setup);
    EXPECT_EQ(names_met(result.out), c.names);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files, before);
  }

  // -i fixes each image the pattern matches, the others are left alone.
  RunSetup setup;
  setup.command_line = "-i --leader 4 --gap 2 ?.cas";
  ToolRun result = run({}, setup);
  EXPECT_EQ(result.out, BANNER + "Fixing a.cas in place with 4 byte leader, 2 byte block gap\n" +
                            block_lines(demo_file()) +
                            "Fixed a.cas: 5 blocks, 0 failing checksums\n"
                            "Fixing B.cas in place with 4 byte leader, 2 byte block gap\n" +
                            block_lines(demo_file()) +
                            "Fixed B.cas: 5 blocks, 0 failing checksums\n"
                            "2 images: 2 fixed, 0 unchanged, 0 left as they were, 0 failed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::map<std::string, Bytes> after = before;
  after["a.cas"] = after["B.cas"] = fixed(demo_file(), 4, 2);
  EXPECT_EQ(result.files, after);
}

}  // namespace
}  // namespace end_to_end
