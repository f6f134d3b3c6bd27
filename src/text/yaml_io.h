// YAML reading on yaml-cpp with messages that name the field and the position, and a block-style writer whose
// scalars read back as the texts written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

using YamlFields = std::map<std::string, YAML::Node, std::less<>>;

// Reads the nodes of one document; the source text is kept for the spelling of plain null scalars.
struct YamlReader {
    std::string_view source;

    // Exactly one document: a text without any, or with a second one, is an error.
    Result<YAML::Node> load() const;

    // A mapping read as a record: an empty value counts as a mapping without keys, a repeated key is
    // "duplicate field `{}`", any other kind "invalid type: {}, expected {}" with `expected` ("struct X").
    Result<YamlFields> record(const YAML::Node& node, std::string_view expected) const;
    // "missing field `{}`" at the mapping's position when the key is absent.
    Result<YAML::Node> required(const YamlFields& fields, std::string_view key, const YAML::Node& mapping) const;

    // A scalar's text; an empty value is the empty text.
    Result<std::string> text(const YAML::Node& node) const;
    // Absent for an empty value, "~" or a plain null.
    Result<std::optional<std::string>> optional_text(const YAML::Node& node) const;
    Result<std::optional<bool>> optional_boolean(const YAML::Node& node) const;
    Result<double> number(const YAML::Node& node) const;
    // A sequence of texts; an empty value is the empty list.
    Result<std::vector<std::string>> texts(const YAML::Node& node) const;
    // A mapping of scalars to scalars; a repeated key takes the last value; an empty value has no entries.
    Result<std::map<std::string, std::string>> text_map(const YAML::Node& node) const;

    // "{message} at line {} column {}" (1-based) at the node's position.
    std::string error_at(std::string_view message, const YAML::Node& node) const;
    std::string invalid_type(const YAML::Node& node, std::string_view expected) const;
};

// Block-style YAML of a value: objects as block mappings in key order, arrays as block sequences, strings as
// scalars that read back as themselves, booleans as true/false. Ends with a newline. Strings must be UTF-8.
std::string emit_yaml(const Json& value);

// One text as a scalar placed `indent` columns deep (the indentation of literal block lines).
std::string yaml_scalar(std::string_view text, size_t indent);

}  // namespace tavrin
