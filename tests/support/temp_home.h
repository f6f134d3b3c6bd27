// A temporary home directory for tests: HOME points at it while the object lives, and it is removed with
// everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tavrin::testing {

class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/tavrin-home-XXXXXX";
        path_ = ::mkdtemp(pattern);
        if (const char* old = ::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        // Restore permissions so that everything can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                                std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file below the home, creating its directories.
    std::string write(const std::string& rel, const std::string& contents) const {
        std::string full = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << contents;
        return full;
    }
    std::string mkdir(const std::string& rel) const {
        std::string full = *this / rel;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string path_;
    std::optional<std::string> old_;
};

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tavrin::testing
