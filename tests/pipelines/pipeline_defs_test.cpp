/*
 * Tests pipeline definitions: parsing YAML text into stages and naming the unnamed ones, the exact
 * parse error texts, conversion to and from JSON and YAML, listing the files in .tavrin/pipelines,
 * and saving and deleting with their rename and name-collision rules. Tests that touch files make
 * a TempHome, and paths are checked against its .tavrin/pipelines directory. call_command reaches
 * the same operations by command name with JSON arguments, which also checks how those arguments
 * are decoded. Several tests check that a save that fails leaves the files it would have replaced
 * or removed exactly as they were.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "pipelines/pipeline_defs.h"
#include "support/defs_test_support.h"
#include "support/temp_home.h"

using namespace tavrin;
using namespace tavrin::testing;

namespace {

// Stage names of a parsed definition, groups as "group[member member]".
std::string names(const std::vector<PipelineStage>& stages) {
    std::string out;
    for (const PipelineStage& stage : stages) {
        if (!out.empty()) out += ' ';
        out += stage.name.value_or("<none>");
        if (stage.parallel) out += "[" + names(*stage.parallel) + "]";
    }
    return out;
}

// On failure this returns the error text in place of the names, so a mismatch in the test shows
// the parse error.
std::string parsed_names(const std::string& yaml) {
    auto config = parse_pipeline(yaml, "p.yaml");
    EXPECT_TRUE(config) << config.error();
    return config ? names(config->stages) : config.error();
}

std::vector<std::string> listed_names() { return names_of(list_pipelines()); }

// The smallest text that parses: a name and an empty stage list.
std::string pipeline_file(const std::string& name) { return "name: " + name + "\nstages: []\n"; }

}  // namespace

TEST(PipelineDefs, StageNaming) {
    // The cases show these rules. An unnamed stage takes its agent's name; with neither it becomes
    // stage-N, N counting across every level in order, a group before its members. The k-th use of
    // a base name in one list becomes base-k without checking other names, so a, a, a-2 gives a
    // a-2 a-2. A group's members count their base names afresh.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"name: p\nstages:\n- {}\n- parallel:\n  - {}\n  - {}\n- {}\n", "stage-1 stage-2[stage-3 stage-4] stage-5"},
        {"name: p\nstages:\n- agent: coder\n- agent: coder\n- agent: coder\n- parallel:\n"
         "  - agent: coder\n  - agent: coder\n  - agent: coder\n",
         "coder coder-2 coder-3 stage-1[coder coder-2 coder-3]"},
        {"name: p\nstages:\n- name: a\n- name: a\n- name: a-2\n", "a a-2 a-2"},
        {"name: p\nstages:\n- name: review\n  agent: x\n- agent: review\n- {}\n- name: review\n",
         "review review-2 stage-1 review-3"},
        {"name: p\nstages:\n- parallel: []\n- parallel:\n  - parallel:\n    - {}\n", "stage-1[] stage-2[stage-3[stage-4]]"},
    };
    for (const auto& [yaml, expected] : cases) EXPECT_EQ(parsed_names(yaml), expected) << yaml;
}

TEST(PipelineDefs, ParseErrors) {
    // Positions are reported as line and column where the fault is found, counting from 1; a
    // scalar where a struct is expected is reported as a string even when it reads as a number, as
    // with 3.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "YAML parse error: the text holds no YAML document"},
        {"- a\n", "YAML parse error: invalid type: sequence, expected struct PipelineConfig at line 1 column 1"},
        {"name: p\n", "YAML parse error: missing field `stages` at line 1 column 1"},
        {"stages: []\n", "YAML parse error: missing field `name` at line 1 column 1"},
        {"name: p\nstages: []\nname: q\n", "YAML parse error: duplicate field `name` at line 3 column 1"},
        {"name: p\nstages:\n- agent: a\n  agent: b\n", "YAML parse error: duplicate field `agent` at line 4 column 3"},
        {"name: p\nstages:\n- word\n", "YAML parse error: invalid type: string \"word\", expected struct PipelineStage at line 3 column 3"},
        {"name: p\nstages: []\nlayout:\n  a: 3\n", "YAML parse error: invalid type: string \"3\", expected struct LayoutPosition at line 4 column 6"},
        {"name: p\nstages: []\nlayout:\n  a: {x: 1}\n", "YAML parse error: missing field `y` at line 4 column 6"},
        {"name: p\nstages:\n- optional: maybe\n", "YAML parse error: invalid type: string \"maybe\", expected a boolean at line 3 column 13"},
        {"name: p\nstages: x\n", "YAML parse error: invalid type: string \"x\", expected a sequence at line 2 column 9"},
        {"name: p\nstages: []\n---\nname: q\nstages: []\n", "YAML parse error: more than one YAML document at line 3 column 1"},
        {"name: p\nstages: &s\n- parallel: *s\n", "YAML parse error: recursion limit exceeded"},
    };
    // starts_with is used because some messages continue past the prefix shown; the last case, an
    // anchor whose stage list refers back to itself, must end with a recursion limit and not loop.
    for (const auto& [yaml, error] : cases) {
        auto config = parse_pipeline(yaml, "p.yaml");
        ASSERT_FALSE(config) << yaml;
        EXPECT_TRUE(config.error().starts_with(error)) << yaml << "\n-> " << config.error();
    }
}

TEST(PipelineDefs, ReadsEveryFieldAndWritesJsonByTheOmissionRules) {
    const std::string yaml =
        "name: Review\ndescription: Checks\nfile_path: /ignored\nextra: 1\nstages:\n"
        "- agent: planner\n  role: ''\n  receives: [a, b]\n  optional: false\n"
        "- name: g\n  parallel:\n  - agent: x\n    optional: true\n    role:\n  - agent: y\n"
        "layout:\n  g: {x: 1, y: 2.5}\n  planner: {x: -3, y: .inf}\n";
    auto config = parse_pipeline(yaml, "/home/p.yaml");
    ASSERT_TRUE(config) << config.error();
    // The file_path key in the text is overridden by the path argument, and the unknown extra key
    // is dropped. An empty role is kept while a null one is left out, optional is written whenever
    // it was given, even as false, and layout numbers print as floats, with the infinite y as
    // null.
    EXPECT_EQ(Json(*config).dump(),
              R"({"name":"Review","description":"Checks","stages":[)"
              R"({"name":"planner","agent":"planner","role":"","receives":["a","b"],"optional":false},)"
              R"({"name":"g","parallel":[{"name":"x","agent":"x","optional":true},{"name":"y","agent":"y"}]}],)"
              R"("layout":{"g":{"x":1.0,"y":2.5},"planner":{"x":-3.0,"y":null}},"file_path":"/home/p.yaml"})");

    auto without_layout = parse_pipeline("name: p\nstages: []\nlayout: {}\n", "q");
    ASSERT_TRUE(without_layout);
    // An empty layout map is left out of the JSON, while description is written as an empty string
    // even though the text lacks it.
    EXPECT_EQ(Json(*without_layout).dump(), R"({"name":"p","description":"","stages":[],"file_path":"q"})");
}

TEST(PipelineDefs, StagesFromJson) {
    Json stages = {{{"name", nullptr}, {"agent", "a"}, {"role", nullptr}, {"receives", {"x"}}, {"optional", nullptr},
                    {"parallel", nullptr}, {"other", 1}},
                   {{"parallel", Json::array({{{"agent", "b"}, {"optional", true}}})}}};
    auto decoded = stages_from_json(stages);
    ASSERT_TRUE(decoded) << decoded.error();
    // Null values count as absent and the unknown key is dropped; unlike parse_pipeline,
    // stages_from_json gives unnamed stages no names.
    EXPECT_EQ(stages_to_json(*decoded).dump(),
              R"([{"agent":"a","receives":["x"]},{"parallel":[{"agent":"b","optional":true}]}])");
    EXPECT_EQ(stages_to_yaml(*decoded), "- agent: a\n  receives:\n  - x\n- parallel:\n  - agent: b\n    optional: true\n");

    // Errors from JSON decoding carry no line or column.
    const std::vector<std::pair<Json, std::string>> bad = {
        {Json::object(), "invalid type: map, expected a sequence"},
        {Json::array({"x"}), "invalid type: string \"x\", expected struct PipelineStage"},
        {Json::array({{{"optional", "yes"}}}), "invalid type: string \"yes\", expected a boolean"},
        {Json::array({{{"receives", {1}}}}), "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [value, error] : bad) EXPECT_EQ(stages_from_json(value).error(), error) << value.dump();
    // Through call_command the same decoder message is prefixed with the argument and command
    // names.
    EXPECT_EQ(call_command("save_pipeline", {{"name", "p"}, {"description", ""}, {"stages", "x"}}).error(),
              "invalid args `stages` for command `save_pipeline`: invalid type: string \"x\", expected a sequence");
}

TEST(PipelineDefs, ListingSortsByLowerCasedNameAndSkipsBadFiles) {
    TempHome home;
    // Before any file is written the listing is empty and not an error.
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    home.write(".tavrin/pipelines/B.yaml", pipeline_file("beta"));
    home.write(".tavrin/pipelines/a.yml", pipeline_file("Alpha"));
    home.write(".tavrin/pipelines/c.yaml", pipeline_file("ALPHA"));
    home.write(".tavrin/pipelines/notes.YAML", pipeline_file("notes"));
    home.write(".tavrin/pipelines/.yaml", pipeline_file("hidden"));
    home.write(".tavrin/pipelines/binary.yaml", "name: \xfe\nstages: []\n");
    home.mkdir(".tavrin/pipelines/dir.yaml");
    const std::string list = home.write(".tavrin/pipelines/list.yaml", "- a\n");
    const std::string no_stages = home.write(".tavrin/pipelines/nostages.yaml", "name: n\n");

    ::testing::internal::CaptureStderr();
    auto names = listed_names();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only a.yml, B.yaml and c.yaml are listed. notes.YAML, .yaml, the directory and binary.yaml
    // are skipped with nothing printed, and the two files that read but fail to parse are skipped
    // with one stderr line each, which the newline count checks.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], "beta");  // Alpha and ALPHA compare equal and keep the directory's order
    EXPECT_NE(err.find("Failed to parse " + list + ": YAML parse error: invalid type: sequence"), std::string::npos);
    EXPECT_NE(err.find("Failed to parse " + no_stages + ": YAML parse error: missing field `stages`"),
              std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

    auto listed = call_command("list_pipelines", Json::object());
    ASSERT_TRUE(listed);
    // The command form returns whole records, and file_path keeps the file's own spelling, B.yaml,
    // though sorting used the lower-cased name.
    EXPECT_EQ((*listed)[2].dump(), Json({{"name", "beta"}, {"description", ""}, {"stages", Json::array()},
                                        {"file_path", home / ".tavrin/pipelines/B.yaml"}})
                                       .dump());
}

TEST(PipelineDefs, SaveStemsAndTheInvalidName) {
    TempHome home;
    // The cases show the stem rule: letters are lower-cased, non-ASCII ones too, each space
    // becomes '-', letters, digits and '_' stay, and other characters, tab and '/' included, are
    // dropped; two spaces give '--'.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Review Pipeline", "my-review-pipeline"}, {"Café/Test 2", "cafétest-2"}, {"Ship it!", "ship-it"},
        {"  ", "--"}, {"ÀB_c\td", "àb_cd"}, {"Straße", "straße"},
    };
    for (const auto& [name, stem] : cases) {
        auto saved = call_command("save_pipeline", {{"name", name}, {"description", ""}, {"stages", Json::array()}});
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, home / (".tavrin/pipelines/" + stem + ".yaml"));
    }
    // Names whose stem would be empty, like these, fail before anything is written.
    for (const char* name : {"???", "...", ""})
        EXPECT_EQ(save_pipeline(name, "", {}, std::nullopt).error(), "Invalid pipeline name") << name;
}

TEST(PipelineDefs, SavedFileReadsBackWithNamesAdded) {
    TempHome home;
    // Values that need YAML quoting: a colon and a newline in a role, digits that could read as a
    // number, the word null, an empty role, and a description with edge spaces, '#', ':' and a
    // tab.
    Json stages = {{{"agent", "planner"}, {"role", "Plan: carefully\nthen write"}, {"receives", {"0123"}}},
                   {{"parallel", {{{"agent", "a"}, {"optional", true}}, {{"role", "null"}}}}},
                   {{"name", "yes"}, {"role", ""}}};
    auto saved = save_pipeline("Review", "  #1: keep\tthis ", *stages_from_json(stages), std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = read_all(*saved);
    // The description is single-quoted so its edge spaces, '#' and ':' survive a read back.
    EXPECT_TRUE(text.starts_with("name: Review\ndescription: '  #1: keep\tthis '\nstages:\n- agent: planner\n"))
        << text;
    // An empty file_path is written; the real path comes from the file's location when it is read.
    EXPECT_TRUE(text.ends_with("file_path: ''\n")) << text;
    // No layout was given, so no layout key is written.
    EXPECT_EQ(text.find("layout"), std::string::npos);

    auto config = parse_pipeline(text, *saved);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->name, "Review");
    EXPECT_EQ(config->description, "  #1: keep\tthis ");
    EXPECT_EQ(config->file_path, *saved);
    // Reading back adds the names that parsing gives; '0123' and 'null' come back as strings, not
    // as a number or null.
    EXPECT_EQ(stages_to_json(config->stages).dump(),
              R"([{"name":"planner","agent":"planner","role":"Plan: carefully\nthen write","receives":["0123"]},)"
              R"({"name":"stage-1","parallel":[{"name":"a","agent":"a","optional":true},{"name":"stage-2","role":"null"}]},)"
              R"({"name":"yes","role":""}])");
}

TEST(PipelineDefs, AYmlFileSavedUnderItsNameKeepsItsFileARenameWritesYaml) {
    TempHome home;
    const std::string yml = home.write(".tavrin/pipelines/review.yml", pipeline_file("Review"));
    // Saving Review with its own review.yml as the old file writes that file again, not
    // review.yaml, so the listing still has one entry.
    auto saved = save_pipeline("Review", "changed", {}, yml);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, yml);
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Review"});
    EXPECT_NE(read_all(yml).find("changed"), std::string::npos);

    // A new name moves the pipeline to the .yaml file of the new stem and removes the old .yml,
    // leaving one listed pipeline.
    auto renamed = save_pipeline("Code Review", "", {}, yml);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, home / ".tavrin/pipelines/code-review.yaml");
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Code Review"});
}

TEST(PipelineDefs, AFailedSaveLeavesTheOldFileInPlace) {
    TempHome home;
    const std::string path = home.write(".tavrin/pipelines/review.yaml", pipeline_file("Review"));
    {
        // While this object lives the save's write fails with EFBIG, as the expected text shows.
        FileSizeLimit limit(10);
        EXPECT_EQ(save_pipeline("Review", "a longer description", {}, std::nullopt).error(),
                  "File too large (os error 27)");
    }
    // The old file is byte for byte as before, so a failed write leaves no truncated or partial
    // text at the path.
    EXPECT_EQ(read_all(path), pipeline_file("Review"));
}

TEST(PipelineDefs, OldFileRemovalStaysInsideTheDirectory) {
    TempHome home;
    const std::string dir = home / ".tavrin/pipelines";
    const std::string old = home.write(".tavrin/pipelines/old-review.yml", pipeline_file("Review"));
    const std::string outside = home.write("outside.yaml", pipeline_file("x"));
    std::filesystem::create_directory_symlink(home.path(), dir + "/link");

    // The old file is in the directory under a different stem, so the save removes it.
    ASSERT_TRUE(save_pipeline("Review", "", {}, old));
    EXPECT_FALSE(std::filesystem::exists(old));
    const std::string written = dir + "/review.yaml";
    // An old path equal to the target file is kept.
    ASSERT_TRUE(save_pipeline("Review", "", {}, written));
    EXPECT_TRUE(std::filesystem::exists(written));
    // These old paths lead outside the directory by '..', through a symlinked directory, and as an
    // absolute path; save leaves the outside file alone and delete refuses each.
    for (const std::string& escape : {dir + "/../../outside.yaml", dir + "/link/outside.yaml", outside}) {
        ASSERT_TRUE(save_pipeline("Review", "", {}, escape));
        EXPECT_TRUE(std::filesystem::exists(outside)) << escape;
        EXPECT_EQ(call_command("delete_pipeline", {{"filePath", escape}}).error(),
                  "Refused to delete " + escape + ": it is not a file in " + dir);
        EXPECT_TRUE(std::filesystem::exists(outside)) << escape;
    }
    // The symlink itself is refused as well, since it is not a file in the directory.
    EXPECT_EQ(delete_pipeline(dir + "/link").error(), "Refused to delete " + dir + "/link: it is not a file in " + dir);
    // A missing old path does not fail the save, and deleting a missing file inside the directory
    // answers null rather than an error.
    EXPECT_TRUE(save_pipeline("Review", "", {}, dir + "/missing.yaml"));
    EXPECT_EQ(*call_command("delete_pipeline", {{"filePath", dir + "/missing.yaml"}}), Json(nullptr));
    EXPECT_EQ(*call_command("delete_pipeline", {{"filePath", written}}), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(PipelineDefs, ARenameWhoseOldFileStaysFailsAndLeavesOneFile) {
    TempHome home;
    const std::string dir = home / ".tavrin/pipelines";
    // saved as "Review", the pipeline moves from old-review.yml to review.yaml
    const std::string old = home.write(".tavrin/pipelines/old-review.yml", pipeline_file("Review"));
    const std::string held = home.write("held.yml", pipeline_file("Review"));
    // A file mounted over the old one: it cannot be removed (EBUSY).
    if (::mount(held.c_str(), old.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "mounting is not permitted here";
    // Detaches the bind mount however the test ends, so the mount does not outlive the test.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{old};

    // Runs twice: with no review.yaml yet, and with a review.yaml already holding other text.
    for (std::string before : {"", "name: Review\ndescription: kept\nstages: []\n"}) {
        if (!before.empty()) home.write(".tavrin/pipelines/review.yaml", before);
        auto saved = save_pipeline("Review", "changed", {}, old);
        ASSERT_FALSE(saved);
        // When the old file cannot be removed, the save fails and the message names the removal
        // error.
        EXPECT_EQ(saved.error(), "Could not remove " + old + " (Device or resource busy (os error 16)); the pipeline was not renamed");
        EXPECT_EQ(read_all(old), pipeline_file("Review"));
        if (before.empty()) {
            // No review.yaml is left behind, so only the old file lists.
            EXPECT_FALSE(std::filesystem::exists(dir + "/review.yaml"));
            EXPECT_EQ(listed_names(), std::vector<std::string>{"Review"});
        } else {
            EXPECT_EQ(read_all(dir + "/review.yaml"), before);  // as it was before the save
        }
    }
}

TEST(PipelineDefs, ANameThatMapsOntoAnotherPipelinesFileIsRefused) {
    TempHome home;
    const std::string dir = home / ".tavrin/pipelines";
    // A name holding a NUL byte; its stem drops the NUL and becomes ab.
    const std::string nul_name("a\0b", 3);
    struct Case {
        std::string name;
        std::optional<std::string> old_file_path;
        std::string error;  // empty: saved
    } cases[] = {
        {"../x", std::nullopt, "Pipeline '../x' would be saved as " + dir + "/x.yaml, which holds the pipeline 'x'; choose another name"},
        {"~/x", std::nullopt, "Pipeline '~/x' would be saved as " + dir + "/x.yaml, which holds the pipeline 'x'; choose another name"},
        {"X", dir + "/ab.yaml", "Pipeline 'X' would be saved as " + dir + "/x.yaml, which holds the pipeline 'x'; choose another name"},
        {nul_name, std::nullopt, "Pipeline '" + nul_name + "' would be saved as " + dir + "/ab.yaml, which holds the pipeline 'a/b'; choose another name"},
        {"Broken", std::nullopt, "Pipeline 'Broken' would be saved as " + dir + "/broken.yaml, which cannot be read as a pipeline (YAML parse error: "},
        {"x", std::nullopt, ""},         // the same pipeline saved again
        {"X", dir + "/x.yaml", ""},      // renamed: its own file
        {"X", dir + "/./x.yaml", ""},
    };
    // Every pass writes the three files afresh, so each case starts from x, ab holding 'a/b', and
    // a broken.yaml that does not parse.
    for (const auto& c : cases) {
        const std::string x = home.write(".tavrin/pipelines/x.yaml", pipeline_file("x"));
        const std::string ab = home.write(".tavrin/pipelines/ab.yaml", pipeline_file("a/b"));
        const std::string broken = home.write(".tavrin/pipelines/broken.yaml", "name: [\n");
        // A save is refused when its target file holds a pipeline of another name, or cannot be
        // parsed; it goes ahead when the file holds this same name, or is this pipeline's old
        // file, even spelled with './'. 'X' against 'x' counts as another name unless x.yaml is
        // the old file.
        auto saved = save_pipeline(c.name, "new", {}, c.old_file_path);
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(*saved, x);
            EXPECT_EQ(read_all(x), "name: " + c.name + "\ndescription: new\nstages: []\nfile_path: ''\n");
        } else {
            EXPECT_TRUE(!saved && saved.error().starts_with(c.error)) << (saved ? *saved : saved.error());
            EXPECT_EQ(read_all(x), pipeline_file("x")) << c.name;
        }
        // The other pipelines' files stay untouched in every case.
        EXPECT_EQ(read_all(ab), pipeline_file("a/b")) << c.name;
        EXPECT_EQ(read_all(broken), "name: [\n") << c.name;
    }
}
