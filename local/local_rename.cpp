#include "local/local_rename.h"

#include "core/atomic_file.h"
#include "core/local_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kestrin {

NameTaken local_name_taken(const fs::path &folder, const std::string &name) {
    const std::optional<struct stat> st = LocalFolder::open(folder).status_of(name);
    if (!st)
        return NameTaken::no;
    return S_ISDIR(st->st_mode) ? NameTaken::by_folder : NameTaken::by_file;
}

void rename_local_item(const fs::path &folder, const std::string &from, const std::string &to,
                       ReplaceFile replace) {
    const LocalFolder dir = LocalFolder::open(folder);
    if (replace == ReplaceFile::yes) {
        const std::optional<struct stat> st = dir.status_of(to);
        // renameat would put a folder in place of an empty folder of that name.
        if (st && S_ISDIR(st->st_mode))
            throw std::runtime_error(file_error_text(EISDIR, folder / to));
        if (::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) != 0)
            throw std::runtime_error(file_error_text(errno, folder / from));
        return;
    }
    // Atomically refused when the name is taken, so nothing that appeared
    // after the check is replaced unasked.
    if (::renameat2(dir.fd(), from.c_str(), dir.fd(), to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int err = errno;
    if (err == EEXIST)
        throw LocalNameTaken(file_error_text(EEXIST, folder / to));
    // A file system without RENAME_NOREPLACE: checked, then renamed.
    if (err == EINVAL || err == ENOSYS) {
        if (dir.status_of(to))
            throw LocalNameTaken(file_error_text(EEXIST, folder / to));
        if (::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) != 0)
            throw std::runtime_error(file_error_text(errno, folder / from));
        return;
    }
    throw std::runtime_error(file_error_text(err, folder / from));
}

}  // namespace kestrin
