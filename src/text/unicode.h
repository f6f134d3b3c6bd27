// Unicode text rules on UTF-8 strings: utf8proc for case mappings and categories, ICU for the
// Alphabetic, Cased and Case_Ignorable properties that utf8proc does not hold.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Full case mappings: "ß" upper-cases to "SS", "İ" lower-cases to "i̇", and a word-final "Σ" to "ς".
// Bytes that are not valid UTF-8 pass through unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Strips characters with the White_Space property from both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_white_space(char32_t c);
// Alphabetic property, or a decimal, letter or other number (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// The text with every maximal ill-formed subsequence replaced by one U+FFFD (the Unicode best practice).
std::string lossy_utf8(std::string_view bytes);

// Reads one code point at `pos` and advances `pos`; an invalid sequence yields U+FFFD and skips one byte.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace tavrin
