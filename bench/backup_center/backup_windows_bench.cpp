// Driver of run-backup-windows: the Backup Center's two windows with large
// inputs, beside a bare QTreeView on a flat model filled with the same rows
// (and, for the history, beside the engine's own listing), offscreen.
//   backup_windows_bench history REPOSITORY RUNS   (REPOSITORY already filled)
//   backup_windows_bench generate REPOSITORY BACKUPS FILES_EACH
//   backup_windows_bench dialog ROWS RUNS
#include "backup_center/backup_center.h"
#include "backup_center/ui/backup_center_window.h"
#include "backup_center/ui/restore_compare_dialog.h"
#include "core/json_file.h"
#include "../local/silent_prompts.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace backup_center = kestrin::backup_center;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Times the restore comparison dialog against a bare tree view, and the history window against the
// engine's own listing, then prints the fastest time of each measurement and the ratios between
// them. Dialog rows are built in memory from a fixed seed, so both sides show the same data; the
// history mode reads a repository that must be filled beforehand, which the generate mode can do.
// Each timed span includes an explicit repaint and a turn of the event loop, so that painting
// counts. A wrong row count is reported on stderr without stopping the run.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The peer: a flat table of ready-made texts, as plain as a model gets.
class BareModel final : public QAbstractTableModel {
public:
    // Open to direct writes, which send no signal; whoever edits a cell here must call
    // column_changed afterwards or an attached view is not told to redraw it.
    std::vector<std::array<QString, 4>> rows;
    QStringList headings;

    int rowCount(const QModelIndex &parent = {}) const override {
        // A valid parent means the view is asking for the children of a row; answering 0 keeps the
        // table flat.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &index, int role) const override {
        // Roles other than display get an empty QVariant, so the view uses its defaults for font,
        // colour and alignment. The lookup below is unchecked and relies on an index within the
        // current rows.
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return rows[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // value() gives an empty string for a section without a heading, where plain indexing
        // would run out of range.
        return headings.value(section);
    }
    void fill(std::vector<std::array<QString, 4>> new_rows) {
        // The swap must stay between the begin and end calls, because a reset tells attached views
        // to drop the indexes they hold into the old rows.
        beginResetModel();
        rows = std::move(new_rows);
        endResetModel();
    }
    void column_changed(int column) {
        // One signal spans the whole column, so a flip of many rows costs the view a single
        // notification.
        Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column));
    }
};

QTreeView *bare_view(BareModel *model, QAbstractItemView::SelectionMode mode) {
    auto *view = new QTreeView;
    // setModel does not take ownership; the caller has to delete both the view and the model.
    view->setModel(model);
    view->setRootIsDecorated(false);
    // Lets the view apply one row's height to all of them instead of measuring each, which holds
    // here because the rows are all plain text in one font.
    view->setUniformRowHeights(true);
    view->setSelectionMode(mode);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->resize(850, 540);
    return view;
}

std::vector<ordered_json> comparison_rows(int count) {
    std::mt19937 random(20250314);
    static const char *const statuses[] = {"New", "Identical", "Changed"};
    std::vector<ordered_json> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Two draws are used per row, size first and status second, so adding or reordering draws
        // changes the data set. Row 31 gets the path site3/part1/file31.html, from 31 % 7 and 31 /
        // 30.
        const std::uint64_t size = random() % 5000000;
        rows.push_back({{"path", "site" + std::to_string(i % 7) + "/part" + std::to_string(i / 30) +
                                     "/file" + std::to_string(i) + ".html"},
                        {"status", statuses[random() % 3]},
                        {"backup_size", size},
                        {"existing_size", nullptr}});
    }
    return rows;
}

struct Best {
    // Starts far above any real timing so that the first add() replaces it; with zero runs it
    // would be printed as it stands.
    double value = 1e300;
    void add(double v) { value = std::min(value, v); }
};

int bench_dialog(int count, int runs) {
    const std::vector<ordered_json> rows = comparison_rows(count);
    kestrin::bench::SilentPrompts prompts;
    QWidget parent;
    // Shown before any clock starts, which keeps the parent's own first display out of the
    // measured times.
    parent.show();
    Best ours_open, bare_open, ours_toggle, bare_toggle;
    for (int run = 0; run < runs; ++run) {
        {
            const auto start = Clock::now();
            auto *dialog = new kestrin::RestoreCompareDialog(&parent, prompts, "/repo", "id", "/dest", rows,
                                                             [](const std::vector<std::string> &) {});
            dialog->show();
            QCoreApplication::processEvents();
            dialog->repaint();
            ours_open.add(ms_since(start));

            dialog->tree()->selectAll();
            QCoreApplication::processEvents();
            // Flipping every row turns the chosen into the unchosen: with 10 rows and 7 chosen, 3
            // must remain. The check below relies on selectAll having highlighted all the rows.
            const int chosen_before = dialog->chosen_count();
            const auto flip = Clock::now();
            dialog->toggle();
            dialog->repaint();
            QCoreApplication::processEvents();
            ours_toggle.add(ms_since(flip));
            if (dialog->chosen_count() != count - chosen_before)
                std::fprintf(stderr, "toggle left %d chosen of %d\n", dialog->chosen_count(), count);
            // The dialog is never closed here, so it is deleted by hand; otherwise one would pile
            // up under the parent with each run.
            delete dialog;
        }
        {
            const auto start = Clock::now();
            // The clock is already running, so turning the JSON rows into texts counts towards the
            // bare view's opening time too.
            auto *model = new BareModel;
            model->headings = {"Restore?", "Comparison", "File", "Backup bytes"};
            std::vector<std::array<QString, 4>> texts;
            texts.reserve(rows.size());
            for (const ordered_json &row : rows) {
                const std::string &status = row["status"].get_ref<const std::string &>();
                texts.push_back({status == "Identical" ? QStringLiteral("No") : QStringLiteral("Yes"),
                                 QString::fromStdString(status),
                                 QString::fromStdString(row["path"].get<std::string>()),
                                 QString::number(row["backup_size"].get<std::uint64_t>())});
            }
            model->fill(std::move(texts));
            QTreeView *view = bare_view(model, QAbstractItemView::ExtendedSelection);
            view->show();
            QCoreApplication::processEvents();
            view->repaint();
            bare_open.add(ms_since(start));

            view->selectAll();
            QCoreApplication::processEvents();
            const auto flip = Clock::now();
            // The same work done plainly: flip every highlighted row's text,
            // one change for the column, no highlight left.
            for (const QItemSelectionRange &range : view->selectionModel()->selection())
                for (int r = range.top(); r <= range.bottom(); ++r) {
                    QString &cell = model->rows[static_cast<std::size_t>(r)][0];
                    cell = cell == QLatin1String("Yes") ? QStringLiteral("No") : QStringLiteral("Yes");
                }
            model->column_changed(0);
            view->clearSelection();
            view->repaint();
            QCoreApplication::processEvents();
            bare_toggle.add(ms_since(flip));
            // The view goes first, as it still refers to the model.
            delete view;
            delete model;
        }
    }
    std::printf("%d comparison rows, best of %d runs\n", count, runs);
    std::printf("  %-52s %9.1f ms\n", "RestoreCompareDialog: open, shown and painted", ours_open.value);
    std::printf("  %-52s %9.1f ms\n", "bare QTreeView + flat model: filled, shown, painted", bare_open.value);
    // Each side's best is taken separately, so the two figures may come from different runs.
    std::printf("  %-52s %9.2f   (target <= 2)\n", "ratio", ours_open.value / bare_open.value);
    std::printf("  %-52s %9.1f ms\n", "RestoreCompareDialog: toggle of all rows highlighted", ours_toggle.value);
    std::printf("  %-52s %9.1f ms\n", "bare QTreeView: flip column, clear highlight, paint", bare_toggle.value);
    std::printf("  %-52s %9.2f   (target <= 2)\n", "ratio", ours_toggle.value / bare_toggle.value);
    return 0;
}

int generate(const fs::path &repository, int backups, int files_each) {
    // Manifests of the engine's own form, written directly: a thousand real
    // backups would only add copying time that the listing never sees.
    std::mt19937 random(7);
    for (int b = 0; b < backups; ++b) {
        char id[32];
        // For b = 42 the id starts with 20250101T000042Z_ and ends in eight hex digits. The
        // counter alone keeps ids distinct, even if a random part repeats.
        std::snprintf(id, sizeof id, "20250101T%06dZ_%08x", b, static_cast<unsigned>(random()));
        // Made an array explicitly, so that zero files are written as [] and not as null.
        ordered_json files = ordered_json::array();
        for (int f = 0; f < files_each; ++f)
            files.push_back({{"path", "site/part" + std::to_string(f / 30) + "/file" + std::to_string(f) + ".html"},
                             {"size", random() % 2000000},
                             {"sha256", std::string(64, 'a')}});
        ordered_json manifest = {{"version", 1}, {"id", id}, {"source", "/home/site/public_html"},
                                 {"created_utc", "2025-01-01T00:00:00.123456+00:00"}, {"files", files}};
        // The folder stays empty although the manifest names files, so these backups serve for
        // listing only; a restore of their files would fail verification.
        fs::create_directories(repository / id / "files");
        std::ofstream(repository / id / "manifest.json", std::ios::binary) << kestrin::json_file_text(manifest);
    }
    return 0;
}

int bench_history(const fs::path &repository, int runs) {
    kestrin::bench::SilentPrompts prompts;
    Best engine, refresh, open;
    std::size_t listed = 0;
    for (int run = 0; run < runs; ++run) {
        {
            const auto start = Clock::now();
            // The count is kept as the reference for the window's own history further down.
            listed = backup_center::list_backups(repository).size();
            engine.add(ms_since(start));
        }
        {
            const auto start = Clock::now();
            auto *window = new kestrin::BackupCenterWindow(nullptr, prompts, nullptr);
            window->repo_entry()->setText(QString::fromStdString(repository.string()));
            window->show();
            QCoreApplication::processEvents();
            // A second clock inside the first: refresh covers only the relisting and painting,
            // while open also takes in building and first showing the window.
            const auto relist = Clock::now();
            window->refresh();
            window->repaint();
            QCoreApplication::processEvents();
            refresh.add(ms_since(relist));
            open.add(ms_since(start));
            if (window->history_ids().size() != listed)
                std::fprintf(stderr, "history shows %zu of %zu\n", window->history_ids().size(), listed);
            delete window;
        }
    }
    std::printf("history of %zu backups, best of %d runs\n", listed, runs);
    std::printf("  %-52s %9.1f ms\n", "list_backups (engine alone)", engine.value);
    std::printf("  %-52s %9.1f ms\n", "Refresh History: listed, rows filled, painted", refresh.value);
    std::printf("  %-52s %9.2f   (target <= 2)\n", "ratio", refresh.value / engine.value);
    std::printf("  %-52s %9.1f ms   (includes the default repository's listing)\n",
                "window opened, relisted and painted", open.value);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Must be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dialog" && argc == 4)
        return bench_dialog(std::stoi(argv[2]), std::stoi(argv[3]));
    if (mode == "generate" && argc == 5)
        return generate(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    if (mode == "history" && argc == 4)
        return bench_history(argv[2], std::stoi(argv[3]));
    std::fprintf(stderr, "usage: %s dialog ROWS RUNS | generate REPOSITORY BACKUPS FILES_EACH | "
                         "history REPOSITORY RUNS\n", argv[0]);
    return 2;
}
