/*
 * Deletes files and folder trees, makes folders and builds the texts shown around a deletion.
 * System errors become exceptions that carry the text of file_error_text. A deletion is either a
 * single unlink or a recursive walk that empties each folder before its rmdir, since rmdir takes
 * only empty folders.
 */
#include "local/local_delete.h"

#include "core/atomic_file.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

[[noreturn]] void fail(int err, const fs::path &path) {
    throw std::runtime_error(file_error_text(err, path));
}

void remove_one(const fs::path &path) {
    if (::unlink(path.c_str()) != 0)
        fail(errno, path);
}

// Depth first, never following a link: what a link points to is not ours.
void remove_tree(const fs::path &folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        fail(ec.value(), folder);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows links, so the second test is what sends a link to a folder to
        // unlink instead of into the recursion.
        bool real_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
        if (real_dir)
            remove_tree(it->path());
        else
            remove_one(it->path());
    }
    // A failed increment also turns the iterator into the end iterator, so only ec tells a broken
    // walk from a finished one.
    if (ec)
        fail(ec.value(), folder);
    if (::rmdir(folder.c_str()) != 0)
        fail(errno, folder);
}

}  // namespace

void delete_local_item(const fs::path &path) {
    std::error_code ec;
    // A broken link or a missing path lands here too: the link itself is unlinked, the missing
    // path throws.
    if (!fs::is_directory(path, ec)) {
        remove_one(path);
        return;
    }
    if (fs::is_symlink(path, ec))
        throw std::runtime_error("Cannot delete a link to a folder: '" + path.string() + "'");
    remove_tree(path);
}

std::string local_delete_preview(const std::vector<std::string> &names) {
    constexpr std::size_t shown = 12;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i)
            out += '\n';
        out += names[i];
    }
    // With 15 names, 12 are listed and the last line reads "...and 3 more".
    if (names.size() > shown)
        out += "\n...and " + std::to_string(names.size() - shown) + " more";
    return out;
}

std::string local_delete_failure_summary(const std::vector<std::string> &failures) {
    std::string out = "Some local items could not be deleted:\n\n";
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) {
        if (i)
            out += '\n';
        out += failures[i];
    }
    return out;
}

bool is_plain_folder_name(const std::string &name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

void create_local_folder(const fs::path &folder) {
    std::error_code ec;
    // symlink_status does not follow links, so even a broken link counts as something of that
    // name.
    if (fs::exists(fs::symlink_status(folder, ec)))
        throw LocalFolderExists(file_error_text(EEXIST, folder));
    fs::create_directories(folder, ec);
    if (ec)
        fail(ec.value(), folder);
}

}  // namespace kestrin
