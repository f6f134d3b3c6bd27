/*
 * Parses JSON through nlohmann's SAX callbacks into an order-keeping value, with a stack of frames
 * for the containers still open. Each scalar or finished container goes to put, which makes it the
 * root, appends it to the open array, or stores it under the open object's pending key. Object
 * members collect in a vector with a hash index from key to position, and become a real object
 * only at end_object. parse_json checks the size limit before parsing and, on any refusal, can
 * hand back the completed top-level members through head.
 */
#include "base/json.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin {

namespace {

// Bytes parsed for head when the whole text is over max_bytes; a cut inside a value makes that
// parse fail, which still leaves the members completed before the cut.
constexpr size_t head_bytes = 4096;

// Builds the value bottom-up: a container is assembled only once it is complete, and then moved into its parent.
class Builder {
public:
    explicit Builder(size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(size_t) { return open(true); }
    bool key(std::string& key) {
        // The key waits in the innermost frame until put receives its value.
        frames_.back().key = std::move(key);
        return true;
    }
    bool end_object() {
        // The frame leaves the stack before put, because put must write into the frame beneath it,
        // the parent.
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return put(object_of(frame.members));
    }
    bool start_array(size_t) { return open(false); }
    bool end_array() {
        Json array = std::move(frames_.back().array);
        frames_.pop_back();
        return put(std::move(array));
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
        std::string_view text = error.what();
        // The library's message opens with a bracketed id, which is cut along with the space after
        // it; with no "] ", npos + 2 wraps to 1 and only the "[" goes.
        if (text.starts_with('[')) text.remove_prefix(std::min(text.find("] ") + 2, text.size()));
        error_ = text;
        // Returning false makes sax_parse stop and report failure.
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

    // The members of the top-level object completed so far.
    Json head() {
        // object_of moves the members out, so this is meant to be read once, after parsing has
        // stopped.
        if (frames_.empty() || !frames_.front().is_object) return Json::object();
        return object_of(frames_.front().members);
    }

private:
    using Members = std::vector<std::pair<std::string, Json>>;

    struct Frame {
        bool is_object = false;
        Json array;
        Members members;
        std::unordered_map<std::string, size_t> index;
        std::string key;
    };
    static_assert(std::is_nothrow_move_constructible_v<Frame>, "frames move when their stack grows");

    static Json object_of(Members& members) {
        // Fills the ordered object's vector directly, skipping insertion's key search; keys are
        // already unique because put merges repeats.
        Json object(Json::value_t::object);
        Json::object_t::Container& placed = object.get_ref<Json::object_t&>();
        placed.reserve(members.size());  // no growth, so no member is ever copied
        for (auto& [key, value] : members) placed.emplace_back(std::move(key), std::move(value));
        return object;
    }

    bool open(bool is_object) {
        // frames_ holds one frame per open container, so with max_depth 128 the 129th nested
        // opening is refused.
        if (frames_.size() >= max_depth_) {
            error_ = "JSON nested deeper than the limit of " + std::to_string(max_depth_) + " levels";
            return false;
        }
        Frame& frame = frames_.emplace_back();
        frame.is_object = is_object;
        // An array frame starts as an empty array so that "[]" ends as an array, not as the
        // default null.
        if (!is_object) frame.array = Json::array();
        return true;
    }

    bool put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_.back();
        if (!frame.is_object) {
            frame.array.push_back(std::move(value));
            return true;
        }
        // A repeated key finds its first position and overwrites the value there:
        // {"a":1,"b":2,"a":3} gives a:3 then b:2.
        auto [at, added] = frame.index.try_emplace(frame.key, frame.members.size());
        if (added) frame.members.emplace_back(std::move(frame.key), std::move(value));
        else frame.members[at->second].second = std::move(value);
        return true;
    }

    size_t max_depth_;
    std::vector<Frame> frames_;
    Json root_;
    std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, const JsonLimits& limits, Json* head) {
    // The size check comes before any parsing; the head for an oversized text comes from a parse
    // of its first head_bytes only.
    if (text.size() > limits.max_bytes) {
        if (head) {
            Builder prefix(limits.max_depth);
            (void)Json::sax_parse(text.substr(0, head_bytes), &prefix);
            *head = prefix.head();
        }
        return fail("JSON text of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                    std::to_string(limits.max_bytes) + " bytes");
    }
    Builder builder(limits.max_depth);
    if (Json::sax_parse(text, &builder)) return builder.take();
    if (head) *head = builder.head();
    return fail(builder.error());
}

}  // namespace tavrin
