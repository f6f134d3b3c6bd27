/*
 * Round-trips a large set of awkward strings through emit_yaml and YamlReader. Other tests pin the
 * exact scalar style yaml_scalar picks and the block layout emit_yaml writes. The rest check the
 * reader's error messages, its null handling and its refusal of bad UTF-8 and control characters.
 * A reader is built on the text: load() parses the single document, and record() demands a map and
 * names the expected type in its error. text, texts, text_map and optional_text then read single
 * fields, and each step returns a result that carries an error string on failure.
 */
#include <gtest/gtest.h>

#include "text/yaml_io.h"

using namespace tavrin;

namespace {

// Texts that a careless writer would turn into another text, another type or broken YAML.
const std::vector<std::string> awkward_texts = {
    "", " ", "  ", "\t", "plain", "two words", "it's", "say \"hi\"", "'quoted'", "\"dq\"", "a: b", "a:b", "key:",
    ":", "::", "a #b", "a#b", "#comment", "- item", "-", "--", "---", "...", "... x", "? key", "?", "?x", ":x",
    " leading", "trailing ", " both ", "tab\tinside", "\tleading tab", "trailing tab\t", "~", "null", "Null", "NULL",
    "yes", "Yes", "no", "NO", "on", "off", "y", "n", "Y", "N", "true", "False", "TRUE", "0", "8080", "0123", "-1",
    "+1", "1.5", ".5", "1e3", "1E3", "-1e-3", "0x1F", "0o17", "0b101", "1_000", "1:20", "190:20:30", ".inf", "-.inf",
    ".nan", ".NaN", "2001-12-14", "2001-12-14t21:59:43.10-05:00", "=", "<<", "&anchor", "*alias", "!tag", "!!str",
    "|", ">", "|-", "%YAML", "@at", "`tick", "[list]", "{map}", "a, b", "a [b] {c}", ",", "a,b", "café", "Grüße 👋",
    "日本語", "\u00a0nbsp", "nbsp\u00a0", "\u2028", "line\u2028sep", "para\u2029sep", "next\u0085line", "\ufeffbom",
    "bom\ufeff", "\x01", "bell\a", "esc\x1b[0m", "del\x7f", "nul\0inside", "back\\slash", "\\n", "cr\rx", "crlf\r\n",
    "\r", "\u0080c1", "\u009fc1", "\uffff", "\ufffe", "line\nbreak", "two\nlines\n", "ends\n\n", "ends\n\n\n", "\n",
    "\n\n", "\nleading break", "  indented\nblock", "first\n  indented", "first\n\tindented tab", "trail \nspace",
    "trail\t\ntab", "blank\n\nlines", "blank\n \nspace line", "# hash\nline", "- dash\nline", "---\nmarker",
    "...\nend", "key: value\nother: x", "\"\n'", "tab\tin\nblock", "last line \n", "a\n\n\nb\n\n", "x\r\ny",
    "control\x02\nbreak", "emoji 👋\nline", std::string(300, 'a'), std::string(1500, 'k'),
};

// Renders a text as a JSON string literal, so control characters, line breaks and the empty text
// show readably in failure traces.
std::string escaped(const std::string& text) { return Json(text).dump(); }

std::string read_value(const std::string& document, const std::string& key) {
    YamlReader reader{document};
    auto root = reader.load();
    EXPECT_TRUE(root) << root.error();
    if (!root) return "<error>";
    auto fields = reader.record(*root, "a map");
    EXPECT_TRUE(fields) << fields.error();
    if (!fields) return "<error>";
    auto found = fields->find(key);
    if (found == fields->end()) return "<missing>";
    auto text = reader.text(found->second);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : "<error>";
}

}  // namespace

TEST(YamlWriter, EveryTextReadsBackAsItself) {
    for (const std::string& text : awkward_texts) {
        SCOPED_TRACE("text " + escaped(text));
        // As a value at the top level, nested two deep, as a key and as a sequence entry.
        Json document = {{"first", text}, {"nested", {{"inner", {{"deep", text}}}}}, {"list", {text, "x"}},
                         {"last", "end"}};
        // The text is also used as a key, added after the literal. The map then holds exactly one
        // entry whose key and value are both the text, the empty text included.
        document["keys"] = Json::object();
        document["keys"][text] = text;
        const std::string yaml = emit_yaml(document);
        SCOPED_TRACE("yaml:\n" + yaml);
        // Both alternatives end in a line break, so this holds whenever the emitted document ends
        // with one.
        EXPECT_TRUE(yaml.ends_with("last: end\nkeys:\n") || yaml.ends_with("\n"));
        YamlReader reader{yaml};
        auto root = reader.load();
        ASSERT_TRUE(root) << root.error();
        auto fields = reader.record(*root, "a map");
        ASSERT_TRUE(fields) << fields.error();
        // The text must come back unchanged in every position: top-level value, value two maps
        // deep, sequence entry and, further down, map key.
        EXPECT_EQ(*reader.text((*fields)["first"]), text);
        EXPECT_EQ(*reader.text((*fields)["nested"]["inner"]["deep"]), text);
        auto list = reader.texts((*fields)["list"]);
        ASSERT_TRUE(list) << list.error();
        EXPECT_EQ(*list, (std::vector<std::string>{text, "x"}));
        EXPECT_EQ(*reader.text((*fields)["last"]), "end");
        auto keys = reader.text_map((*fields)["keys"]);
        ASSERT_TRUE(keys) << keys.error();
        EXPECT_EQ(*keys, (std::map<std::string, std::string>{{text, text}}));
    }
}

TEST(YamlWriter, ChoosesTheStyleThatKeepsTheText) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Texts that a plain scalar would read as a number, null or boolean, or as YAML syntax, are
    // single-quoted with inner quotes doubled. Multi-line texts use a literal block: '|-' with no
    // final break, '|' with one and '|+' with more. A space next to a break, a leading space or a
    // control character forces double quotes with escapes.
    const std::vector<Case> cases = {
        {"", "''"},
        {"plain words", "plain words"},
        {"8080", "'8080'"},
        {"0123", "'0123'"},
        {"null", "'null'"},
        {"~", "'~'"},
        {"yes", "'yes'"},
        {"it's", "it's"},
        {"'x'", "'''x'''"},
        {"a: b", "'a: b'"},
        {"- x", "'- x'"},
        {"two\nlines", "|-\n    two\n    lines"},
        {"ends\n", "|\n    ends"},
        {"ends\n\n", "|+\n    ends\n"},
        {"trail \nspace", "\"trail \\nspace\""},
        {" lead\nx", "\" lead\\nx\""},
        {"bell\a", "\"bell\\a\""},
        {"crlf\r\n", "\"crlf\\r\\n\""},
        {"line\u2028sep", "\"line\\Lsep\""},
        {"del\x7f", "\"del\\x7F\""},
        {"café", "café"},
    };
    // The second argument is the indentation given to block-scalar lines, which is why those lines
    // start with four spaces.
    for (const Case& c : cases) EXPECT_EQ(yaml_scalar(c.text, 4), c.written) << escaped(c.text);
}

TEST(YamlWriter, WritesBlockCollections) {
    Json document = {{"name", "x"}, {"env", {{"PORT", "8080"}}}, {"empty", Json::array()},
                     {"stages", {{{"name", "a"}, {"receives", {"b"}}}, {{"parallel", Json::array()}}}},
                     {"flag", true}};
    // Keys keep insertion order and nested maps indent by two spaces. A sequence under a key
    // starts at the key's own column. Empty arrays are written as '[]', booleans stay plain, and
    // the text '8080' is quoted.
    EXPECT_EQ(emit_yaml(document),
              "name: x\n"
              "env:\n"
              "  PORT: '8080'\n"
              "empty: []\n"
              "stages:\n"
              "- name: a\n"
              "  receives:\n"
              "  - b\n"
              "- parallel: []\n"
              "flag: true\n");
}

TEST(YamlReader, MessagesNameTheFieldAndThePosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Positions are one-based line and column. An empty or comment-only text counts as having no
    // document and carries no position.
    const std::vector<Case> cases = {
        {"", "the text holds no YAML document"},
        {"# only a comment\n", "the text holds no YAML document"},
        {"a: 1\n---\na: 2\n", "more than one YAML document at line 2 column 1"},
        {"a: 1\nb: 2\na: 3\n", "duplicate field `a` at line 3 column 1"},
        {"- a\n", "invalid type: sequence, expected struct X at line 1 column 1"},
        {"word\n", "invalid type: string \"word\", expected struct X at line 1 column 1"},
        {"a: [1\n", "end of sequence flow not found at line 2 column 1"},
        {",\n", "did not find expected node content at line 1 column 1"},
        {"a: 1\n,\n", "end of map not found at line 2 column 1"},
    };
    for (const Case& c : cases) {
        YamlReader reader{c.text};
        auto root = reader.load();
        // A load failure is carried into the same result type, so parse errors and record() errors
        // are checked from one table. 'struct X' is the expected-type name that shows up in the
        // 'invalid type' messages.
        Result<YamlFields> fields = root ? reader.record(*root, "struct X") : fail(root.error());
        ASSERT_FALSE(fields) << c.text;
        EXPECT_EQ(fields.error(), c.error) << c.text;
    }
}

TEST(YamlReader, PlainNullsKeepTheirSpellingAsTextAndReadAsAbsentWhereOptional) {
    struct Case {
        std::string value;
        std::string text;
        bool absent;
    };
    // The four plain null spellings keep their spelling through text() but read as absent through
    // optional_text(). Quoting makes a value present, and 'nullx' is not a null.
    const std::vector<Case> cases = {
        {"", "", true}, {"~", "~", true}, {"null", "null", true}, {"NULL", "NULL", true},
        {"'null'", "null", false}, {"''", "", false}, {"nullx", "nullx", false}, {"8080", "8080", false},
    };
    for (const Case& c : cases) {
        // The following field keeps an empty value from sitting at the very end of the document.
        std::string document = "k: " + c.value + "\nnext: x\n";
        YamlReader reader{document};
        auto root = reader.load();
        ASSERT_TRUE(root);
        auto fields = reader.record(*root, "a map");
        ASSERT_TRUE(fields);
        EXPECT_EQ(*reader.text((*fields)["k"]), c.text) << document;
        EXPECT_EQ(!reader.optional_text((*fields)["k"])->has_value(), c.absent) << document;
    }
}

TEST(YamlReader, RefusesTextsThatAreNotUtf8OrHoldControlCharacters) {
    // Invalid UTF-8 is refused for the whole text before parsing, so that message carries no
    // position.
    EXPECT_EQ(YamlReader{"k: caf\xe9\n"}.load().error(), "the YAML text is not valid UTF-8");
    // 0xD800 is 55296, so an escaped lone surrogate is rejected while the double-quoted scalar is
    // decoded.
    EXPECT_EQ(YamlReader{"k: \"\\uD800\"\n"}.load().error(), "invalid unicode: 55296 at line 1 column 11");
    EXPECT_EQ(YamlReader{std::string_view("a: 1\nk: x\0y\n", 12)}.load().error(),
              "control characters are not allowed at line 2 column 5");
    // DEL counts as a control character here. It follows 'k: ', which puts it at column 4.
    EXPECT_EQ(YamlReader{"k: \x7f\n"}.load().error(), "control characters are not allowed at line 1 column 4");
}
