// The controls of a text's direction, which could make a name, or the rest of the line it stands
// in, read as another. The report shows them on a terminal as bytes (put_name); the page replaces
// them in the names of its .zip, from this table as web/assemble.cmake reads it.
#pragma once

namespace cassette {

// A run of code points, `first` to `last`, both in it.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The controls of a text's direction: the Arabic letter mark, the left-to-right and right-to-left
// marks, the embeddings, overrides and their end, and the isolates and their end. The page reads
// each {0x..., 0x...} pair between the braces, so the table keeps that form.
inline constexpr CodePointRange DIRECTION_CONTROLS[] = {
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
};

}  // namespace cassette
