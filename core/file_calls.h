#pragma once
// The system's file calls, each tried again when a signal interrupts it, so
// that no caller writes its own loop. Each returns what the call does and
// leaves errno set when it fails.
#include <cstddef>
#include <sys/types.h>

namespace kestrin {

// One read(): the bytes read, 0 at the end of the file, -1 on failure.
ssize_t read_some(int fd, void *buffer, std::size_t size);

// write() until all of `data` is written: 0, or -1 on failure.
int write_whole(int fd, const void *data, std::size_t size);

// One copy_file_range() between the files' own offsets: the bytes copied,
// 0 at the end of the source, -1 on failure.
ssize_t copy_range(int from, int to, std::size_t size);

// close(): 0, or -1 on failure. An interrupted close still frees the
// descriptor on Linux, so it counts as closed and is never tried again.
int close_file(int fd);

}  // namespace kestrin
