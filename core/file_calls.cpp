/*
 * Wraps the raw calls in loops that repeat on EINTR, except for close, and hands other errors back
 * through errno.
 */
#include "core/file_calls.h"

#include <cerrno>
#include <unistd.h>

namespace kestrin {

ssize_t read_some(int fd, void *buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int write_whole(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // One write may take part of the data: if 4096 of 10000 bytes go out, the next turn starts
        // there with 5904 left.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t copy_range(int from, int to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size, 0);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int close_file(int fd) {
    if (::close(fd) == 0 || errno == EINTR)
        return 0;
    return -1;
}

}  // namespace kestrin
