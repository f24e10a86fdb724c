// Restoring chosen files of a verified backup into a folder that may hold
// other files. Every file about to be overwritten is first copied, and the
// copy verified, into a safety folder beside the destination; every restored
// file goes through a verified temporary file and one atomic rename. A
// restore is never rolled back: after a failure the message says how far it
// got and where the previous versions are.
#include "backup_center/backup_center.h"

#include "core/atomic_file.h"
#include "core/local_folder.h"
#include "backup_center/backup_ids.h"
#include "backup_center/file_copy.h"
#include "backup_center/file_digest.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"
#include "backup_center/manifest_reading.h"
#include "backup_center/path_rules.h"
#include "backup_center/restore_temp_files.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

fs::path safety_folder_for(const fs::path &destination) {
    // Beside the destination, so a later backup of it does not take it in.
    // The root is its own parent.
    return destination.parent_path() /
           (".Kestrin-Restore-Safety-" + utc_stamp(Clock::now()) + "-" + uuid4_hex().substr(0, 6));
}

// A record's path below the destination, as the folders and file it names.
fs::path relative_path(const VerifiedRecord &file) {
    return path_from_text(record_path(file.record)).lexically_normal();
}

void make_safety_copies(const std::vector<const VerifiedRecord *> &to_overwrite, const fs::path &safety,
                        const kestrin::LocalFolder &destination) {
    // Created outside the clean-up below: a folder of that name made by
    // anyone else must never be removed.
    make_new_folder(safety);
    try {
        for (const VerifiedRecord *file : to_overwrite) {
            const std::string &path = record_path(file->record);
            fs::path copy = safety / path_from_text(path);
            fs::create_directories(copy.parent_path());
            // The destination's files are read from its descriptor, never
            // through a link put there since the verification.
            FileHandle out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (out.get() < 0)
                throw_file_error(errno, copy);
            copy_open_file(open_regular_file(destination, relative_path(*file)), file->target, std::move(out),
                           copy, CopyTarget::NewAndSynced);
            const FileDigest now =
                digest_open_file(open_regular_file(destination, relative_path(*file)), file->target);
            if (now.sha256 != digest_file(copy, AccessTime::Keep).sha256)
                throw std::runtime_error("Safety snapshot verification failed: " + path);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(safety, ignored);
        throw;
    }
}

void restore_one(const VerifiedRecord &file, const kestrin::LocalFolder &destination) {
    // Folders made and the file put in place from the destination's
    // descriptor: a link on the way stops the restore instead of being
    // written through.
    const fs::path relative = relative_path(file);
    std::optional<kestrin::LocalFolder> below;
    if (relative.has_parent_path())
        below.emplace(destination.make_beneath(relative.parent_path()));
    const kestrin::LocalFolder &folder = below ? *below : destination;
    // The restored file has its stored copy's bits, which the copy gives
    // the temporary file.
    const std::unique_ptr<kestrin::AtomicFile> staged =
        staged_restore_file(folder, relative.filename().native(), kestrin::AtomicFile::Mode::as_written);
    copy_file_into(file.source, *staged);
    if (digest_open_file(FileHandle(staged->open_temp_for_reading()), staged->temp_path()).sha256 !=
        record_sha256(file.record))
        throw std::runtime_error("Restore staging verification failed: " + record_path(file.record));
    staged->commit();
}

// A failure's own text as the end of a sentence: one that already ends
// with a full stop gets no second one.
std::string sentence_of(const std::exception &e) {
    std::string text = failure_text(e);
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

ordered_json restore(const fs::path &repository, const std::string &backup_id,
                     const fs::path &destination_given, const std::vector<std::string> &selected_paths) {
    const std::set<std::string> selected(selected_paths.begin(), selected_paths.end());
    std::vector<VerifiedRecord> verified = _validated_backup(repository, backup_id, destination_given);

    std::set<std::string> known;
    for (const VerifiedRecord &file : verified)
        known.insert(record_path(file.record));
    for (const std::string &path : selected)
        if (!known.contains(path))
            throw std::runtime_error("Selection contains a file not present in the backup");

    std::vector<const VerifiedRecord *> chosen;
    for (const VerifiedRecord &file : verified)
        if (selected.contains(record_path(file.record)))
            chosen.push_back(&file);
    ordered_json result = {{"restored", 0}, {"snapshots", 0}, {"safety_location", nullptr}};
    if (chosen.empty())
        return result;

    fs::path destination = resolved(destination_given);
    const kestrin::LocalFolder destination_folder = kestrin::LocalFolder::make(destination);
    // Decided now, not at the comparison: the user may have waited any time.
    std::vector<const VerifiedRecord *> to_overwrite;
    for (const VerifiedRecord *file : chosen)
        if (fs::exists(fs::symlink_status(file->target)))
            to_overwrite.push_back(file);
    std::string safety_text = "none";
    if (!to_overwrite.empty()) {
        fs::path safety = safety_folder_for(destination);
        make_safety_copies(to_overwrite, safety, destination_folder);
        safety_text = path_text(safety);
        result["safety_location"] = safety_text;
    }
    result["snapshots"] = to_overwrite.size();

    // What an interrupted restore left in the folders this one writes to.
    std::set<fs::path> target_folders;
    for (const VerifiedRecord *file : chosen)
        target_folders.insert(path_from_text(record_path(file->record)).parent_path());
    remove_restore_leftovers(destination, target_folders);

    std::size_t completed = 0;
    for (const VerifiedRecord *file : chosen) {
        try {
            restore_one(*file, destination_folder);
        } catch (const std::exception &e) {
            throw std::runtime_error("Restored " + std::to_string(completed) + " files before an error: " +
                                     sentence_of(e) + ". Previous overwritten versions are preserved at " +
                                     safety_text + ". Review the destination before retrying.");
        }
        ++completed;
    }
    result["restored"] = completed;
    return result;
}

}  // namespace

ordered_json restore_selected(const fs::path &repository, const std::string &backup_id,
                              const fs::path &destination, const std::vector<std::string> &selected_paths) {
    return with_plain_errors([&] { return restore(repository, backup_id, destination, selected_paths); });
}

}  // namespace kestrin::backup_center
