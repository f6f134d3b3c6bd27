// What a stage runs and what it gives, decided without starting anything: the prompt, the program and its
// arguments, the allow-list, the environment, the output split into lines and capped.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_map.h"
#include "pipelines/tavrin_agents.h"

namespace tavrin {

// Owns its texts: a request outlives the stage record it was built from.
struct StageRequest {
    std::string run_id;
    std::string stage_name;
    std::string agent_name;
    std::string role;
    std::string task;
    std::string context;
    std::string cwd;
};

inline constexpr size_t stage_output_cap = 10'000'000;
// The longest piece of a line handed on at once: a line without an end comes in pieces of this size.
inline constexpr size_t line_piece_cap = 64 * 1024;
inline constexpr std::string_view stage_output_cap_marker = "\n...(output truncated at 10MB)...";

// The agent's prompt, the context of earlier stages, the task and the stage's role, each left out when empty.
std::string build_prompt(const TavrinAgent& agent, const StageRequest& request);

struct StageCommand {
    std::string program;
    std::vector<std::string> args;
};


// The agent's argument template with "{prompt}" and "{model}" filled in, else its binary with the arguments
// that binary takes.
StageCommand stage_command(const TavrinAgent& agent, const std::string& prompt);

// Whether the program's last path component is one of the known agent programs.
bool is_allowed_program(std::string_view program);

// The run's variables with the agent's own on top, except those that would change which programs run or how.
StringMap stage_environment(const TavrinAgent& agent, const StringMap& run_variables);

// Words of an argument template: white space separates, quotes group and are dropped, no escapes.
std::vector<std::string> split_template_words(std::string_view text);

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A line, or a piece of one that is longer than line_piece_cap.
struct LinePiece {
    std::string_view text;
    bool ends_line = true;
};

// Splits a stream into lines at "\n", dropping a final "\r". A line longer than line_piece_cap comes in pieces,
// cut between characters and never between a "\r" and its "\n", so no more than that is ever held.
class LineBuffer {
public:
    void append(const char* data, size_t size) {
        if (start_ > 0) {
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        pending_.append(data, size);
    }
    std::optional<LinePiece> next() {
        size_t limit = std::min(pending_.size(), start_ + line_piece_cap + 1);
        if (scanned_ < limit) {
            if (const void* nl = std::memchr(pending_.data() + scanned_, '\n', limit - scanned_)) {
                size_t end = static_cast<size_t>(static_cast<const char*>(nl) - pending_.data());
                std::string_view line(pending_.data() + start_, end - start_);
                start_ = scanned_ = end + 1;
                return LinePiece{strip_cr(line), true};
            }
            scanned_ = limit;
        }
        if (pending_.size() - start_ <= line_piece_cap) return std::nullopt;
        const char* p = pending_.data() + start_;
        size_t cut = line_piece_cap;
        while (cut > line_piece_cap - 3 && is_continuation_byte(p[cut])) --cut;
        if (p[cut - 1] == '\r') --cut;
        start_ += cut;
        return LinePiece{std::string_view(p, cut), false};
    }
    // The unterminated last line at the end of the stream.
    std::optional<LinePiece> rest() {
        if (start_ >= pending_.size()) return std::nullopt;
        std::string_view line(pending_.data() + start_, pending_.size() - start_);
        start_ = scanned_ = pending_.size();
        return LinePiece{strip_cr(line), true};
    }

private:
    static std::string_view strip_cr(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    std::string pending_;
    size_t start_ = 0;
    size_t scanned_ = 0;
};

struct ErrorText {
    std::string text;
    bool overflow = false;  // more followed than was kept; only the first stage_output_cap bytes can ever be used
};

// The output of a stage: standard-output lines, then standard error, capped with one marker. Kept in
// blocks and joined once, since growing one large text by doubling maps and unmaps memory over and over.
class StageOutput {
public:
    void add_piece(std::string_view text, bool ends_line) {
        if (capped_) return;
        if (size_ + text.size() < stage_output_cap) {
            append(text);
            if (ends_line) append("\n");
        } else {
            append(stage_output_cap_marker);
            capped_ = true;
        }
    }
    void add_errors(const ErrorText& errors) {
        if (errors.text.empty() || capped_) return;
        size_t room = size_ < stage_output_cap ? stage_output_cap - size_ : 0;
        if (!errors.overflow && errors.text.size() <= room) {
            append(errors.text);
        } else if (room > 0) {
            size_t cut = room;
            while (cut > 0 && is_continuation_byte(errors.text[cut])) --cut;
            append(std::string_view(errors.text).substr(0, cut));
            append(stage_output_cap_marker);
            capped_ = true;
        }
    }
    std::string take() {
        std::string text;
        text.reserve(size_);
        for (const auto& block : blocks_) text += block;
        return text;
    }

private:
    static constexpr size_t block_size = 64 * 1024;
    void append(std::string_view piece) {
        size_ += piece.size();
        while (!piece.empty()) {
            if (blocks_.empty() || blocks_.back().size() == block_size) {
                blocks_.emplace_back();
                blocks_.back().reserve(block_size);
            }
            size_t n = std::min(piece.size(), block_size - blocks_.back().size());
            blocks_.back().append(piece.substr(0, n));
            piece.remove_prefix(n);
        }
    }
    std::vector<std::string> blocks_;
    size_t size_ = 0;
    bool capped_ = false;
};

}  // namespace tavrin
