/*
 * Prepares the process before anything else runs: it opens /dev/null in place of any closed
 * descriptor 0–2, ignores SIGPIPE and names the main thread. It also makes the invoke key, 16
 * random bytes written as 20 characters, and provides startup_panic, which prints its text and
 * exits with status 101 without running destructors.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/fd_io.h"

namespace tavrin {

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Otherwise a later open could receive this number, and output meant for stdout or stderr
        // would land in that file.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    // Writes to a closed pipe or socket then fail with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    pthread_setname_np(pthread_self(), "main");
}

std::string z85_encode(const std::array<uint8_t, 16>& bytes) {
    static constexpr char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::string out;
    out.reserve(20);
    for (size_t word = 0; word < 4; ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
        char digits[5];
        // Five base-85 digits, most significant first, are enough for any 32-bit word, since 85^5
        // = 4,437,053,125 exceeds 2^32 = 4,294,967,296.
        for (int i = 4; i >= 0; --i) {
            digits[i] = alphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

Result<std::string> make_invoke_key() {
    std::array<uint8_t, 16> bytes{};
    TRY(fill_random(bytes));
    return z85_encode(bytes);
}

void startup_panic(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace tavrin
