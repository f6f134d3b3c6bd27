/*
 * Wraps file-system calls so each failure becomes a Result holding os_error_text of the error
 * number. Descriptors opened here are close-on-exec. write_file_replacing chains the other
 * helpers: it names a fresh file beside the target, writes and flushes it, renames it over the
 * target, then flushes the directory.
 */
#include "os/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "text/unicode.h"

namespace tavrin {

Result<Fd> open_file(const std::filesystem::path& path, int flags, unsigned mode) {
    // O_CLOEXEC is added to the caller's flags, so programs started later do not inherit this
    // descriptor; retry_interrupted repeats the open when a signal interrupts it.
    int fd = retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return fail(os_error_text(errno));
    return Fd(fd);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd fd = TRY(open_file(path, O_RDONLY));
    std::string out;
    char buffer[65536];
    // Reads in 64 KiB chunks until read_some reports zero bytes, the end of the file; a read error
    // drops what was gathered.
    for (;;) {
        size_t n = TRY(read_some(fd, buffer, sizeof buffer));
        if (n == 0) return out;
        out.append(buffer, n);
    }
}

Result<void> sync_file(const Fd& fd) {
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<void> sync_directory(const std::filesystem::path& dir) {
    Fd fd = TRY(open_file(dir, O_RDONLY | O_DIRECTORY));
    return sync_file(fd);
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<void> create_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
}

namespace {

// 0 when the file is gone, else the system's error number.
int unlink_error(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace

Result<void> remove_file(const std::filesystem::path& path) {
    if (int error = unlink_error(path)) return fail(os_error_text(error));
    return {};
}

Result<void> remove_file_if_present(const std::filesystem::path& path) {
    // ENOENT, meaning nothing is at the path, counts as success; any other error, such as EACCES,
    // still fails.
    if (int error = unlink_error(path); error && error != ENOENT) return fail(os_error_text(error));
    return {};
}

Result<std::vector<std::string>> list_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::vector<std::string> names;
    // increment sets ec instead of throwing, so the loop stops at the first failed step, and the
    // check below turns the partial list into a failure.
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec))
        names.push_back(entries->path().filename().native());
    if (ec) return fail(os_error_text(ec.value()));  // a listing cut short is no listing
    return names;
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

bool directory_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool is_plain_directory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory && !ec;
}

Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return resolved;
}

bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& resolved_dir) {
    // Compares whole components, not characters. For dir /a/b, /a/b/c runs past the end of dir
    // with c left over: true. /a/bc differs at bc: false. /a/b itself leaves nothing over: false.
    auto [in_dir, in_path] = std::mismatch(resolved_dir.begin(), resolved_dir.end(), resolved.begin(), resolved.end());
    return in_dir == resolved_dir.end() && in_path != resolved.end();
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    // For /d/a.yaml in process 42 on the first call this gives /d/.a.yaml.tmp-42-0; the pid
    // separates processes, and the atomic counter separates calls and threads.
    static std::atomic<unsigned> counter{0};
    std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

Result<void> write_and_sync(const std::filesystem::path& tmp, std::string_view contents) {
    Fd fd = TRY(open_file(tmp, O_WRONLY | O_CREAT | O_EXCL));
    TRY(write_all(fd, contents));
    return sync_file(fd);
}

}  // namespace

Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path tmp = temporary_beside(path);
    auto written = write_and_sync(tmp, contents);
    // The rename runs only after the contents are flushed, so the target is never swapped for a
    // file whose data could still be lost.
    if (written) written = rename_file(tmp, path);
    if (!written) {
        (void)remove_file(tmp);
        return written;
    }
    std::filesystem::path dir = path.parent_path();
    // A bare file name has an empty parent, so the current directory is flushed instead.
    return sync_directory(dir.empty() ? std::filesystem::path(".") : dir);
}

}  // namespace tavrin
