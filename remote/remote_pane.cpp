/*
 * Builds the frame as a one-column grid of three rows: the path bar, the action buttons and the
 * file tree. The constructor does all the work and leaves its widgets in the public pointers. The
 * pane is their Qt parent and deletes them, so code holding those pointers must not outlive it.
 */
#include "remote/remote_pane.h"

#include "app/app_styles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

namespace kestrin {

RemotePane::RemotePane(QWidget *parent) : QGroupBox(QStringLiteral("Web Server"), parent) {
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);

    // Made without a parent; addLayout below hands it to the grid, which then owns it.
    auto *path_bar = new QHBoxLayout;
    path_bar->setSpacing(3);
    path_entry = new QLineEdit(QStringLiteral("/"), this);
    path_entry->setAccessibleName(QStringLiteral("Remote folder"));
    // Stretch 1 gives the path field all the spare width, so the buttons keep their natural size.
    path_bar->addWidget(path_entry, 1);
    path_bar->addSpacing(3);
    back_button = new QPushButton(QStringLiteral("Back"), this);
    set_button_role(back_button, "Nav");
    go_button = new QPushButton(QStringLiteral("Go"), this);
    refresh_button = new QPushButton(QStringLiteral("Refresh"), this);
    set_button_role(refresh_button, "Nav");
    for (auto *b : {back_button, go_button, refresh_button})
        path_bar->addWidget(b);
    grid->addLayout(path_bar, 0, 0);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(3);
    download_button = new QPushButton(QString::fromUtf8("\u2190 Download Selected"), this);
    set_button_role(download_button, "Green");
    server_size_button = new QPushButton(QStringLiteral("Server Size"), this);
    set_button_role(server_size_button, "Primary");
    new_folder_button = new QPushButton(QStringLiteral("New Folder"), this);
    set_button_role(new_folder_button, "Folder");
    delete_button = new QPushButton(QStringLiteral("Delete"), this);
    set_button_role(delete_button, "Tomato");
    for (auto *b : {download_button, server_size_button, new_folder_button, delete_button})
        actions->addWidget(b);
    // The trailing stretch takes up the spare width and keeps the buttons at the left.
    actions->addStretch(1);
    grid->addLayout(actions, 1, 0);

    model = new ListingModel(this);
    remote_tree = make_listing_tree(this, model, QStringLiteral("Remote files"));
    grid->addWidget(remote_tree, 2, 0);
    // Only the tree's row stretches, so extra height goes to the listing and not to the bars.
    grid->setRowStretch(2, 1);
}

}  // namespace kestrin
