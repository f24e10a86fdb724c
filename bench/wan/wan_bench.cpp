// The engine's side of the delayed-link benchmark: each mode runs one piece of
// work against the server named on the command line and prints its seconds.
//   wan_bench HOST PORT USER PASSWORD MODE [COUNT]
// MODE: connect-list   connect, log in, show the first folder (PWD + listing)
//       folder-open    COUNT folder opens as the remote pane makes them (CWD
//                      and PWD, the listing) on one connection
//       store-small    COUNT stores of a 4 KiB file on one connection
//       retrieve-small COUNT retrievals of a 4 KiB file on one connection
//       store-small-safe COUNT uploads of a 4 KiB file as the transfer queue
//                      makes them: a temporary name, the rename and the time
//                      sent together, the folder listed once for all
//       upload-tree LOCAL_TREE REMOTE_FOLDER
//                      the upload walk of a folder tree into a remote folder
//       download-tree REMOTE_PARENT NAME LOCAL_FOLDER
//                      the download walk of a remote folder tree
//       queue-up LOCAL_TREE REMOTE_FOLDER CONNECTIONS
//       queue-down REMOTE_PARENT NAME LOCAL_FOLDER CONNECTIONS
//                      the same through the transfer queue on CONNECTIONS
//                      transfer connections, each logging in as the first
// For all but the first the connect is not timed. The password comes from the
// environment variable WAN_PASSWORD when PASSWORD is "-". With WAN_TRACE set,
// the engine's commands and replies go to stderr, each with the milliseconds
// since the start, which shows where the round trips go.
#include "remote/ftp_connect.h"
#include "remote/remote_listing.h"
#include "remote/remote_rows.h"
#include "bench/transfers/queue_press.h"
#include "transfers/download_walk.h"
#include "transfers/local_files.h"
#include "transfers/local_size.h"
#include "transfers/queue_tasks.h"
#include "transfers/upload_walk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace kestrin::remote;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const Clock::time_point process_start = Clock::now();

FtpOptions bench_options() {
    FtpOptions options;
    if (std::getenv("WAN_TRACE"))
        options.trace = [](const std::string &line) {
            std::fprintf(stderr, "%8.1f %s\n", since(process_start) * 1000, line.c_str());
        };
    return options;
}

std::shared_ptr<FtpConnection> open_session(const ConnectRequest &request) {
    auto session = FtpSession::create();
    return connect(*session, request, bench_options()).connection;
}

void show_folder(FtpConnection &ftp) {
    ftp.pwd();
    read_remote_rows(ftp);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: wan_bench HOST PORT USER PASSWORD MODE [COUNT]\n");
        return 2;
    }
    std::string password = argv[4];
    if (password == "-" && std::getenv("WAN_PASSWORD"))
        password = std::getenv("WAN_PASSWORD");
    const ConnectRequest request{argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], password, true};
    const std::string mode = argv[5];
    const int count = argc > 6 ? std::atoi(argv[6]) : 1;
    try {
        if (mode == "connect-list") {
            const auto start = Clock::now();
            auto ftp = open_session(request);
            show_folder(*ftp);
            std::printf("%.6f\n", since(start));
            quit_quietly(ftp);
            return 0;
        }
        if (mode == "queue-up" || mode == "queue-down") {
            const bool up = mode == "queue-up";
            if (argc < (up ? 9 : 10)) {
                std::fprintf(stderr, "wan_bench: %s needs its folders and connections\n", mode.c_str());
                return 2;
            }
            // The pane's login, as the queue's connections copy it; not timed.
            auto pane = open_session(request);
            const int connections = std::atoi(argv[up ? 8 : 9]);
            const auto result = kestrin::bench::run_queue_press(
                {request, {}, bench_options()}, connections, [&](kestrin::TransferQueue &queue) {
                    if (up)
                        queue.add_upload({argv[6]}, kestrin::UploadKind::upload, argv[7]);
                    else
                        queue.add_download({{argv[7], true}}, argv[6], argv[8]);
                });
            quit_quietly(pane);
            if (!result.complete) {
                std::fprintf(stderr, "wan_bench: the %s stopped\n", mode.c_str());
                return 1;
            }
            std::printf("%.6f\n", result.seconds);
            return 0;
        }
        auto ftp = open_session(request);
        if (mode == "upload-tree" || mode == "download-tree") {
            if (argc < (mode == "upload-tree" ? 8 : 9)) {
                std::fprintf(stderr, "wan_bench: %s needs its folders\n", mode.c_str());
                return 2;
            }
            auto state = std::make_shared<kestrin::TransferState>();
            kestrin::TransferControl control{state, {}};
            kestrin::DownloadContext walk{{*ftp, control, [](const std::string &) {}},
                                          std::make_shared<kestrin::PartialFiles>()};
            const auto start = Clock::now();
            bool done = false;
            if (mode == "upload-tree") {
                ftp->cwd(argv[7]);
                const std::filesystem::path tree = argv[6];
                done = kestrin::run_upload(walk, {tree}, kestrin::_local_total_size(tree),
                                           kestrin::UploadKind::upload, "/");
            } else {
                ftp->cwd(argv[6]);
                const std::string into = argv[8];
                done = kestrin::run_download(walk, {{argv[7], true}}, [&] { return into; }, "/");
            }
            if (!done) {
                std::fprintf(stderr, "wan_bench: the %s stopped\n", mode.c_str());
                return 1;
            }
            std::printf("%.6f\n", since(start));
            quit_quietly(ftp);
            return 0;
        }
        const std::string content(4096, 'w');
        if (mode == "store-small-safe") {
            // A transfer connection asks FEAT after its login; not timed.
            ftp->ask_features();
            char dir_template[] = "/tmp/kestrin-wan-safe.XXXXXX";
            const std::filesystem::path local = mkdtemp(dir_template);
            for (int i = 0; i < count; ++i) {
                std::ofstream out(local / ("safe" + std::to_string(i) + ".bin"), std::ios::binary);
                out << content;
            }
            std::string here = ftp->pwd();
            const auto targets = std::make_shared<kestrin::TargetFolders>();
            const auto root = std::make_shared<const std::filesystem::path>(local);
            const auto folder = std::make_shared<const std::string>(here);
            const auto start = Clock::now();
            for (int i = 0; i < count; ++i) {
                kestrin::QueueTaskContext task{
                    *ftp, here, [] {}, [](std::uint64_t) {}, [](const std::string &) {}, nullptr};
                kestrin::QueueFile file{kestrin::TransferDirection::upload, root, {}, false,
                                        "safe" + std::to_string(i) + ".bin", folder};
                file.targets = targets;
                kestrin::run_queue_file(task, file);
            }
            std::printf("%.6f\n", since(start));
            std::filesystem::remove_all(local);
            quit_quietly(ftp);
            return 0;
        }
        if (mode == "retrieve-small") {
            std::istringstream in(content);
            ftp->stor("small.bin", in);
        }
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (mode == "folder-open") {
                // As the remote pane opens a folder: the change, then its refresh.
                change_remote_folder(*ftp, i % 2 ? "/b" : "/a");
                show_folder(*ftp);
            } else if (mode == "store-small") {
                std::istringstream in(content);
                ftp->stor("small" + std::to_string(i) + ".bin", in);
            } else if (mode == "retrieve-small") {
                std::size_t got = 0;
                ftp->retr("small.bin", [&](std::string_view block) { got += block.size(); });
                if (got != content.size())
                    throw std::runtime_error("short retrieval");
            } else {
                std::fprintf(stderr, "wan_bench: unknown mode %s\n", mode.c_str());
                return 2;
            }
        }
        std::printf("%.6f\n", since(start));
        quit_quietly(ftp);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wan_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
