// Making a backup: copy every regular file of the source into a hidden
// staging folder, record each copy's size and digest, write the manifest
// last and publish folder and manifest together with one rename.
#include "backup_center/backup_center.h"

#include "core/json_file.h"
#include "core/local_folder.h"
#include "backup_center/backup_ids.h"
#include "backup_center/file_copy.h"
#include "backup_center/file_digest.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"
#include "backup_center/ordered_parallel.h"
#include "backup_center/path_rules.h"
#include "backup_center/source_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

// Files are handed to the copying threads in batches of this many, so memory
// stays bounded for trees of any size while the threads stay busy.
constexpr std::size_t COPY_BATCH = 4096;

struct FileCopy {
    std::string record_path;  // relative, "/" between components
    fs::path relative;
    fs::path target;
    FileDigest copy_digest;
};

class TreeCopier {
public:
    TreeCopier(const kestrin::LocalFolder &source, fs::path files, ordered_json &records)
        : source_(source), files_(std::move(files)), records_(records) {}

    void add(const fs::path &relative) {
        batch_.push_back({recordable_path_text(relative), relative, files_ / relative, {}});
        if (batch_.size() >= COPY_BATCH)
            flush();
    }

    // Copies the batch side by side; the records keep the walk's order, and
    // a failure is the first one in that order.
    void flush() {
        run_in_order(batch_.size(), [this](std::size_t i) {
            FileCopy &file = batch_[i];
            fs::create_directories(file.target.parent_path());
            // Read from the source's descriptor: a folder of the source swapped
            // for a link since the walk listed it is never read through.
            FileHandle in = open_regular_file(source_, file.relative);
            FileHandle out(
                ::open(file.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (out.get() < 0)
                throw_file_error(errno, file.target);
            copy_open_file(std::move(in), source_.path() / file.relative, std::move(out), file.target,
                           CopyTarget::NewAndSynced);
            // Read back from the backup: the record vouches for the copy.
            file.copy_digest = digest_file(file.target, AccessTime::Keep);
            return true;
        });
        for (FileCopy &file : batch_)
            records_.push_back(ordered_json{{"path", std::move(file.record_path)},
                                            {"size", file.copy_digest.size},
                                            {"sha256", std::move(file.copy_digest.sha256)}});
        batch_.clear();
    }

private:
    const kestrin::LocalFolder &source_;
    fs::path files_;
    ordered_json &records_;
    std::vector<FileCopy> batch_;
};

void fill_staging_folder(const fs::path &source, const fs::path &staging, ordered_json &manifest) {
    fs::path files = staging / "files";
    make_new_folder(files);
    const kestrin::LocalFolder source_folder = kestrin::LocalFolder::open(source);
    TreeCopier copier(source_folder, files, manifest["files"]);
    walk_regular_files(source_folder, [&](const fs::path &relative) { copier.add(relative); });
    copier.flush();
    write_new_file(staging / "manifest.json", kestrin::json_file_text(manifest));
}

ordered_json backup_into(const fs::path &source_given, const fs::path &repository_given) {
    // Links are followed, so the backup is of (and names) the real folder.
    fs::path source = fs::canonical(source_given.empty() ? fs::current_path() : source_given);
    fs::path repository = resolved(repository_given);
    if (!fs::is_directory(source))
        throw std::runtime_error("Choose a source folder");
    // Either way round, the walk would copy the backup into itself.
    if (lies_within(repository, source) || lies_within(source, repository))
        throw std::runtime_error("Source and backup repository must not contain one another");
    std::string source_text = checked_path_text(source);
    fs::create_directories(repository);

    std::string id = backup_id_at(Clock::now());
    ordered_json manifest = {{"version", 1},
                             {"id", id},
                             {"source", source_text},
                             {"created_utc", iso_utc_text(Clock::now())},
                             {"files", ordered_json::array()}};
    fs::path staging = repository / ("." + id + ".incomplete");
    make_new_folder(staging);
    try {
        fill_staging_folder(source, staging, manifest);
        sync_folder(staging);
        rename_path(staging, repository / id);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    // Makes the publication itself survive a crash. The backup is complete
    // and listed whatever this answers, so a failure here is no failure of it.
    try {
        sync_folder(repository);
    } catch (const std::exception &) {
    }
    return manifest;
}

}  // namespace

ordered_json make_backup(const fs::path &source, const fs::path &repository) {
    return with_plain_errors([&] { return backup_into(source, repository); });
}

}  // namespace kestrin::backup_center
