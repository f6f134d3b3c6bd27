/*
 * Reads YAML text into yaml-cpp nodes through typed accessors that report errors with a line and
 * column, and writes JSON values back as block-style YAML. Loading rejects invalid UTF-8 and
 * unprintable characters, then runs an event pass that demands exactly one document before the
 * real load. The accessors keep the source text so that a null can be returned as it was spelled.
 * Writing walks objects and arrays recursively and gives each string the plainest style (plain,
 * single-quoted, literal block or double-quoted) that reads back as the same text.
 */
#include "text/yaml_io.h"

#include <yaml-cpp/eventhandler.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

// yaml-cpp marks count from zero, so both numbers are shown plus one; a null mark adds no
// position.
std::string at_mark(std::string_view message, const YAML::Mark& mark) {
    std::string out(message);
    if (!mark.is_null())
        out += " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
    return out;
}

std::string quoted(const std::string& text) {
    // Quotes as JSON does, replacing bytes that are not valid UTF-8 rather than failing on them.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

namespace {

// Notes where each document starts and nothing else.
class DocumentStarts : public YAML::EventHandler {
public:
    std::vector<YAML::Mark> marks;
    // The positions of the starts let load tell a real second document from a repeat at the same
    // place.
    void OnDocumentStart(const YAML::Mark& mark) override { marks.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// YAML's printable characters; yaml-cpp misreads the others (a NUL ends a scalar early, for one).
bool is_yaml_printable(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The position of the first character that is not printable, if any.
std::optional<YAML::Mark> unprintable_at(std::string_view text) {
    YAML::Mark mark;
    for (size_t at = 0; at < text.size();) {
        char32_t c = next_code_point(text, at);
        if (!is_yaml_printable(c)) return mark;
        if (c == '\n') {
            mark.line++;
            mark.column = 0;
        } else {
            // Columns count code points, not bytes.
            mark.column++;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<YAML::Node> YamlReader::load() const {
    // This runs before the printable scan, which reads an invalid byte as U+FFFD, a printable
    // character, and would let it through.
    if (!is_valid_utf8(source)) return fail("the YAML text is not valid UTF-8");
    if (auto mark = unprintable_at(source)) return fail(at_mark("control characters are not allowed", *mark));
    const std::string text(source);
    try {
        // Counts at most two documents: yaml-cpp 0.7's LoadAll never ends on a stray "," and yields
        // empty documents without advancing, all at the same place.
        std::istringstream stream(text);
        YAML::Parser parser(stream);
        DocumentStarts starts;
        // Two starts are enough to decide: one is the only accepted result, and any count past one
        // gives the same error.
        while (starts.marks.size() < 2 && parser.HandleNextDocument(starts)) {}
        if (starts.marks.empty()) return fail("the text holds no YAML document");
        if (starts.marks.size() == 2) {
            // Two starts at the same position are the empty documents the parser repeats without
            // advancing, reported as missing content at the first.
            if (starts.marks[1].pos == starts.marks[0].pos)
                return fail(at_mark("did not find expected node content", starts.marks[0]));
            return fail(at_mark("more than one YAML document", starts.marks[1]));
        }
        // The text is parsed a second time to build the node tree, since the counting pass keeps
        // only marks.
        return YAML::Load(text);
    } catch (const YAML::Exception& e) {
        return fail(at_mark(e.msg, e.mark));
    }
}

std::string YamlReader::error_at(std::string_view message, const YAML::Node& node) const {
    return at_mark(message, node.Mark());
}

std::string YamlReader::invalid_type(const YAML::Node& node, std::string_view expected) const {
    std::string found;
    switch (node.Type()) {
        case YAML::NodeType::Sequence: found = "sequence"; break;
        case YAML::NodeType::Map: found = "map"; break;
        // The scalar is quoted so the message shows its exact text, as in: invalid type: string
        // "abc", expected a boolean.
        case YAML::NodeType::Scalar: found = "string " + quoted(node.Scalar()); break;
        // Null and undefined nodes are both reported as null.
        default: found = "null"; break;
    }
    return error_at("invalid type: " + found + ", expected " + std::string(expected), node);
}

Result<YamlFields> YamlReader::record(const YAML::Node& node, std::string_view expected) const {
    YamlFields fields;
    // A null node, such as an empty document or a key with no value, reads as a record with no
    // fields.
    if (node.IsNull()) return fields;
    if (!node.IsMap()) return fail(invalid_type(node, expected));
    // Entries are iterated by value: yaml-cpp's iterator hands out a proxy that dies with the expression.
    for (const auto& entry : node) {
        const YAML::Node key_node = entry.first;
        // A null key is allowed and reads through text as its spelling, or as the empty text.
        if (!key_node.IsScalar() && !key_node.IsNull()) return fail(invalid_type(key_node, "field identifier"));
        std::string key = TRY(text(key_node));
        // emplace keeps the first value, so a second key with the same text fails at that key's
        // mark.
        if (!fields.emplace(key, entry.second).second)
            return fail(error_at("duplicate field `" + key + "`", key_node));
    }
    return fields;
}

Result<YAML::Node> YamlReader::required(const YamlFields& fields, std::string_view key,
                                        const YAML::Node& mapping) const {
    auto found = fields.find(key);
    // The error points at the mapping, since a missing key has no mark of its own.
    if (found == fields.end()) return fail(error_at("missing field `" + std::string(key) + "`", mapping));
    return found->second;
}

Result<std::string> YamlReader::text(const YAML::Node& node) const {
    if (node.IsScalar()) {
        if (!is_valid_utf8(node.Scalar())) return fail(error_at("the scalar is not valid UTF-8", node));
        return node.Scalar();
    }
    if (!node.IsNull()) return fail(invalid_type(node, "a string"));
    // yaml-cpp keeps no text for a plain null; an empty value gives the empty text, a spelled one its spelling.
    const YAML::Mark mark = node.Mark();
    // Without a usable mark inside the source, the null reads as the empty text.
    if (mark.is_null() || mark.pos < 0 || static_cast<size_t>(mark.pos) >= source.size()) return std::string();
    std::string_view rest = source.substr(static_cast<size_t>(mark.pos));
    // Only these spellings are taken from the source, and only when a blank, a line break, a flow
    // separator or the end follows, so "key: Null," gives "Null".
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (!rest.starts_with(word)) continue;
        std::string_view after = rest.substr(word.size());
        if (after.empty() || std::string_view(" \t\r\n,]}").find(after.front()) != std::string_view::npos)
            return std::string(word);
    }
    return std::string();
}

Result<std::optional<std::string>> YamlReader::optional_text(const YAML::Node& node) const {
    // Here a null means absent, so its spelling is not kept, unlike in text.
    if (node.IsNull()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(node)));
}

Result<std::optional<bool>> YamlReader::optional_boolean(const YAML::Node& node) const {
    if (node.IsNull()) return std::optional<bool>();
    bool value = false;
    // yaml-cpp's own boolean conversion decides which spellings count; sequences and maps are
    // refused before it is tried.
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) return fail(invalid_type(node, "a boolean"));
    return std::optional<bool>(value);
}

Result<double> YamlReader::number(const YAML::Node& node) const {
    double value = 0;
    // A non-scalar, or a scalar yaml-cpp cannot convert, fails with the node's type and mark.
    if (!node.IsScalar() || !YAML::convert<double>::decode(node, value)) return fail(invalid_type(node, "f64"));
    return value;
}

Result<std::vector<std::string>> YamlReader::texts(const YAML::Node& node) const {
    std::vector<std::string> out;
    // A null node reads as an empty list, as it does in record and text_map.
    if (node.IsNull()) return out;
    if (!node.IsSequence()) return fail(invalid_type(node, "a sequence"));
    for (const YAML::Node& item : node) {
        // The first item that is not text fails the whole list.
        out.push_back(TRY(text(item)));
    }
    return out;
}

Result<std::map<std::string, std::string>> YamlReader::text_map(const YAML::Node& node) const {
    std::map<std::string, std::string> out;
    if (node.IsNull()) return out;
    if (!node.IsMap()) return fail(invalid_type(node, "a map"));
    for (const auto& entry : node) {
        std::string key = TRY(text(entry.first));
        // Unlike record, a repeated key does not fail here: the last value wins.
        out[key] = TRY(text(entry.second));
    }
    return out;
}

// ---- writing

namespace {

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    // Decodes the whole text so scalar can test each code point; invalid bytes come out as U+FFFD.
    for (size_t at = 0; at < text.size();) out.push_back(next_code_point(text, at));
    return out;
}

// Characters a plain, single-quoted or literal scalar can hold as they are. Carriage returns and the
// YAML 1.1 line breaks (U+0085, U+2028, U+2029) are left out: readers fold or normalise them.
bool writes_as_is(char32_t c) {
    // These are refused even though they are printable, so double_quoted writes them as escapes.
    if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
    return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Texts that a YAML 1.1 or 1.2 reader resolves to null or a boolean when plain.
bool is_reserved_word(std::string_view text) {
    // Words are compared exactly, case included, so "tRue" stays plain.
    static constexpr std::array<std::string_view, 31> words = {
        "~",   "null", "Null", "NULL", "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",
        "no",  "No",   "NO",   "true", "True", "TRUE", "false", "False", "FALSE", "on", "On",
        "ON",  "off",  "Off",  "OFF",  "=",    "<<",   ".inf",  ".nan",  ".NaN"};
    for (auto word : words)
        if (text == word) return true;
    return false;
}

bool plain_allowed(std::string_view text) {
    // Callers pass only non-empty text, because scalar returns '' for the empty one first.
    const char first = text.front(), last = text.back();
    // Indicators, and the starts of every number, of signed and dotted forms (.5, +1, .inf) and of dates.
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`+. \t").find(first) != std::string_view::npos) return false;
    // A leading digit is always refused rather than checked further, so "1e3", "0x1F" and "12:30"
    // are all quoted.
    if (first >= '0' && first <= '9') return false;
    // A trailing space would be stripped on reading, and a trailing colon would read as a key.
    if (last == ' ' || last == ':') return false;
    if (text.find('\t') != std::string_view::npos) return false;
    // ": " would start a mapping value and " #" a comment inside the text.
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
    return !is_reserved_word(text);
}

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Quotes are escaped by doubling and nothing else needs escaping, so it's becomes 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        char32_t c = next_code_point(text, at);
        char buffer[12];
        // U+0085 goes out as \x85 (the default branch): yaml-cpp reads the \N escape as a bare byte.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0: out += "\\0"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case 0x1B: out += "\\e"; break;
            case 0x2028: out += "\\L"; break;
            case 0x2029: out += "\\P"; break;
            default:
                if (writes_as_is(c)) {
                    append_utf8(out, c);
                } else if (c < 0x100) {
                    std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
                    out += buffer;
                }
        }
    }
    return out + "\"";
}

// A literal block holds the text when every line keeps its spaces visibly: the first line with content does not
// start with a blank (it sets the indentation) and no line ends in one.
bool literal_allowed(std::string_view text) {
    // Trailing line feeds are set aside because they become the block's chomping indicator; only
    // the content before them is checked.
    size_t end = text.find_last_not_of('\n');
    // Text made only of line feeds has no line that could set the indentation, so it is
    // double-quoted instead.
    if (end == std::string_view::npos) return false;
    std::string_view content = text.substr(0, end + 1);
    bool seen_content = false;
    size_t start = 0;
    // Using <= also checks the last line, the one after the final break.
    while (start <= content.size()) {
        size_t stop = content.find('\n', start);
        if (stop == std::string_view::npos) stop = content.size();
        std::string_view line = content.substr(start, stop - start);
        if (!line.empty()) {
            // Only the first content line may not start with a blank; later lines may, since the
            // first has fixed the indentation.
            if (!seen_content && (line.front() == ' ' || line.front() == '\t')) return false;
            if (line.back() == ' ' || line.back() == '\t') return false;
            seen_content = true;
        }
        start = stop + 1;
    }
    return true;
}

std::string literal_block(std::string_view text, size_t indent) {
    size_t end = text.find_last_not_of('\n');
    size_t trailing = text.size() - (end + 1);
    // No trailing break is strip (|-), one is clip (|), more are keep (|+); "a\n\n" writes |+,
    // then "a" and an empty line.
    std::string out = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    // One trailing break is dropped because the caller ends the value with its own line feed.
    std::string_view lines = text.substr(0, text.size() - (trailing > 0 ? 1 : 0));
    size_t start = 0;
    while (start <= lines.size()) {
        size_t stop = lines.find('\n', start);
        if (stop == std::string_view::npos) stop = lines.size();
        std::string_view line = lines.substr(start, stop - start);
        out += '\n';
        // Empty lines are written without indentation, so no line ends in blanks.
        if (!line.empty()) out += std::string(indent, ' ') + std::string(line);
        start = stop + 1;
    }
    return out;
}

// Keys cannot take a literal block, so a key with a line break is double-quoted.
enum class Place { value, key };

constexpr size_t max_implicit_key = 1000;

std::string scalar(std::string_view text, size_t indent, Place place) {
    // The empty text is quoted because, written plain, it would read as null.
    if (text.empty()) return "''";
    bool line_break = false;
    for (char32_t c : code_points(text)) {
        // A single character that cannot be written as it is forces double quotes, the only style
        // with escapes.
        if (!writes_as_is(c)) return double_quoted(text);
        if (c == '\n') line_break = true;
    }
    if (line_break) {
        if (place == Place::value && literal_allowed(text)) return literal_block(text, indent);
        return double_quoted(text);
    }
    return plain_allowed(text) ? std::string(text) : single_quoted(text);
}

// Empty objects and arrays are not blocks and are written inline as {} and [].
bool is_block(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

std::string inline_value(const Json& value, size_t indent) {
    if (value.is_string()) return scalar(value.get_ref<const std::string&>(), indent, Place::value);
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_object()) return "{}";
    if (value.is_array()) return "[]";
    // dump writes numbers such as 1.5 and null as the text a YAML reader resolves the same way.
    return value.dump();  // null and numbers are written as JSON writes them
}

void emit_sequence(std::string& out, const Json& items, size_t indent, bool first_inline);

void emit_mapping(std::string& out, const Json& object, size_t indent, bool first_inline) {
    bool first = true;
    for (const auto& [key, value] : object.items()) {
        // Inside a sequence item the first entry goes right after "- ", so it gets no indent of
        // its own.
        if (!(first && first_inline)) out += std::string(indent, ' ');
        first = false;
        // Key lines start at indent, so a key's continuation goes two columns further in.
        std::string key_text = scalar(key, indent + 2, Place::key);
        if (key_text.size() > max_implicit_key) {
            // Readers accept at most 1024 characters before an implicit key's colon; longer keys are explicit.
            out += "? " + key_text + "\n" + std::string(indent, ' ') + ":";
            if (is_block(value)) {
                out += '\n';
                if (value.is_object()) emit_mapping(out, value, indent + 2, false);
                else emit_sequence(out, value, indent + 2, false);
            } else {
                out += ' ' + inline_value(value, indent + 2) + '\n';
            }
            continue;
        }
        out += key_text + ":";
        if (value.is_object() && !value.empty()) {
            out += '\n';
            emit_mapping(out, value, indent + 2, false);
        } else if (value.is_array() && !value.empty()) {
            out += '\n';
            // A sequence under a key is written at the key's own indent, its "- " marks standing
            // in for the deeper indentation.
            emit_sequence(out, value, indent, false);
        } else {
            out += ' ' + inline_value(value, indent + 2) + '\n';
        }
    }
}

void emit_sequence(std::string& out, const Json& items, size_t indent, bool first_inline) {
    bool first = true;
    for (const Json& item : items) {
        if (!(first && first_inline)) out += std::string(indent, ' ');
        first = false;
        out += "- ";
        // A nested block starts right after "- " with first_inline set; its later entries line up
        // at indent + 2, under the first.
        if (item.is_object() && !item.empty()) emit_mapping(out, item, indent + 2, true);
        else if (item.is_array() && !item.empty()) emit_sequence(out, item, indent + 2, true);
        else out += inline_value(item, indent + 2) + '\n';
    }
}

}  // namespace

std::string yaml_scalar(std::string_view text, size_t indent) { return scalar(text, indent, Place::value); }

std::string emit_yaml(const Json& value) {
    std::string out;
    // A non-empty object or array becomes a block at column 0; anything else is one value line,
    // and a string with line breaks becomes a literal block indented by two.
    if (is_block(value) && value.is_object()) emit_mapping(out, value, 0, false);
    else if (is_block(value)) emit_sequence(out, value, 0, false);
    else out = inline_value(value, 2) + '\n';
    return out;
}

}  // namespace tavrin
