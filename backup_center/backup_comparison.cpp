// Comparison of a verified backup with a destination folder, file by file.
#include "backup_center/backup_center.h"

#include "backup_center/file_digest.h"
#include "backup_center/file_errors.h"
#include "backup_center/manifest_reading.h"
#include "backup_center/ordered_parallel.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

// Works in two passes: the first builds every row from sizes alone, the second digests just the
// files whose size matches. With one missing file, one of another size and one of equal size,
// to_digest is {2}, and only row 2 can still become "Identical".
std::vector<ordered_json> compare(const fs::path &repository, const std::string &backup_id,
                                  const fs::path &destination) {
    // Runs first, so a backup that fails verification throws before any row is made.
    std::vector<VerifiedRecord> verified = _validated_backup(repository, backup_id, destination);
    std::vector<ordered_json> rows;
    rows.reserve(verified.size());
    std::vector<std::size_t> to_digest;
    for (const VerifiedRecord &file : verified) {
        ordered_json row = {{"path", file.record.at("path")},
                            {"status", "New"},
                            {"backup_size", file.record.at("size")},
                            {"existing_size", nullptr}};
        // symlink_status looks at the entry itself, so a link whose target is gone is not taken
        // for a missing file and reported as "New".
        if (fs::exists(fs::symlink_status(file.target))) {
            std::uintmax_t size = fs::file_size(file.target);
            row["existing_size"] = size;
            // Provisional for files of equal size, until the digests agree.
            row["status"] = "Changed";
            // Only a file of the recorded size can be identical; others are
            // never read.
            if (size == record_size(file.record))
                to_digest.push_back(rows.size());
        }
        // Must follow the push to to_digest, which used rows.size() as the index this row is about
        // to get.
        rows.push_back(std::move(row));
    }
    // rows no longer grows here and each k leads to a different row, so no two calls write the
    // same element.
    run_in_order(to_digest.size(), [&](std::size_t k) {
        std::size_t i = to_digest[k];
        if (digest_file(verified[i].target).sha256 == record_sha256(verified[i].record))
            rows[i]["status"] = "Identical";
        return true;
    });
    return rows;
}

}  // namespace

std::vector<ordered_json> compare_backup(const fs::path &repository, const std::string &backup_id,
                                         const fs::path &destination) {
    return with_plain_errors([&] { return compare(repository, backup_id, destination); });
}

}  // namespace kestrin::backup_center
