// Records read from YAML through the same field lists as their JSON decoders (RecordFields, api/arg_decoders.h):
// fields in declaration order, a missing required one reported where it is reached, every message with the
// position the YAML reader gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "api/arg_decoders.h"
#include "text/yaml_io.h"

namespace tavrin {

namespace detail {

// Records read from lists, in all: aliases can repeat a subtree.
inline constexpr size_t max_list_records = 100000;

// Shared by every read of one document: the reader that puts positions into messages, and a count
// of records read from lists that grows across all lists at every depth, so subtrees repeated
// through aliases add up.
struct YamlReading {
    const YamlReader& reader;
    size_t list_records = 0;
};

template <class T>
Result<T> read_yaml_value(YamlReading& reading, const YAML::Node& node, int depth);

template <class T>
Result<void> read_yaml_field(YamlReading& reading, T& member, const YAML::Node& node, int depth) {
    member = TRY(read_yaml_value<T>(reading, node, depth));
    return {};
}

template <class R>
Result<R> read_yaml_record(YamlReading& reading, const YAML::Node& node, int depth) {
    const YamlReader& reader = reading.reader;
    // reader.record gives the node's fields by key, or fails naming the record as what was
    // expected; only declared keys are looked up, so any other key in the document is ignored.
    const YamlFields fields = TRY(reader.record(node, RecordFields<R>::name));
    R record;
    Result<void> read;
    auto read_field = [&](const auto& f) -> Result<void> {
        auto found = fields.find(f.key);
        if (found != fields.end()) return read_yaml_field(reading, record.*f.member, found->second, depth);
        // A missing required field goes to reader.required, and its failure stops the read at this
        // field, so fields declared after it are not read.
        if (f.required) TRY(reader.required(fields, f.key, node));
        return {};
    };
    // The && fold stops at the first field whose read fails and leaves that failure in `read`;
    // fields are read in declaration order, not in the document's order.
    std::apply([&](const auto&... f) { (void)(((read = read_field(f)).has_value() && ...)); }, RecordFields<R>::fields);
    TRY(std::move(read));
    return record;
}

template <class T>
Result<T> read_yaml_value(YamlReading& reading, const YAML::Node& node, int depth) {
    const YamlReader& reader = reading.reader;
    // These types are matched before the generic optional and vector branches;
    // std::vector<std::string>, for one, would otherwise reach the static_assert below.
    if constexpr (std::is_same_v<T, std::string>) {
        return reader.text(node);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return reader.optional_text(node);
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        return reader.optional_boolean(node);
    } else if constexpr (std::is_same_v<T, double>) {
        return reader.number(node);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return reader.texts(node);
    } else if constexpr (std::is_same_v<T, StringMap>) {
        return reader.text_map(node);
    } else if constexpr (is_optional<T>::value) {
        if (node.IsNull()) return T();
        return T(TRY(read_yaml_value<typename T::value_type>(reading, node, depth)));
    } else if constexpr (is_vector<T>::value) {
        using Item = typename T::value_type;
        static_assert(Record<Item>, "lists of texts or of records");
        // Checked before the null test, so a list nested too deep fails even when empty; depth
        // rises only for a list's records, e.g. a record list inside a record list under the root
        // reads its inner records at depth 2.
        if (depth > max_record_nesting) return fail(reader.error_at("recursion limit exceeded", node));
        T items;
        if (node.IsNull()) return items;
        if (!node.IsSequence()) return fail(reader.invalid_type(node, "a sequence"));
        for (const YAML::Node& item : node) {
            // Counted before each item is read: the 100000th record of the document is allowed,
            // the 100001st fails.
            if (++reading.list_records > max_list_records)
                return fail(reader.error_at("repetition limit exceeded", item));
            items.push_back(TRY(read_yaml_record<Item>(reading, item, depth + 1)));
        }
        return items;
    } else if constexpr (Record<T>) {
        return read_yaml_record<T>(reading, node, depth);
    } else {
        // Records by name.
        const YamlFields entries = TRY(reader.record(node, "a map"));
        T out;
        for (const auto& [name, entry] : entries)
            out[name] = TRY(read_yaml_value<typename T::mapped_type>(reading, entry, depth));
        return out;
    }
}

}  // namespace detail

// One YAML document read as the record R.
template <class R>
    requires detail::Record<R>
Result<R> read_yaml_record(std::string_view text) {
    // `reading` holds a reference to `reader`, so both stay in this scope for the whole read; the
    // root is read at depth 0.
    YamlReader reader{text};
    const YAML::Node root = TRY(reader.load());
    detail::YamlReading reading{reader};
    return detail::read_yaml_record<R>(reading, root, 0);
}

}  // namespace tavrin
