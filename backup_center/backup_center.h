#pragma once
// The backup engine: local, verifiable copies of a folder, and their
// verification, comparison and restore. Free functions without widgets or
// state of their own; every failure is an exception whose what() is the
// message for the user.
//
// Repository layout: one folder per published backup, named by its id, with
// manifest.json and a files/ tree; ".<id>.incomplete" while being written.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::backup_center {

// The home folder and LOCALAPPDATA (nullopt when unset) as they were when the
// program started; the defaults of every call that depends on them.
const std::filesystem::path &startup_home_folder();
const std::optional<std::string> &startup_local_app_data();

// The configuration folder for a given home folder and LOCALAPPDATA value: the
// variable's value when set (empty meaning the working folder), else the home
// folder; then Kestrin/BackupCenter.
std::filesystem::path config_dir_for(const std::filesystem::path &home,
                                     const std::optional<std::string> &local_app_data);
std::filesystem::path default_repository_for(const std::filesystem::path &home);

extern const std::filesystem::path CONFIG_DIR;
extern const std::filesystem::path CONFIG_PATH;
extern const std::filesystem::path DEFAULT_REPOSITORY;

// The repository path saved in config.json, or the default one when the file
// is missing or unusable in any way. Creates nothing.
std::filesystem::path load_repository(
    const std::filesystem::path &home = startup_home_folder(),
    const std::optional<std::string> &local_app_data = startup_local_app_data());

// Stores `path` made absolute and resolved, through config.tmp and one rename.
void save_repository(const std::filesystem::path &path,
                     const std::filesystem::path &home = startup_home_folder(),
                     const std::optional<std::string> &local_app_data = startup_local_app_data());

// Copies every regular file below `source` into a new backup in `repository`
// and returns its manifest record {version, id, source, created_utc, files}.
nlohmann::ordered_json make_backup(const std::filesystem::path &source,
                                   const std::filesystem::path &repository);

// The manifest records of the published backups, newest first.
std::vector<nlohmann::ordered_json> list_backups(const std::filesystem::path &repository);

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB blocks.
std::string sha256(const std::filesystem::path &path);

// True when `child` is `parent` or lies below it, by whole components, with
// links resolved as far as the paths exist.
bool _inside(const std::filesystem::path &child, const std::filesystem::path &parent);

// One file record that passed verification.
struct VerifiedRecord {
    nlohmann::ordered_json record;  // the manifest's file record, unchanged
    std::filesystem::path source;   // the stored copy, absolute and resolved
    std::filesystem::path target;   // the file to restore (links not resolved)
};

// Verifies a backup against its manifest and the destination side of every
// path; fails at the first test that fails. Reads only.
std::vector<VerifiedRecord> _validated_backup(const std::filesystem::path &repository,
                                              const std::string &backup_id,
                                              const std::filesystem::path &destination);

// One row {path, status, backup_size, existing_size} per file record, where
// status is "New", "Identical" or "Changed". Reads only.
std::vector<nlohmann::ordered_json> compare_backup(const std::filesystem::path &repository,
                                                   const std::string &backup_id,
                                                   const std::filesystem::path &destination);

// Restores the chosen record paths into `destination`, each through a verified
// temporary file, after verified safety copies of the files it overwrites.
// Returns {restored, snapshots, safety_location}.
nlohmann::ordered_json restore_selected(const std::filesystem::path &repository, const std::string &backup_id,
                                        const std::filesystem::path &destination,
                                        const std::vector<std::string> &selected_paths);

// Restores a whole backup into a missing or empty folder; returns the number
// of file records restored.
std::size_t restore_backup(const std::filesystem::path &repository, const std::string &backup_id,
                           const std::filesystem::path &destination);

}  // namespace kestrin::backup_center
