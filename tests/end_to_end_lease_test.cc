// A fix in place of an image that another program holds open for writing, on every platform: it
// could be written at any time, so it is left as it was.
#include <fstream>
#include <map>
#include <string>

#include "tests/end_to_end.h"

namespace {

using namespace end_to_end;

// An image open for writing elsewhere before the run is left as it was, with a line that says
// why; the images beside it are fixed.
TEST_F(EndToEnd, AnImageOpenForWritingIsLeftAsItWas) {
  write_file("a.cas", demo_file());
  write_file("b.cas", demo_file());
  std::ofstream writer(file_path("a.cas"), std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());
  ToolRun result = run({"-i", "a.cas", "b.cas"});
  writer.close();
  const std::string fixing = " in place with 512 byte leader, 8 byte block gap\n";
  EXPECT_EQ(result.out, BANNER + "Fixing a.cas" + fixing +
                            "Error: a.cas is open for writing by another program: left as it "
                            "was\n" +
                            "Fixing b.cas" + fixing + block_lines(demo_file()) +
                            "Fixed b.cas: 5 blocks, 0 failing checksums\n" +
                            "2 images: 1 fixed, 0 unchanged, 1 left as it was, 0 failed\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
}

}  // namespace
