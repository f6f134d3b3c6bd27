// Feeds arbitrary text to the definition readers and checks that the YAML writer's output reads back as
// what was written. Built by scripts/fuzz.sh.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pipelines/pipeline_defs.h"
#include "pipelines/tavrin_agents.h"
#include "text/paths.h"
#include "text/yaml_io.h"

using namespace tavrin;

namespace {

// Aborting makes the fuzzer record the input as a crash.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "round trip failed: %s\n", what);
        std::abort();
    }
}

// The document as JSON with every scalar as text, which is what the writer's booleans read back as.
Json as_texts(const Json& value) {
    // Booleans become "true" or "false", matching read_back, which turns every scalar into text.
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_object() || value.is_array()) {
        Json out = value.is_object() ? Json::object() : Json::array();
        for (auto& [key, item] : value.items()) {
            if (value.is_object()) out[key] = as_texts(item);
            else out.push_back(as_texts(item));
        }
        return out;
    }
    return value;
}

// Rebuilds JSON from the parsed YAML, sequences as arrays and maps as objects, every key and
// scalar through reader.text.
Json read_back(const YamlReader& reader, const YAML::Node& node) {
    if (node.IsSequence()) {
        Json out = Json::array();
        for (const YAML::Node& item : node) out.push_back(read_back(reader, item));
        return out;
    }
    if (node.IsMap()) {
        Json out = Json::object();
        for (const auto& entry : node) out[*reader.text(entry.first)] = read_back(reader, entry.second);
        return out;
    }
    return *reader.text(node);
}

// Writes the document as YAML, parses it back and requires the result to equal the document with
// its booleans as text.
void check_written(const Json& document) {
    const std::string yaml = emit_yaml(document);
    YamlReader reader{yaml};
    auto root = reader.load();
    check(root.has_value(), "the writer's text does not parse");
    check(read_back(reader, *root) == as_texts(document), "the writer's text reads back differently");
}

std::string scratch_file() {
    // The process id keeps parallel fuzzing processes off each other's file; static computes the
    // path once.
    static const std::string path = "/tmp/tavrin-defs-fuzz-" + std::to_string(::getpid()) + ".yaml";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Only text the pipeline parser accepts is written back, with an empty file_path.
    if (auto config = parse_pipeline(text, "fuzz.yaml")) {
        check_written({{"name", config->name}, {"description", config->description},
                       {"stages", stages_to_json(config->stages)}, {"file_path", ""}});
    }

    std::ofstream(scratch_file(), std::ios::binary | std::ios::trunc) << text;
    if (auto agent = load_tavrin_agent(scratch_file())) {
        // file_path names the scratch file, so it is cleared on both sides before comparing.
        agent->file_path.clear();
        const Json written = *agent;
        check_written(written);
        // Saves the written form and loads it again: the agent must survive a save and load
        // unchanged.
        std::ofstream(scratch_file(), std::ios::binary | std::ios::trunc) << emit_yaml(written);
        auto again = load_tavrin_agent(scratch_file());
        check(again.has_value(), "a saved agent does not load");
        again->file_path.clear();
        check(Json(*again) == written, "a saved agent loads differently");
    }

    // The raw text must be valid UTF-8 to serve as a JSON string.
    if (is_valid_utf8(text)) {
        Json document = {{"value", text}, {"list", {text, text}}, {"map", Json::object()}};
        // Using the text as a map key also sends arbitrary keys through the writer.
        document["map"][text] = text;
        check_written(document);
    }
    return 0;
}
