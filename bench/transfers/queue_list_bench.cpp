// The transfer queue's list in the progress frame with 100 000 rows, fed as
// the queue's engine feeds it: what the rows add to the resident size, and
// what the UI thread spends on the insert, on a batch of state changes spread
// over the whole queue (alone, and with its repaint), and on clearing every
// other row.
// Usage: queue_list_bench [ROWS]   (run under QT_QPA_PLATFORM=offscreen)
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfer_queue_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

// The resident size now, in MiB.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

double elapsed_ms(const QElapsedTimer &t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    TransferProgressFrame frame;
    frame.resize(1100, 320);
    frame.show();
    QApplication::processEvents();

    // 20 folders of files, as a walk of a site's tree makes them.
    std::vector<SharedPath> local, remote;
    for (int f = 0; f < 20; ++f) {
        local.push_back(
            std::make_shared<const std::string>("/home/user/sites/example/folder-" + std::to_string(f)));
        remote.push_back(std::make_shared<const std::string>("/public_html/folder-" + std::to_string(f)));
    }
    const double before = resident_mib();
    std::vector<QueueRow> rows;
    rows.reserve(count);
    for (std::uint64_t id = 1; id <= count; ++id) {
        QueueRow row;
        row.id = id;
        row.name = "page-" + std::to_string(100000 + id) + ".html";
        row.local_folder = local[id % local.size()];
        row.remote_folder = remote[id % remote.size()];
        row.size = 4096;
        rows.push_back(std::move(row));
    }
    QElapsedTimer t;
    t.start();
    frame.queue_model->apply_changes(std::move(rows));
    QApplication::processEvents();
    frame.queue_view->repaint();
    const double insert_ms = elapsed_ms(t);
    const double after = resident_mib();

    // One batch as a tenth of a second of four connections might make it:
    // a few hundred files finished across the queue.
    std::vector<QueueRow> batch;
    for (std::uint64_t id = 1; id <= count; id += count / 400 + 1) {
        QueueRow row = frame.queue_model->row_at(static_cast<int>(id - 1));
        row.state = RowState::done;
        row.done = row.size;
        batch.push_back(std::move(row));
    }
    t.restart();
    frame.queue_model->apply_changes(std::move(batch));
    const double batch_model_ms = elapsed_ms(t);
    frame.queue_view->repaint();
    const double batch_ms = elapsed_ms(t);

    std::vector<std::uint64_t> every_other;
    for (std::uint64_t id = 1; id <= count; id += 2)
        every_other.push_back(id);
    t.restart();
    frame.queue_model->remove_rows(std::move(every_other));
    frame.queue_view->repaint();
    const double clear_ms = elapsed_ms(t);

    std::printf(
        "rows=%llu resident_added_mib=%.1f insert_ms=%.1f batch_model_ms=%.2f batch_ms=%.2f "
        "clear_half_ms=%.1f\n",
        static_cast<unsigned long long>(count), after - before, insert_ms, batch_model_ms, batch_ms,
        clear_ms);
    return 0;
}
