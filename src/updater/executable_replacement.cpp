/*
 * Replaces an executable in place. begin checks the target is a regular file, clears stale
 * temporaries and creates a locked temporary beside it; write appends bytes; install checks the
 * ELF header, applies the old mode bits, flushes and renames over the target. The temporary's path
 * is the shared state: install and moving clear it, otherwise the destructor deletes the file. The
 * lock marks a temporary as live, so remove_stale_replacements skips it.
 */
#include "updater/executable_replacement.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "os/files.h"

namespace tavrin {

namespace {

// Temporaries are named "." + executable name + this suffix + six random characters;
// is_temporary_of and begin must agree on this layout.
constexpr std::string_view temporary_suffix = ".update-";
constexpr size_t temporary_random_chars = 6;  // mkostemp's XXXXXX

#if defined(__x86_64__)
// An update must match this build's ELF machine, class and byte order; an unlisted architecture
// fails to compile.
constexpr uint16_t native_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t native_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t native_machine = EM_386;
#else
#error "unknown architecture for the update target"
#endif
constexpr unsigned char native_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char native_data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Whether the name is ".<executable>.update-" and six characters of mkostemp's alphabet.
bool is_temporary_of(std::string_view name, std::string_view executable_name) {
    // For executable "tavrin" the prefix ".tavrin.update-" has 15 characters, so only 21-character
    // names qualify, such as ".tavrin.update-a1B2c3".
    std::string prefix = "." + std::string(executable_name) + std::string(temporary_suffix);
    if (name.size() != prefix.size() + temporary_random_chars || !name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// An ELF executable (or position-independent executable) built for the machine this program runs on.
Result<void> check_platform_executable(const UniqueFd& fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    if (st.st_size == 0) return fail("the package is empty");
    ElfW(Ehdr) header{};
    // pread at offset 0 reads the header wherever write left the file offset; a file shorter than
    // the header fails the size test below.
    ssize_t n = ::pread(fd.get(), &header, sizeof header, 0);
    if (n < 0) return fail(os_error_text(errno));
    // ET_DYN is accepted alongside ET_EXEC because position-independent executables carry that
    // type.
    bool executable = static_cast<size_t>(n) == sizeof header && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                      header.e_ident[EI_CLASS] == native_class && header.e_ident[EI_DATA] == native_data &&
                      header.e_ident[EI_VERSION] == EV_CURRENT &&
                      (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == native_machine;
    if (!executable) return fail("the package is not an executable of this platform");
    return {};
}

}  // namespace

void remove_stale_replacements(const std::filesystem::path& executable) {
    std::string name = executable.filename().string();
    const std::filesystem::path dir = executable.parent_path();
    // A directory that cannot be listed counts as empty, so nothing is removed.
    for (const std::string& entry : list_directory(dir).value_or(std::vector<std::string>())) {
        if (!is_temporary_of(entry, name)) continue;
        const std::filesystem::path path = dir / entry;
        // O_NOFOLLOW skips symlinks with a matching name and O_NONBLOCK keeps a FIFO from blocking
        // the open; non-regular files are then passed over.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A replacement being written holds its lock: that one is not stale.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)remove_file(path);
    }
}

const std::filesystem::path& installed_executable() {
    // Resolved once, thread-safely, at the first call; if the link cannot be read, the literal
    // /proc/self/exe path is kept.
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
    if (!temporary_.empty()) (void)remove_file(temporary_);
}

Result<ExecutableReplacement> ExecutableReplacement::begin(const std::filesystem::path& executable) {
    struct stat st{};
    if (::stat(executable.c_str(), &st) != 0)
        return fail("Cannot update " + executable.string() + ": " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("Cannot update " + executable.string() + ": not a regular file");
    remove_stale_replacements(executable);
    std::filesystem::path dir = executable.parent_path();
    // mkostemp rewrites the XXXXXX in pattern in place, so afterwards pattern holds the real name,
    // which is stored as the temporary.
    std::string pattern = (dir / ("." + executable.filename().string() + std::string(temporary_suffix) +
                                  std::string(temporary_random_chars, 'X')))
                              .string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return fail("Cannot write the update into " + dir.string() + ": " + os_error_text(errno));
    // Held until the file is renamed or removed, so that another process's clean-up leaves it alone.
    if (::flock(fd.get(), LOCK_EX) != 0) {
        int err = errno;
        (void)remove_file(pattern);
        return fail("Cannot write the update into " + dir.string() + ": " + os_error_text(err));
    }
    // The mask keeps the permission, set-ID and sticky bits of the current executable and drops
    // the file type; install applies them.
    return ExecutableReplacement(executable, pattern, std::move(fd), st.st_mode & 07777);
}

Result<void> ExecutableReplacement::write(std::span<const unsigned char> bytes) {
    auto written = write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!written) return fail("Cannot write the update: " + written.error());
    return {};
}

Result<void> ExecutableReplacement::install() {
    auto failed = [&](const std::string& why) { return fail("Cannot install the update: " + why); };
    // On any failure before the rename, temporary_ is kept, so the destructor removes the rejected
    // file.
    if (auto checked = check_platform_executable(fd_); !checked) return failed(checked.error());
    if (::fchmod(fd_.get(), mode_) != 0) return failed(os_error_text(errno));
    if (auto synced = sync_file(fd_); !synced) return failed(synced.error());
    if (auto renamed = rename_file(temporary_, executable_); !renamed) return failed(renamed.error());
    // After the rename the temporary name no longer exists, so clearing it keeps the destructor
    // from removing anything.
    temporary_.clear();
    fd_.reset();  // the lock is held up to the rename
    // The new file is in place: a failing directory flush only weakens durability after a crash.
    (void)sync_directory(executable_.parent_path());
    return {};
}

}  // namespace tavrin
