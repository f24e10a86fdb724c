// Walks with openat and fstatat on the folder's descriptor, so a large tree
// costs one system call an entry and no path building: a link needs a
// second one to learn what it points to.
#include "transfers/local_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

// The bound keeps a pathologically deep tree from exhausting descriptors.
constexpr int max_local_depth = 256;

std::uint64_t folder_size(int dir_fd, int depth) {
    DIR *dir = fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    std::uint64_t total = 0;
    while (dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = e->d_type;
        struct stat st;
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            if (type == DT_REG) {
                total += static_cast<std::uint64_t>(st.st_size);
                continue;
            }
        }
        if (type == DT_DIR) {
            if (depth >= max_local_depth)
                continue;
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                total += folder_size(sub, depth + 1);
            continue;
        }
        if (type == DT_LNK) {
            // A link counts at its target's size unless it leads to a folder;
            // a broken link counts 0.
            if (fstatat(dirfd(dir), name, &st, 0) == 0 && !S_ISDIR(st.st_mode))
                total += static_cast<std::uint64_t>(st.st_size);
            continue;
        }
        // Devices, pipes, sockets: the size the system reports.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            total += static_cast<std::uint64_t>(st.st_size);
    }
    closedir(dir);
    return total;
}

}  // namespace

std::uint64_t _local_total_size(const std::filesystem::path &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    // Followed: a selected link to a folder is walked.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return folder_size(fd, 0);
}

}  // namespace kestrin
