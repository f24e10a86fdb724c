#pragma once
// What the walk tests share: a transfer control whose updates, log lines
// and pause waits are recorded on the test's own thread, hooks that press
// the buttons at chosen moments, and trees compared byte for byte.
#include "fixtures/temp_dir.h"
#include "transfers/download_walk.h"
#include "transfers/local_files.h"
#include "transfers/transfer_control.h"
#include "transfers/local_size.h"
#include "transfers/upload_walk.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::test {

struct WalkRecorder {
    std::shared_ptr<TransferState> state = std::make_shared<TransferState>();
    std::vector<TransferUiUpdate> updates;
    std::vector<std::string> log;
    int pause_waits = 0;
    std::function<void(const TransferUiUpdate &)> on_update = [](const TransferUiUpdate &) {};
    std::function<void()> on_pause_wait = [] {};
    std::function<void(const std::string &)> on_log = [](const std::string &) {};
    std::shared_ptr<PartialFiles> partial_files = std::make_shared<PartialFiles>();
    TransferControl control{state,
                            [this](TransferUiUpdate u) {
                                updates.push_back(u);
                                on_update(u);
                            },
                            [this] {
                                ++pause_waits;
                                on_pause_wait();
                            }};

    DownloadContext walk(remote::FtpConnection &ftp) {
        return DownloadContext{{ftp, control, [this](const std::string &line) {
                                    log.push_back(line);
                                    on_log(line);
                                }},
                               partial_files};
    }
    // Presses `press` once, at the first block's update.
    void at_first_block(std::function<void()> press) {
        on_update = [this, press, done = false](const TransferUiUpdate &u) mutable {
            if (!done && u.status == std::string("Transfer in progress")) {
                done = true;
                press();
            }
        };
    }
    const TransferUiUpdate &last() const { return updates.back(); }
    bool logged(const std::string &line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// Every entry below `root` (links not followed): "dir/" for folders, the
// content for files (its size and a digest when long), "-> target" for links.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path &root) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
        {
            const std::string content = read_file(it->path());
            out[rel] = content.size() <= 64 ? content
                                            : std::to_string(content.size()) + " bytes, hash " +
                                                  std::to_string(std::hash<std::string>{}(content));
        }
    }
    return out;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Temporary download files left in a folder.
inline std::vector<std::string> partial_files_in(const std::filesystem::path &folder) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind(".kestrin-part-", 0) == 0)
            found.push_back(e.path().string());
    return found;
}

}  // namespace kestrin::test
