#include "remote/interrupter.h"

#include "remote/ftp_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrin::remote {

const char *const stopped_text = "The connection was closed while the command was running.";
const char *const not_started_text = "The connection was closed before this command could start.";

Interrupter::Interrupter() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw FtpError(FtpErrorKind::network,
                       std::string("Could not create a pipe: ") + std::strerror(errno));
}

Interrupter::~Interrupter() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void Interrupter::trigger() {
    std::lock_guard lock(mutex_);
    triggered_.store(true, std::memory_order_release);
    char c = 1;
    [[maybe_unused]] auto n = ::write(fds_[1], &c, 1);
    // Replies and data already on their way stay unread, and a command the
    // worker is about to send never leaves: both ends see the shutdown.
    for (int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
}

void Interrupter::watch(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(fd);
    if (triggered_.load(std::memory_order_relaxed))
        ::shutdown(fd, SHUT_RDWR);
}

void Interrupter::unwatch(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(sockets_, fd);
}

}  // namespace kestrin::remote
