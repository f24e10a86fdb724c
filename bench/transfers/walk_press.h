#pragma once
// A press as the walk of one connection runs it on the pane's connection
// (the path of every press before the queue, and of every press with one
// transfer connection), timed. Shared by the loopback benchmarks.
#include "remote/ftp_session.h"
#include "remote/remote_listing.h"
#include "transfers/download_walk.h"
#include "transfers/local_files.h"
#include "transfers/local_size.h"
#include "transfers/upload_walk.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrin::bench {

struct WalkPress {
    std::shared_ptr<remote::FtpSession> session = remote::FtpSession::create();
    std::shared_ptr<TransferState> state = std::make_shared<TransferState>();
    TransferControl control{state, {}};
    std::shared_ptr<PartialFiles> partial = std::make_shared<PartialFiles>();

    // The walks' stop lines go to stderr, so a stopped round says why.
    DownloadContext walk(remote::FtpConnection &ftp) {
        return {{ftp, control,
                 [](const std::string &line) {
                     if (line.find(" stopped: ") != std::string::npos)
                         std::fprintf(stderr, "  %s\n", line.c_str());
                 }},
                partial};
    }
    // The upload of `item` (a file or a tree) into the remote folder `target`.
    double up(const std::filesystem::path &item, const std::string &target) {
        return timed(target, [&](DownloadContext &w) {
            return run_upload(w, {item}, _local_total_size(item), UploadKind::upload, "/");
        });
    }
    // The download of `item` of `remote_parent` into `into`.
    double down(const std::string &remote_parent, const remote::RemoteItem &item,
                const std::filesystem::path &into) {
        return timed(remote_parent, [&](DownloadContext &w) {
            return run_download(
                w, {item}, [&] { return into.string(); }, "/");
        });
    }

private:
    template <typename Walk>
    double timed(const std::string &folder, const Walk &run) {
        auto lease = session->lease();
        lease->cwd(folder);
        DownloadContext w = walk(*lease);
        const auto start = std::chrono::steady_clock::now();
        if (!run(w))
            std::fprintf(stderr, "  (the walk stopped)\n");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lease->cwd("/");
        return seconds;
    }
};

}  // namespace kestrin::bench
