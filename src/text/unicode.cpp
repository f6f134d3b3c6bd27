/*
 * Applies Unicode rules to UTF-8 text, with utf8proc for decoding, categories and case tables and
 * ICU for properties utf8proc lacks. The case mappings first decode the whole text into units that
 * keep each code point's byte span, so invalid bytes can be copied back verbatim and the
 * Final_Sigma test can look at neighbours on both sides. Trimming walks the text one code point at
 * a time through next_code_point, which reads any invalid byte as U+FFFD.
 */
#include "text/unicode.h"

#include <simdjson.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utf8proc.h>

#include <vector>

namespace tavrin {

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// A decoded piece of text: a code point, or one byte that is not part of valid UTF-8.
struct Unit {
    char32_t c;
    // Byte offset in the source text; with len it lets an invalid byte be copied out unchanged.
    size_t start;
    size_t len;
    // False for a single invalid byte, whose c is 0 and len 1.
    bool valid;
};

std::vector<Unit> decode(std::string_view text) {
    std::vector<Unit> units;
    // There is at most one unit per byte, so this reservation is the upper bound.
    units.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t c;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
        if (n > 0) {
            units.push_back({static_cast<char32_t>(c), pos, static_cast<size_t>(n), true});
            pos += static_cast<size_t>(n);
        } else {
            // An ill-formed sequence consumes one byte, so decoding resumes at the very next byte.
            units.push_back({0, pos, 1, false});
            pos += 1;
        }
    }
    return units;
}

// Invalid units are neither cased nor case-ignorable, so they end the Final_Sigma scans.
bool is_cased(const Unit& u) { return u.valid && u_hasBinaryProperty(static_cast<UChar32>(u.c), UCHAR_CASED); }
bool is_case_ignorable(const Unit& u) {
    return u.valid && u_hasBinaryProperty(static_cast<UChar32>(u.c), UCHAR_CASE_IGNORABLE);
}

// Final_Sigma: a cased letter before (skipping case-ignorable characters) and none after.
bool is_final_sigma(const std::vector<Unit>& units, size_t i) {
    size_t j = i;
    while (j > 0 && is_case_ignorable(units[j - 1])) --j;
    // In "ΑΣ" the sigma follows a cased alpha and nothing follows it, so it is final; a lone "Σ"
    // has no cased letter before it and is not.
    if (j == 0 || !is_cased(units[j - 1])) return false;
    size_t k = i + 1;
    while (k < units.size() && is_case_ignorable(units[k])) ++k;
    return k == units.size() || !is_cased(units[k]);
}

// The full upper-case mapping: utf8proc holds only the simple one, but every character whose
// full mapping has several code points (ß, ŉ, ǰ, the ligatures, Greek with iota subscript) is
// exactly the one whose full case folding has several; upper-casing the folding gives that mapping.
void append_upper(std::string& out, char32_t c) {
    auto cp = static_cast<utf8proc_int32_t>(c);
    // Upper-case letters skip the folding: U+1E9E folds to "ss", which would upper-case to "SS"
    // instead of to itself.
    if (utf8proc_category(cp) != UTF8PROC_CATEGORY_LU) {
        utf8proc_int32_t folded[4];
        int boundclass = 0;
        auto n = utf8proc_decompose_char(cp, folded, 4, UTF8PROC_CASEFOLD, &boundclass);
        // Only a folding into several code points is used, so "ß" folds to "ss" and yields "SS"; a
        // single one takes the simple mapping below.
        if (n > 1 && n <= 4) {
            for (utf8proc_ssize_t i = 0; i < n; ++i) append_utf8(out, static_cast<char32_t>(utf8proc_toupper(folded[i])));
            return;
        }
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(cp)));
}

}  // namespace

std::string to_lower(std::string_view text) {
    auto units = decode(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        if (!u.valid) {
            out.append(text.substr(u.start, u.len));
        } else if (u.c == 0x130) {  // İ: the one unconditional multi-character lower-case mapping
            out.append("i\xCC\x87");
        } else if (u.c == 0x3A3) {
            append_utf8(out, is_final_sigma(units, i) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(u.c))));
        }
    }
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const Unit& u : decode(text)) {
        if (u.valid) append_upper(out, u.c);
        else out.append(text.substr(u.start, u.len));
    }
    return out;
}

bool is_white_space(char32_t c) {
    // Tab through carriage return and U+0085 are tested first, since their category is a control,
    // not a separator.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool is_alphanumeric(char32_t c) {
    // Values past the Unicode range are refused before utf8proc sees them.
    if (c > 0x10FFFF) return false;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        char32_t c = next_code_point(text, next);
        // An invalid byte reads as U+FFFD, which is not white space, so trimming stops there and
        // never removes it.
        if (c == replacement_char || !is_white_space(c)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point (at most four bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t pos = start;
        char32_t c = next_code_point(text, pos);
        // When decoding from start does not end exactly at end, the tail is not one whole code
        // point (a stray continuation byte, say), so trimming stops.
        if (pos != end || c == replacement_char || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

// The result is a view into the caller's text and lives only as long as it does.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

char32_t next_code_point(std::string_view text, size_t& pos) {
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
    if (n <= 0) {
        // Advancing one byte on an invalid sequence keeps every caller's loop moving forward.
        pos += 1;
        return replacement_char;
    }
    pos += static_cast<size_t>(n);
    return static_cast<char32_t>(c);
}

std::string lossy_utf8(std::string_view bytes) {
    // Valid input is copied as it is, without decoding.
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    int64_t kept = 0;  // start of the valid run not yet copied
    for (int64_t i = 0; i < length;) {
        int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);  // an ill-formed sequence advances past its maximal subpart
        if (c >= 0) continue;
        // Copies the valid run before the ill-formed subpart, then writes one replacement for the
        // whole subpart.
        out.append(bytes.data() + kept, static_cast<size_t>(start - kept));
        out += "\xEF\xBF\xBD";
        kept = i;
    }
    out.append(bytes.data() + kept, static_cast<size_t>(length - kept));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    // The returned count sizes the append, so only the bytes written are copied.
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace tavrin
