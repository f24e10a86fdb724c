// Verification of a backup before anything is read out of it: the id, the
// manifest's identity, the separation of repository and destination, every
// recorded path, every stored copy's size and digest, and the destination
// side of every path. The tests run in this order; the first failure ends it.
#include "backup_center/backup_center.h"

#include "backup_center/digest_checks.h"
#include "backup_center/file_errors.h"
#include "backup_center/manifest_reading.h"
#include "backup_center/path_rules.h"

#include <unordered_set>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

[[noreturn]] void refuse(const std::string &message) {
    throw std::runtime_error(message);
}

// A link anywhere from the target up to the destination could send the
// restored file elsewhere; a folder at the target could not be replaced.
void check_destination_side(const fs::path &destination, const fs::path &target, const std::string &path) {
    for (fs::path at = target; lies_within(at, destination);) {
        if (fs::is_symlink(fs::symlink_status(at)))
            refuse("Destination contains a symbolic link: " + path_text(at));
        fs::path up = at.parent_path();
        if (same_path(at, destination) || up == at)
            break;
        at = std::move(up);
    }
    fs::file_status status = fs::symlink_status(target);
    if (fs::exists(status) && !fs::is_regular_file(status))
        refuse("Destination contains a non-file at " + path);
}

std::vector<VerifiedRecord> verify(const fs::path &repository_given, const std::string &backup_id,
                                   const fs::path &destination_given) {
    fs::path repository = resolved(repository_given);
    fs::path destination = resolved(destination_given);
    fs::path backup = resolved(repository / path_from_text(backup_id));
    std::error_code ec;
    if (same_path(backup, repository) || !same_path(backup.parent_path(), repository) ||
        !fs::is_directory(backup, ec))
        refuse("Invalid backup identifier");

    ordered_json manifest = read_manifest(backup / "manifest.json");
    require_object(manifest);
    if (!has_id(manifest, backup_id) || !is_version_one(manifest))
        refuse("Backup manifest mismatch");
    if (lies_within(destination, repository) || lies_within(repository, destination))
        refuse("Restore destination must be separate from repository");
    require_file_records(manifest);

    const fs::path files = resolved(backup / "files");
    std::unordered_set<std::string> seen;
    std::vector<VerifiedRecord> verified;
    std::vector<DigestCheck> digests;
    std::exception_ptr stop;
    // The tests that need no digest run here, in order; the digests then run
    // side by side, and settle_digest_checks reports whichever failure comes
    // first in manifest order.
    for (const ordered_json &record : manifest["files"]) {
        try {
            const std::string &path = record_path(record);
            if (is_unsafe_record_path(path) || !seen.insert(path).second)
                refuse("Unsafe or duplicate backup file path");
            fs::path source = resolved(files / path_from_text(path));
            if (!lies_within(source, files) || !fs::is_regular_file(source))
                refuse("Unsafe backup file path");
            if (fs::file_size(source) != record_size(record))
                refuse("Backup verification failed: " + path);
            DigestCheck digest{source, record_sha256(record), "Backup verification failed: " + path, {}};
            fs::path target = destination / path_from_text(path);
            try {
                check_destination_side(destination, target, path);
            } catch (...) {
                digest.later_failure = std::current_exception();
            }
            bool ends_here = static_cast<bool>(digest.later_failure);
            digests.push_back(std::move(digest));
            verified.push_back({record, std::move(source), std::move(target)});
            if (ends_here)
                break;
        } catch (...) {
            stop = std::current_exception();
            break;
        }
    }
    settle_digest_checks(digests, stop);
    return verified;
}

}  // namespace

std::vector<VerifiedRecord> _validated_backup(const fs::path &repository, const std::string &backup_id,
                                              const fs::path &destination) {
    return with_plain_errors([&] { return verify(repository, backup_id, destination); });
}

}  // namespace kestrin::backup_center
