#pragma once
// Helpers for the backup engine's tests: real trees in temporary folders.
#include "core/json_file.h"
#include "fixtures/temp_dir.h"

#include <nlohmann/json.hpp>

#include "backup_center/backup_center.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kestrin::backup_center::test {

namespace fs = std::filesystem;
using kestrin::test::read_file;
using kestrin::test::TempDir;
using kestrin::test::write_file;
using nlohmann::ordered_json;

inline nlohmann::ordered_json read_json(const fs::path &file) {
    return nlohmann::ordered_json::parse(read_file(file));
}

inline void write_json(const fs::path &file, const nlohmann::ordered_json &value) {
    fs::remove(file);
    write_file(file, kestrin::json_file_text(value));
}

// Whether `text` has the form `shape`: "9" stands for a decimal digit, "f"
// for a lower-case hexadecimal digit, "w" for a lower-case letter, digit or
// "_"; every other character for itself.
inline bool fits(const std::string &text, const std::string &shape) {
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        bool ok = shape[i] == '9'   ? digit
                  : shape[i] == 'f' ? digit || (c >= 'a' && c <= 'f')
                  : shape[i] == 'w' ? digit || (c >= 'a' && c <= 'z') || c == '_'
                                    : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// Every file below `folder` whose name starts with `prefix`.
inline std::vector<fs::path> files_named_like(const fs::path &folder, const std::string &prefix) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

inline std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A real write failure that even root meets: the kernel refuses to grow any
// file of this process past `bytes` (EFBIG, "File too large"), as a full disk
// or a quota would. Restored when the guard goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// A published backup of a.txt, sub/b.txt and sub/c.txt, and an empty
// destination beside the repository.
struct BackupFixture {
    TempDir dir;
    fs::path repo = dir / "repo";
    fs::path dest = dir / "dest";
    std::string id;

    BackupFixture() {
        write_file(dir / "src/a.txt", "alpha");
        write_file(dir / "src/sub/b.txt", "bravo");
        write_file(dir / "src/sub/c.txt", "charlie");
        id = make_backup(dir / "src", repo)["id"];
        fs::create_directories(dest);
    }
    fs::path backup() const { return repo / id; }
    fs::path stored(const std::string &path) const { return backup() / "files" / path; }
    ordered_json manifest() const { return read_json(backup() / "manifest.json"); }
    void rewrite(const std::function<void(ordered_json &)> &change) const {
        ordered_json m = manifest();
        change(m);
        write_json(backup() / "manifest.json", m);
    }
    void set_path(std::size_t record, const std::string &path) const {
        rewrite([&](ordered_json &m) { m["files"][record]["path"] = path; });
    }
};

inline std::string failure_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace kestrin::backup_center::test
