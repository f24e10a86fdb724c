#pragma once
// What the main window's parts share: the same value is handed to each of
// them. The main window owns the boxes and icons that it refers to; the
// state that workers read or write is held by shared_ptr, so a worker that
// outlives its window never touches freed memory.
#include "core/guarded.h"
#include "remote/ftp_session.h"
#include "remote/transfer_login.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace kestrin {

class FileIcons;
class Prompts;
class UrlOpener;

struct SharedState {
    Prompts &prompts;
    // Opens a file with the desktop's default application.
    UrlOpener &opener;
    const FileIcons &icons;
    QWidget *window;  // the main window: parent of the boxes
    // Any thread: one line at the end of the activity log.
    std::function<void(const std::string &)> log;
    // The one connection, leased by workers.
    std::shared_ptr<remote::FtpSession> ftp;
    // Its login, for the connections the transfers open beside it; set by a
    // successful connect, cleared by Disconnect and a new Connect.
    std::shared_ptr<remote::TransferLogins> transfer_logins;
    std::shared_ptr<Guarded<std::string>> current_remote;               // "/" at first
    std::shared_ptr<Guarded<std::vector<std::string>>> remote_history;  // the remote back history
    std::shared_ptr<Guarded<std::string>> current_local;                // home at first
};

}  // namespace kestrin
