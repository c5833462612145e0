#include "cassette/closing.h"

#include <cstring>
#include <iterator>
#include <span>

#include "cassette/json.h"
#include "cassette/text.h"

namespace cassette {

namespace {

// What each ending is called: in the closing object and the summary object, at the start of a
// closing line that went well, and in the summary line (for one image, for more).
struct EndingText {
  const char* word;
  const char* closing;  // nullptr: an ending told by an error line
  const char* summary_one;
  const char* summary_more;
};
constexpr EndingText ENDING_TEXTS[ENDINGS] = {
    {"fixed", "Fixed ", "fixed", "fixed"},
    {"passed", "Passed ", "passed", "passed"},
    {"unchanged", "Unchanged ", "unchanged", "unchanged"},
    {"left", nullptr, "left as it was", "left as they were"},
    {"failed", nullptr, "failed", "failed"},
};

// How an outcome ends an image, its error line after "Error: " ('\1' the file it concerns, '\2'
// the other; nullptr for none), and the word of the closing object's "reason" (nullptr for none).
struct OutcomeRow {
  Ending ending;
  const char* error;
  const char* reason;
};

// The row of `end`'s outcome. A switch that names every outcome, without a default: an outcome
// added without its row does not build.
OutcomeRow row_of(const ImageEnd& end) {
  bool in_place = end.mode == RunMode::IN_PLACE;
  switch (end.outcome) {
    case Outcome::DONE: return {Ending::FIXED, nullptr, nullptr};
    case Outcome::CANNOT_OPEN: return {Ending::FAILED, "Unable to open file \1", "cannot_open"};
    case Outcome::CANNOT_READ: return {Ending::FAILED, "Unable to read file \1", "cannot_read"};
    case Outcome::CANNOT_WRITE: return {Ending::FAILED, "Unable to write file \1", "cannot_write"};
    case Outcome::ATTRIBUTE_LOST:
      return {in_place ? Ending::LEFT : Ending::FAILED,
              "\1: its extended attributes could not be kept: left as it was", "attributes"};
    case Outcome::OWNER_LOST:
      return {in_place ? Ending::LEFT : Ending::FAILED,
              "\1: its ownership could not be kept: left as it was", "owner"};
    case Outcome::SAME_FILE: return {Ending::FAILED, "\1 and \2 are the same file", "same_file"};
    case Outcome::SAME_AS_REPORT:
      return {Ending::FAILED, "\1 and standard output are the same file", "same_as_report"};
    case Outcome::PREMATURE_END:
      return in_place ? OutcomeRow{Ending::LEFT, "\1 ends inside a block: left as it was",
                                   "premature_end"}
                      : OutcomeRow{Ending::FAILED, "Premature EOF on data block", "premature_end"};
    // Said on standard error when the console closes: the report is where it would go.
    case Outcome::REPORT_LOST: return {Ending::FAILED, nullptr, "report_lost"};
    case Outcome::NO_BLOCK: return {Ending::LEFT, "\1 holds no block: left as it was", "no_block"};
    case Outcome::NOT_REGULAR:
      return {Ending::LEFT, "\1 is not a regular file: left as it was", "not_regular"};
    case Outcome::HARD_LINKED:
      return {Ending::LEFT, "\1 has other hard links: left as it was", "hard_links"};
    case Outcome::UNCHANGED: return {Ending::UNCHANGED, nullptr, nullptr};
    case Outcome::READ_ONLY: return {Ending::LEFT, "\1 is read-only: left as it was", "read_only"};
    case Outcome::CHANGED:
      return {Ending::LEFT, "\1 changed while it was fixed: left as it was", "changed"};
    case Outcome::OPEN_FOR_WRITING:
      return {Ending::LEFT, "\1 is open for writing by another program: left as it was",
              "open_for_writing"};
    case Outcome::NOT_RECORDED:
      return {Ending::FAILED,
              "\1 was fixed, but its folder could not be synced: a power cut may undo it",
              "not_recorded"};
    case Outcome::WRITTEN_IN_PART:
      return {Ending::FAILED,
              "Unable to write file \1 in full: it holds parts of the old image and the new",
              "written_in_part"};
    case Outcome::NO_SCRATCH_FILE:
      return {Ending::FAILED, "Unable to make a scratch file in \1", "no_scratch_file"};
    case Outcome::WRITTEN_TO_OLD:
      return {Ending::FAILED,
              "\1 was fixed, but another program wrote to the old image, kept as \2",
              "written_to_old"};
  }
  // Only a value that is no Outcome at all comes here: it is reported as failed.
  return {Ending::FAILED, nullptr, nullptr};
}

// Whether the test's verdict tells how it came out: the image was read, whole or not.
bool verdict_tells(const ImageEnd& end) {
  return end.mode == RunMode::TEST &&
         (end.outcome == Outcome::DONE || end.outcome == Outcome::PREMATURE_END ||
          end.outcome == Outcome::REPORT_LOST);
}

// Why a test failed: the words after its counts (nothing when only checksums failed), and the
// word of the closing object's "reason" (nullptr for a test that passed).
struct VerdictRow {
  const char* error;
  const char* reason;
};

VerdictRow verdict_row(Verdict verdict) {
  switch (verdict) {
    case Verdict::PREMATURE_END: return {", premature EOF on data block", "premature_end"};
    case Verdict::NO_BLOCK: return {", no block", "no_block"};
    case Verdict::NAME_BLOCK_INSIDE_A_FILE:
      return {", name block after a block that is not an end block", "name_block_inside_a_file"};
    case Verdict::NO_END_BLOCK: return {", last block is not an end block", "not_end_block"};
    case Verdict::FAILING_CHECKSUMS: return {"", "failing_checksums"};
    case Verdict::PASSED: break;
  }
  return {"", nullptr};
}

// The word of the closing object's "reason" for `end`: its test's verdict, when that tells how it
// came out and is not a pass, else its outcome's.
const char* reason_of(const ImageEnd& end) {
  if (verdict_tells(end) && end.verdict != Verdict::PASSED) {
    return verdict_row(end.verdict).reason;
  }
  return row_of(end).reason;
}

// A piece more, while the line has room: a row of the table has at most a few names.
void add(ClosingLine& line, const char* text, std::size_t size, bool is_name = false) {
  if (line.count < std::size(line.pieces)) {
    line.pieces[line.count++] = LinePiece{text, size, is_name};
  }
}

void add(ClosingLine& line, const char* text) { add(line, text, std::strlen(text)); }

void add_name(ClosingLine& line, const char* name) { add(line, name, std::strlen(name), true); }

void add_counts(ClosingLine& line) { add(line, nullptr, 0); }

// The pieces of an error text of the table, its names put in.
void add_error(ClosingLine& line, const char* error, const ImageEnd& end) {
  const char* file = end.file != nullptr ? end.file : end.image;
  const char* other = end.other != nullptr ? end.other : "";
  while (*error != '\0') {
    std::size_t size = std::strcspn(error, "\1\2");
    if (size > 0) {
      add(line, error, size);
    }
    error += size;
    if (*error != '\0') {
      add_name(line, *error == '\1' ? file : other);
      ++error;
    }
  }
}

}  // namespace

const char* ending_word(Ending ending) {
  return ENDING_TEXTS[static_cast<std::size_t>(ending)].word;
}

Ending ending_of(const ImageEnd& end) {
  if (verdict_tells(end)) {
    return end.verdict == Verdict::PASSED && end.outcome == Outcome::DONE ? Ending::PASSED
                                                                          : Ending::FAILED;
  }
  return row_of(end).ending;
}

void closing_line(const ImageEnd& end, ClosingLine& line) {
  line.is_error = false;
  line.count = 0;
  char* counts = put_text(line.counts, ": ");
  counts = put_decimal(counts, end.tally.blocks);
  counts = put_text(counts, end.tally.blocks == 1 ? " block, " : " blocks, ");
  counts = put_decimal(counts, end.tally.failed_checksums);
  counts = put_text(counts,
                    end.tally.failed_checksums == 1 ? " failing checksum" : " failing checksums");
  line.counts_size = static_cast<std::size_t>(counts - line.counts);
  if (verdict_tells(end)) {
    if (end.verdict == Verdict::PASSED) {
      add(line, ENDING_TEXTS[static_cast<std::size_t>(Ending::PASSED)].closing);
      add_name(line, end.image);
      add_counts(line);
      return;
    }
    line.is_error = true;
    add(line, "Error: ");
    add_name(line, end.image);
    add_counts(line);
    const char* reason = verdict_row(end.verdict).error;
    if (*reason != '\0') {
      add(line, reason);
    }
    return;
  }
  OutcomeRow row = row_of(end);
  if (row.error != nullptr) {
    line.is_error = true;
    add(line, "Error: ");
    add_error(line, row.error, end);
    return;
  }
  const char* closing = ENDING_TEXTS[static_cast<std::size_t>(row.ending)].closing;
  if (end.mode != RunMode::FIX && closing != nullptr && end.outcome != Outcome::REPORT_LOST) {
    add(line, closing);
    add_name(line, end.image);
    add_counts(line);
  }
}

std::string_view piece_text(const ClosingLine& line, const LinePiece& piece) {
  return piece.text != nullptr ? std::string_view(piece.text, piece.size)
                               : std::string_view(line.counts, line.counts_size);
}

void put_closing_line(Report& report, const ClosingLine& line) {
  if (line.count == 0) {
    return;
  }
  for (std::size_t i = 0; i < line.count; ++i) {
    std::string_view text = piece_text(line, line.pieces[i]);
    if (line.pieces[i].is_name) {
      put_name(report, text.data(), text.size());
    } else {
      put_bytes(report.out, text.data(), text.size());
    }
  }
  put_line_end(report, "\n", 1);
}

void put_closing_object(OutputBuffer& out, const ImageEnd& end) {
  put_json_text(out, "{");
  put_json_name(out, "image", end.image, std::strlen(end.image));
  if (end.mode == RunMode::FIX && end.output != nullptr) {
    put_json_text(out, ",");
    put_json_name(out, "output", end.output, std::strlen(end.output));
  }
  put_json_text(out, ",\"outcome\":\"");
  put_json_text(out, ending_word(ending_of(end)));
  put_json_text(out, "\",\"blocks\":");
  put_json_number(out, end.tally.blocks);
  put_json_text(out, ",\"failing_checksums\":");
  put_json_number(out, end.tally.failed_checksums);
  put_json_text(out, ",\"skipped_bytes\":");
  put_json_number(out, end.tally.skipped_bytes);
  put_json_text(out, ",\"error\":");
  ClosingLine line{};
  closing_line(end, line);
  if (line.is_error) {
    put_json_text(out, "\"");
    for (std::size_t i = 1; i < line.count; ++i) {  // the first piece is "Error: "
      std::string_view text = piece_text(line, line.pieces[i]);
      put_json_characters(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    put_json_text(out, "\"");
  } else {
    put_json_text(out, "null");
  }
  put_json_text(out, ",\"reason\":");
  put_json_word(out, reason_of(end));
  // After "error" and "reason": the system's words, which a script shows rather than reads.
  put_json_text(out, ",\"cause\":");
  if (end.cause.empty()) {
    put_json_text(out, "null");
  } else {
    put_json_text(out, "\"");
    put_json_characters(out, reinterpret_cast<const std::uint8_t*>(end.cause.data()),
                        end.cause.size());
    put_json_text(out, "\"");
  }
  put_json_text(out, "}\n");
}

void put_debris_object(OutputBuffer& out, const char* image, std::string_view debris) {
  put_json_text(out, "{");
  put_json_name(out, "image", image, std::strlen(image));
  put_json_text(out, ",\"error\":\"");
  put_json_text(out, DEBRIS_ERROR);
  put_json_characters(out, reinterpret_cast<const std::uint8_t*>(debris.data()), debris.size());
  put_json_text(out, "\"}\n");
}

void put_error_object(OutputBuffer& out, std::span<const std::string_view> texts) {
  put_json_text(out, "{\"error\":\"");
  for (std::string_view text : texts) {
    put_json_characters(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  put_json_text(out, "\"}\n");
}

void count_image(RunCount& count, Ending ending) {
  ++count.images;
  ++count.endings[static_cast<std::size_t>(ending)];
}

SummaryLine summary_line(const RunCount& count, RunMode mode) {
  static constexpr Ending TEST_ENDINGS[] = {Ending::PASSED, Ending::FAILED};
  static constexpr Ending FIX_ENDINGS[] = {Ending::FIXED, Ending::UNCHANGED, Ending::LEFT,
                                           Ending::FAILED};
  std::span<const Ending> endings(TEST_ENDINGS);
  if (mode != RunMode::TEST) {
    endings = FIX_ENDINGS;
  }
  SummaryLine line{};
  // Every piece fits: a count of each ending, each of twenty digits at most with its words, is
  // far less than the line's room.
  char* to = line.text;
  auto put = [&to](const char* separator, std::uint64_t value, const char* word) {
    to = put_text(to, separator);
    to = put_decimal(to, value);
    *to++ = ' ';
    to = put_text(to, word);
  };
  put("", count.images, count.images == 1 ? "image:" : "images:");
  const char* separator = " ";
  for (Ending ending : endings) {
    std::uint64_t value = count.endings[static_cast<std::size_t>(ending)];
    const EndingText& text = ENDING_TEXTS[static_cast<std::size_t>(ending)];
    put(separator, value, value == 1 ? text.summary_one : text.summary_more);
    separator = ", ";
  }
  *to++ = '\n';
  line.size = static_cast<std::size_t>(to - line.text);
  return line;
}

void put_summary_object(OutputBuffer& out, const RunCount& count) {
  put_json_text(out, "{\"images\":");
  put_json_number(out, count.images);
  for (std::size_t i = 0; i < ENDINGS; ++i) {
    put_json_text(out, ",\"");
    put_json_text(out, ENDING_TEXTS[i].word);
    put_json_text(out, "\":");
    put_json_number(out, count.endings[i]);
  }
  put_json_text(out, "}\n");
}

}  // namespace cassette
