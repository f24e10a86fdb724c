// The transfer state and its checks, the rate line, the local-name rule and
// the local sizes: no server, no widgets.
#include "core/file_types.h"
#include "fixtures/temp_dir.h"
#include "transfers/local_names.h"
#include "transfers/local_size.h"
#include "transfers/transfer_control.h"
#include "transfers/transfer_rate.h"

#include <atomic>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using ::testing::ElementsAre;

// Drives a TransferControl with its updates collected in a vector and its pause wait replaced by a
// counter and a hook, so a test can end a hold from inside the wait without sleeping. The control
// and the request functions work on one shared state, which is how a press reaches the worker's
// next check. The callbacks capture this and use the other members, so control is declared last
// and a Recorded must stay where it was built. The remaining tests give made-up samples and names
// to the rate and name functions, and real files in a temporary folder to the size walk.
struct Recorded {
    std::shared_ptr<TransferState> state = std::make_shared<TransferState>();
    std::vector<TransferUiUpdate> updates;
    std::function<void()> on_pause_wait = [] {};
    int pause_waits = 0;
    TransferControl control{state, [this](TransferUiUpdate u) { updates.push_back(std::move(u)); },
                            [this] {
                                ++pause_waits;
                                on_pause_wait();
                            }};
};

TEST(TransferControl, StartClearsFlagsAndShowsItsStatus) {
    Recorded r;
    // Leftovers of an earlier transfer are planted first, so the checks below prove that starting
    // resets them.
    r.state->transfer_cancel_requested = true;
    r.state->transfer_paused = true;
    r.state->transfer_done_bytes = 7;
    // A negative total is stored as 0. Converted straight to an unsigned count, -5 would become a
    // huge total.
    r.control._start_transfer_progress(-5, "Preparing upload...");
    EXPECT_FALSE(r.state->transfer_cancel_requested);
    EXPECT_FALSE(r.state->transfer_paused);
    EXPECT_EQ(r.state->transfer_total_bytes, 0u);
    EXPECT_EQ(r.state->transfer_done_bytes, 0u);
    EXPECT_TRUE(r.state->transfer_running);
    ASSERT_EQ(r.updates.size(), 1u);
    EXPECT_EQ(r.updates[0], (TransferUiUpdate{"Preparing upload...", "", 0.0}));
    r.control.finish("Upload complete", "All selected items uploaded.", 100.0);
    EXPECT_FALSE(r.state->transfer_running);
}

TEST(TransferControl, CountsBeyondFourGibibytesWithOneUpdatePerBlock) {
    Recorded r;
    // The 64-bit constant keeps the products whole: 6 GiB is 6442450944, above the 4294967296 at
    // which a 32-bit count wraps.
    const std::uint64_t gib = 1ull << 30;
    r.control._start_transfer_progress(static_cast<std::int64_t>(6 * gib), "Preparing download...");
    r.control._add_progress_bytes("big.iso", 5 * gib);
    r.control._add_progress_bytes("big.iso", 2 * gib);  // more than expected
    // One update comes from the start and one from each block, so indexes 1 and 2 below are the
    // two blocks.
    ASSERT_EQ(r.updates.size(), 3u);
    EXPECT_EQ(r.updates[1].status, "Transfer in progress");
    EXPECT_EQ(r.updates[1].detail, "big.iso \u2014 " + _fmt_size(5 * gib) + " of " + _fmt_size(6 * gib));
    EXPECT_NEAR(*r.updates[1].percent, 500.0 / 6.0, 1e-9);
    EXPECT_EQ(r.state->transfer_done_bytes, 7 * gib);
    // 7 of 6 GiB is about 116.7 percent. The control passes that on unclamped.
    EXPECT_GT(*r.updates[2].percent, 100.0);  // the bar holds it at 100
}

TEST(TransferControl, ATotalOfZeroKeepsZeroPercent) {
    Recorded r;
    r.control._start_transfer_progress(0, "Preparing upload...");
    r.control._add_progress_bytes("a.txt", 10);
    // The bytes are still counted and shown, but with a total of 0 there is nothing to divide by,
    // so the percentage stays at 0.
    EXPECT_EQ(r.updates.back().percent, 0.0);
    EXPECT_EQ(r.updates.back().detail, "a.txt \u2014 10 B of 0 B");
}

TEST(TransferControl, CancelFailsTheNextCheck) {
    Recorded r;
    r.control._start_transfer_progress(10, "x");
    EXPECT_EQ(request_cancel(*r.state), "Cancelling transfer...");
    try {
        // The control check runs before the bytes are added, so the exception leaves both the
        // count and the list of updates as the start left them.
        r.control._add_progress_bytes("a", 1);
        FAIL() << "no cancel";
    } catch (const TransferCancelled &e) {
        EXPECT_STREQ(e.what(), "Transfer cancelled.");
    }
    EXPECT_EQ(r.state->transfer_done_bytes, 0u);  // the block was not counted
    EXPECT_EQ(r.updates.size(), 1u);
}

TEST(TransferControl, PauseHoldsUntilResume) {
    Recorded r;
    r.control._start_transfer_progress(10, "x");
    EXPECT_EQ(request_pause(*r.state), "Transfer paused");
    // The hold is seen from inside: the third wait lifts it.
    r.on_pause_wait = [&] {
        // The counter goes up before the hook runs, so 3 means the third wait. After the resume
        // the same call goes on to count its 4 bytes.
        if (r.pause_waits == 3) {
            EXPECT_EQ(request_resume(*r.state), "Transfer resumed");
        }
    };
    r.control._add_progress_bytes("a", 4);
    EXPECT_EQ(r.pause_waits, 3);
    EXPECT_EQ(r.state->transfer_done_bytes, 4u);
}

TEST(TransferControl, CancelReleasesAHeldWorkerWithTheCancelError) {
    Recorded r;
    r.control._start_transfer_progress(10, "x");
    request_pause(*r.state);
    // What the held worker sees once Cancel has run: never the pause lifted
    // without the cancel, so it stops instead of sending one more block.
    bool saw_pause_lifted_without_cancel = false;
    r.on_pause_wait = [&] {
        // Cancelling from within the wait puts the request at the point where the worker is held,
        // and the flags read next are what its loop sees when the wait returns.
        request_cancel(*r.state);
        // Both flags off is the one combination that would let the hold end without an exception.
        saw_pause_lifted_without_cancel = !r.state->transfer_paused && !r.state->transfer_cancel_requested;
    };
    EXPECT_THROW(r.control._check_transfer_controls(), TransferCancelled);
    EXPECT_EQ(r.pause_waits, 1);
    EXPECT_FALSE(saw_pause_lifted_without_cancel);
}

TEST(TransferControl, CancelOrderHoldsUnderARacingWorker) {
    // A real thread held in the default 0.15 s loop, released by Cancel.
    auto state = std::make_shared<TransferState>();
    // No update callback is given here, so the start must cope with an empty one.
    TransferControl control(state, {});
    control._start_transfer_progress(1, "x");
    request_pause(*state);
    // 0 means the worker has not finished, 1 that the check returned normally, 2 that it threw.
    // The exception is caught inside the thread because one that escaped would end the process.
    std::atomic<int> outcome{0};
    std::thread worker([&] {
        try {
            control._check_transfer_controls();
            outcome = 1;
        } catch (const TransferCancelled &) {
            outcome = 2;
        }
    });
    // The cancel may come before the worker's first look at the flags or while it is held. Either
    // order has to end in 2.
    request_cancel(*state);
    worker.join();
    EXPECT_EQ(outcome, 2);
}

TEST(TransferControl, APressWithNoTransferRunningNeverReachesTheNext) {
    Recorded r;
    // Both flags are set while idle and the start must drop them. A surviving cancel would throw
    // below, and a surviving pause would never end, since the default hook lifts nothing.
    request_cancel(*r.state);
    request_pause(*r.state);
    r.control._start_transfer_progress(3, "Preparing upload...");
    EXPECT_NO_THROW(r.control._add_progress_bytes("a", 3));
    EXPECT_EQ(r.pause_waits, 0);
}

// ---- Rate line -------------------------------------------------------------

TEST(TransferRate, SlidingWindowGivesRateAndTimeLeft) {
    RateWindow w(std::chrono::seconds(5));
    // The times are computed instead of read from the clock, so the test needs no sleeping and
    // gives the same rates on each run.
    const auto t0 = RateWindow::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_FALSE(w.rate());
    w.add(t0, 0);
    // One sample spans no time, so there is still no rate.
    EXPECT_FALSE(w.rate());
    for (int i = 1; i <= 10; ++i)
        w.add(t0 + std::chrono::seconds(i), static_cast<std::uint64_t>(i) * 1000);
    // The last five seconds run from 5000 to 10000 bytes, which is 1000 per second.
    EXPECT_NEAR(*w.rate(), 1000.0, 1e-6);
    // A stall: the rate falls within the window instead of freezing.
    for (int i = 11; i <= 16; ++i)
        w.add(t0 + std::chrono::seconds(i), 10000);
    // The samples from 11 to 16 s fill the whole window with the same count, so the growth before
    // them no longer matters.
    EXPECT_NEAR(*w.rate(), 0.0, 1e-6);
    w.reset();
    EXPECT_FALSE(w.rate());
}

TEST(TransferRate, Texts) {
    // The parts are whole numbers: 44.2 loses its fraction, and 7500 s is 2 h (7200 s) plus 300 s,
    // or 5 min.
    EXPECT_EQ(time_left_text(44.2), "about 44 s");
    EXPECT_EQ(time_left_text(80), "about 1 min 20 s");
    EXPECT_EQ(time_left_text(7500), "about 2 h 5 min");
    const double mb = 4.2 * 1024 * 1024;
    EXPECT_EQ(rate_text(mb, 0, static_cast<std::uint64_t>(mb * 80)), "4.2 MB/s, about 1 min 20 s left");
    EXPECT_EQ(rate_text(1024, 5, 0), "1.0 KB/s");      // total unknown
    EXPECT_EQ(rate_text(1024, 9, 9), "1.0 KB/s");      // total reached
    EXPECT_EQ(rate_text(0, 1, 9), "0 B/s");            // stalled
    // The time left only between one second and 99 hours.
    const struct {
        double rate;
        std::uint64_t done, total;
        std::string text;
    } cases[] = {
        {1000, 0, 400, "1000 B/s"},  // 0.4 s
        {1000, 0, 999, "1000 B/s"},  // 0.999 s
        {1000, 0, 1000, "1000 B/s, about 1 s left"},
        {1, 0, 99 * 3600, "1 B/s, about 99 h 0 min left"},
        {1, 0, 99 * 3600 + 1, "1 B/s"},
        {1, 0, 5368709120, "1 B/s"},  // 5 GiB at 1 B/s
    };
    // Both limits are inclusive: 1000 bytes at 1000 B/s is exactly 1 s, and 356400 bytes at 1 B/s
    // is exactly 99 h. One byte less or more, respectively, drops the time.
    for (const auto &c : cases)
        EXPECT_EQ(rate_text(c.rate, c.done, c.total), c.text) << c.total;
}

// ---- Local names -------------------------------------------------------------

TEST(LocalNames, HostileNamesNeverLeaveTheReceivingFolder) {
    const fs::path folder = "/home/u/site";
    struct Case {
        std::string remote;
        std::optional<std::string> local;
    };
    // Slash and backslash both separate, trailing separators are ignored and the last part is
    // kept, so "a/../../x" gives "x". What is left is refused if it is empty, "." or "..", as is a
    // name with a NUL byte. Those names are built with an explicit length because a plain literal
    // would stop at the NUL.
    const Case cases[] = {
        {"index.html", "index.html"},
        {"../x", "x"},
        {"a/../../x", "x"},
        {"..\\x", "x"},
        {"/etc/x", "x"},
        {"C:\\x", "x"},
        {"sub/", "sub"},
        {"sub//", "sub"},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"a/..", std::nullopt},
        {"a\\.", std::nullopt},
        {"..\\", std::nullopt},
        {std::string("evil\0/../../etc/passwd", 22), std::nullopt},
        {std::string("x\0y", 3), std::nullopt},
        {".htaccess", ".htaccess"},
        {"caf\u00e9 menu.txt", "caf\u00e9 menu.txt"},
    };
    // The local folder as typed may end in a separator; the files still land in it.
    for (const fs::path &receiving : {folder, fs::path("/home/u/site/"), fs::path("/home/u/site//")}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(receiving.string() + " <- " + c.remote);
            EXPECT_EQ(local_name_of(c.remote), c.local);
            const auto path = local_path_in(receiving, c.remote);
            ASSERT_EQ(path.has_value(), c.local.has_value());
            if (path) {
                // Comparing the exact parent catches a name that climbs out of the folder as well
                // as one that lands a level deeper.
                EXPECT_EQ(path->parent_path(), folder);
                EXPECT_EQ(path->filename(), *c.local);
            }
        }
    }
}

TEST(LocalNames, NamesNotValidUtf8AreRefusedWithTheBytesEscaped) {
    EXPECT_EQ(escaped_name("caf\xe9.txt"), "caf\\xE9.txt");
    EXPECT_EQ(escaped_name("ok \u00e9"), "ok \u00e9");
    EXPECT_NO_THROW(require_utf8_local_name("/tmp/caf\u00e9"));
    try {
        // A lone E9 byte opens a three-byte UTF-8 sequence, and the dot after it cannot continue
        // one. The message has to show the escaped name, the folder and the reason.
        require_utf8_local_name("/tmp/site/caf\xe9.txt");
        FAIL();
    } catch (const std::exception &e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("caf\\xE9.txt"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("/tmp/site"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("not valid UTF-8"));
    }
}

// ---- Local sizes ---------------------------------------------------------------

TEST(LocalSize, FollowsTheLinkRules) {
    test::TempDir tmp;
    test::write_file(tmp / "site/a.txt", std::string(100, 'a'));
    test::write_file(tmp / "site/sub/b.txt", std::string(20, 'b'));
    fs::create_directories(tmp / "site/empty");
    test::write_file(tmp / "outside/big.bin", std::string(5000, 'x'));
    test::write_file(tmp / "outside/t.txt", std::string(7, 't'));
    fs::create_directory_symlink(tmp / "outside", tmp / "site/folder-link");  // not entered
    fs::create_symlink(tmp / "outside/t.txt", tmp / "site/file-link");       // the target's size
    fs::create_symlink(tmp / "gone", tmp / "site/broken-link");              // 0
    // Opening a pipe for reading normally blocks until a writer appears, so a walk that opened it
    // would hang here.
    ASSERT_EQ(::mkfifo((tmp / "site/pipe").c_str(), 0600), 0);               // its size, 0, never opened
    // 100 + 20 + 7: the two files and the target of file-link. Entering folder-link would add 5007
    // more.
    EXPECT_EQ(_local_total_size(tmp / "site"), 127u);
    EXPECT_EQ(_local_total_size(tmp / "site/a.txt"), 100u);
    EXPECT_EQ(_local_total_size(tmp / "site/file-link"), 7u);
    EXPECT_EQ(_local_total_size(tmp / "site/folder-link"), 5007u);  // a selected link is walked
    EXPECT_EQ(_local_total_size(tmp / "site/pipe"), 0u);
    // A path that does not exist counts as 0 instead of throwing.
    EXPECT_EQ(_local_total_size(tmp / "missing"), 0u);
    EXPECT_EQ(_local_total_size(tmp / "site/empty"), 0u);
}

}  // namespace
}  // namespace kestrin
