/*
 * Reads a whole file into a string through repeated 64 KiB reads until end of file, and fails
 * unless the text is valid UTF-8.
 */
#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "paths.h"

namespace tavrin {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return fail(fd.error());
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace tavrin
