// A deliberately plain model of the fixing pass: the whole input in memory, one index, printf
// for every line. The streaming pass must agree with it byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cassette/fix_pass.h"

struct ModelRun {
  std::string report;
  std::vector<std::uint8_t> image;
  cassette::FixResult result;  // DONE or PREMATURE_END: memory cannot fail
};

ModelRun reference_fix(const std::vector<std::uint8_t>& input, const cassette::FixJob& job);
