// Restoring a whole backup into a missing or empty folder. Nothing can be
// overwritten there, so files are copied in place without safety copies or
// temporary files; the stored copies are verified first, all of them.
#include "backup_center/backup_center.h"

#include "core/local_folder.h"
#include "backup_center/digest_checks.h"
#include "backup_center/file_copy.h"
#include "backup_center/file_errors.h"
#include "backup_center/manifest_reading.h"
#include "backup_center/path_rules.h"
#include "backup_center/restore_temp_files.h"

#include <optional>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

[[noreturn]] void refuse(const std::string &message) {
    throw std::runtime_error(message);
}

bool escapes(const std::string &path) {
    return path.find('\0') != std::string::npos || is_rooted_or_drive(path) || has_parent_component(path);
}

enum class Leftovers { counted, ignored };

bool holds_any_entry(const fs::path &folder, Leftovers leftovers) {
    if (!fs::exists(folder))
        return false;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (leftovers == Leftovers::counted || !is_restore_temp_name(entry.path().filename().string()))
            return true;
    return false;
}

// Checks every record: cheap tests in order, then the digests side by side.
void verify_stored_copies(const ordered_json &records, const fs::path &backup) {
    const fs::path files = resolved(backup / "files");
    std::vector<DigestCheck> digests;
    std::exception_ptr stop;
    for (const ordered_json &record : records) {
        try {
            const std::string &path = record_path(record);
            if (escapes(path))
                refuse("Unsafe backup file path");
            fs::path source = resolved(files / path_from_text(path));
            if (!lies_within(source, files) || !fs::is_regular_file(source))
                refuse("Unsafe backup file path");
            std::string failed =
                "Backup verification failed: " + path_text(path_from_text(path).make_preferred());
            if (fs::file_size(source) != record_size(record))
                refuse(failed);
            digests.push_back({std::move(source), record_sha256(record), std::move(failed), {}});
        } catch (...) {
            stop = std::current_exception();
            break;
        }
    }
    settle_digest_checks(digests, stop);
}

std::size_t restore_all(const fs::path &repository_given, const std::string &backup_id,
                        const fs::path &destination_given) {
    fs::path repository = resolved(repository_given);
    fs::path destination = resolved(destination_given);
    fs::path backup = resolved(repository / path_from_text(backup_id));
    if (same_path(backup, repository) || !same_path(backup.parent_path(), repository))
        refuse("Invalid backup identifier");

    ordered_json manifest = read_manifest(backup / "manifest.json");
    require_object(manifest);
    if (!has_id(manifest, backup_id))
        refuse("Backup manifest mismatch");
    if (lies_within(destination, repository) || lies_within(repository, destination))
        refuse("Restore destination must be separate from repository");
    // The temporary files an interrupted restore left do not make the
    // folder anyone's; they go once the backup is known to be sound, and
    // the folder must then be empty.
    if (holds_any_entry(destination, Leftovers::ignored))
        refuse("Choose an empty restore folder to prevent overwriting files");
    require_file_records(manifest);
    const ordered_json &records = manifest["files"];
    verify_stored_copies(records, backup);
    remove_restore_leftovers(destination, {fs::path()});
    if (holds_any_entry(destination, Leftovers::counted))
        refuse("Choose an empty restore folder to prevent overwriting files");

    // Folders made and files written from the destination's descriptor: a
    // link put there meanwhile ends the restore instead of being written
    // through.
    const kestrin::LocalFolder into = kestrin::LocalFolder::make(destination);
    const fs::path files = resolved(backup / "files");
    for (const ordered_json &record : records) {
        fs::path relative = path_from_text(record_path(record));
        const fs::path source = resolved(files / relative);
        relative = relative.lexically_normal();
        std::optional<kestrin::LocalFolder> below;
        if (relative.has_parent_path())
            below.emplace(into.make_beneath(relative.parent_path()));
        FileHandle in = open_regular_file(source);
        copy_open_file(
            std::move(in), source,
            open_copy_target(below ? *below : into, relative.filename(), CopyTarget::CreateOrTruncate),
            destination / relative, CopyTarget::CreateOrTruncate);
    }
    return records.size();
}

}  // namespace

std::size_t restore_backup(const fs::path &repository, const std::string &backup_id,
                           const fs::path &destination) {
    return with_plain_errors([&] { return restore_all(repository, backup_id, destination); });
}

}  // namespace kestrin::backup_center
