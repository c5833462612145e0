// A deliberately plain model of the fixing pass: the whole input in memory, one index, printf
// for every line. The streaming pass must agree with it byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cassette/fix_pass.h"

struct ModelRun {
  std::string report;  // the "Fixing" line, then the block lines
  std::vector<std::uint8_t> image;
  cassette::FixResult result;  // DONE or PREMATURE_END: memory cannot fail
};

// The report after its "Fixing" line: what the pass itself prints.
inline std::string block_lines(const ModelRun& run) {
  return run.report.substr(run.report.find('\n') + 1);
}

ModelRun reference_fix(const std::vector<std::uint8_t>& input, const cassette::FixJob& job);
