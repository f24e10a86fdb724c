#pragma once
// The "Web Server" frame: the remote path bar, the action bar and the tree.
// Layout only; the remote browsing on the FTP engine wires the buttons and
// fills the model.
#include "app/listing_model.h"

#include <QGroupBox>

class QLineEdit;
class QPushButton;
class QTreeView;

namespace kestrin {

class RemotePane final : public QGroupBox {
    Q_OBJECT
public:
    explicit RemotePane(QWidget *parent = nullptr);

    QLineEdit *path_entry = nullptr;  // `remote_path_var`, "/" at first
    QPushButton *back_button = nullptr;
    QPushButton *go_button = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *download_button = nullptr;
    QPushButton *server_size_button = nullptr;
    QPushButton *new_folder_button = nullptr;
    QPushButton *delete_button = nullptr;
    ListingModel *model = nullptr;
    QTreeView *remote_tree = nullptr;
};

}  // namespace kestrin
