#include "updater/executable_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "os/files.h"

namespace tavrin {

const std::filesystem::path& installed_executable() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path("/proc/self/exe") : resolved;
    }();
    return path;
}

ExecutableReplacement::ExecutableReplacement(std::filesystem::path executable, std::filesystem::path temporary,
                                             UniqueFd fd, unsigned mode)
    : executable_(std::move(executable)), temporary_(std::move(temporary)), fd_(std::move(fd)), mode_(mode) {}

ExecutableReplacement::ExecutableReplacement(ExecutableReplacement&& other) noexcept
    : executable_(std::move(other.executable_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      mode_(other.mode_) {}

ExecutableReplacement::~ExecutableReplacement() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<ExecutableReplacement> ExecutableReplacement::begin(const std::filesystem::path& executable) {
    struct stat st{};
    if (::stat(executable.c_str(), &st) != 0)
        return fail("Cannot update " + executable.string() + ": " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("Cannot update " + executable.string() + ": not a regular file");
    std::filesystem::path dir = executable.parent_path();
    std::string pattern = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("Cannot write the update into " + dir.string() + ": " + os_error_text(errno));
    return ExecutableReplacement(executable, pattern, UniqueFd(fd), st.st_mode & 07777);
}

Result<void> ExecutableReplacement::write(std::span<const unsigned char> bytes) {
    auto written = write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!written) return fail("Cannot write the update: " + written.error());
    return {};
}

Result<void> ExecutableReplacement::install() {
    auto failed = [&](const std::string& why) { return fail("Cannot install the update: " + why); };
    if (::fchmod(fd_.get(), mode_) != 0) return failed(os_error_text(errno));
    if (auto synced = sync_file(fd_); !synced) return failed(synced.error());
    fd_.reset();
    if (auto renamed = rename_file(temporary_, executable_); !renamed) return failed(renamed.error());
    temporary_.clear();
    // The new file is in place: a failing directory flush only weakens durability after a crash.
    (void)sync_directory(executable_.parent_path());
    return {};
}

}  // namespace tavrin
