// The published backups of a repository: every direct sub-folder whose
// manifest names it. A staging folder never qualifies, because its name is
// not the id inside its manifest.
#include "backup_center/backup_center.h"

#include "core/json_file.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"
#include "backup_center/path_rules.h"

#include <algorithm>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center {

namespace {

using namespace detail;

bool is_version_one(const ordered_json &value) {
    return value.is_number() && value == 1;
}

std::optional<ordered_json> published_manifest(const fs::path &folder) {
    std::optional<std::string> text = try_read_file_text(folder / "manifest.json");
    if (!text)
        return std::nullopt;
    std::optional<ordered_json> manifest = kestrin::parse_json_file_text(*text);
    if (!manifest || !manifest->is_object())
        return std::nullopt;
    auto version = manifest->find("version");
    auto id = manifest->find("id");
    if (version == manifest->end() || !is_version_one(*version))
        return std::nullopt;
    if (id == manifest->end() || !id->is_string() || id->get<std::string>() != path_text(folder.filename()))
        return std::nullopt;
    return manifest;
}

std::vector<ordered_json> published_backups(const fs::path &repository_given) {
    fs::path repository = repository_given.empty() ? fs::path(".") : repository_given;
    std::vector<ordered_json> backups;
    if (!fs::exists(repository))
        return backups;
    for (const fs::directory_entry &entry : fs::directory_iterator(repository)) {
        std::error_code ec;
        if (!entry.is_directory(ec))
            continue;
        if (std::optional<ordered_json> manifest = published_manifest(entry.path()))
            backups.push_back(std::move(*manifest));
    }
    // Ids start with their UTC time, so descending text order is newest first.
    std::stable_sort(backups.begin(), backups.end(), [](const ordered_json &a, const ordered_json &b) {
        return a.at("id").get_ref<const std::string &>() > b.at("id").get_ref<const std::string &>();
    });
    return backups;
}

}  // namespace

std::vector<ordered_json> list_backups(const fs::path &repository) {
    return with_plain_errors([&] { return published_backups(repository); });
}

}  // namespace kestrin::backup_center
