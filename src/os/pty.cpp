/*
 * Opens a pseudo-terminal pair and wraps its master side. PtyMaster resizes the terminal, reports
 * its foreground group and hands out separate close-on-exec duplicates of its descriptor: one
 * wrapped as a PtyWriter for input, the others as plain readers. open_pty sets the size and IUTF8
 * before it returns the pair.
 */
#include "os/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <string>

namespace tavrin {

namespace {

Result<UniqueFd> dup_cloexec(const UniqueFd& fd) {
    int copy = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error_text(errno));
    return UniqueFd(copy);
}

std::string openpty_failure(int err) { return "failed to openpty: " + os_error_text(err); }

}  // namespace

PtyWriter::~PtyWriter() {
    if (!fd_) return;
    std::string bytes = "\n";
    termios settings{};
    // The newline ends any half-typed line, so the end-of-file character that follows lands on an
    // empty line, which a canonical-mode reader takes as end of input; a disabled VEOF is left
    // out.
    if (tcgetattr(fd_.get(), &settings) == 0 && settings.c_cc[VEOF] != _POSIX_VDISABLE) bytes += char(settings.c_cc[VEOF]);
    // Typed only when the input queue has room: a program that stopped reading must not hang whoever drops this.
    pollfd ready{fd_.get(), POLLOUT, 0};
    if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT)) (void)write_all(bytes);
}

Result<void> PtyWriter::write_all(std::string_view bytes) { return tavrin::write_all(fd_, bytes); }

Result<void> PtyMaster::resize(PtySize size) {
    // winsize lists rows before columns; the pixel sizes stay zero.
    winsize ws{size.rows, size.cols, 0, 0};
    if (ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return fail(os_error_text(errno));
    return {};
}

Result<PtyWriter> PtyMaster::take_writer() {
    return PtyWriter(TRY(dup_cloexec(fd_)));
}

Result<UniqueFd> PtyMaster::clone_reader() { return dup_cloexec(fd_); }

Result<pid_t> PtyMaster::foreground_group() const {
    pid_t group = tcgetpgrp(fd_.get());
    if (group <= 0) return fail(os_error_text(errno));
    return group;
}

Result<PtyPair> open_pty(PtySize size) {
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return fail(openpty_failure(errno));
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return fail(openpty_failure(errno));
    // TIOCGPTPEER opens the slave directly from the master, without looking up its name in the
    // file system.
    UniqueFd slave(ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return fail(openpty_failure(errno));
    winsize ws{size.rows, size.cols, 0, 0};
    if (ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return fail(openpty_failure(errno));
    // Input is UTF-8: in canonical mode an erase then removes a whole character, not its last byte.
    termios settings{};
    if (tcgetattr(slave.get(), &settings) != 0) return fail(openpty_failure(errno));
    settings.c_iflag |= IUTF8;
    if (tcsetattr(slave.get(), TCSANOW, &settings) != 0) return fail(openpty_failure(errno));
    return PtyPair{PtyMaster(std::move(master)), std::move(slave)};
}

}  // namespace tavrin
