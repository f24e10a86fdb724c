#pragma once
// Opening a file with the desktop's default application goes through
// UrlOpener, as every box goes through Prompts, so tests put a stand-in in
// its place and no program is started.
#include <QString>
#include <string>

class QUrl;

namespace kestrin {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop found no application for it.
    virtual bool open_url(const QUrl &url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open_url(const QUrl &url) override;
};

// Whether a desktop would run the file rather than show it: executables,
// scripts, .desktop entries, installers. By the file name alone, and, with
// `path` naming an existing file, by its content as well, each read by
// QMimeDatabase; a file is a program when either says so.
bool runs_as_program(const QString &file_name);
// Such a file is not opened from a server.
inline const std::string PROGRAM_REFUSED =
    "Kestrin does not open programs or scripts from a server. Download it and check it first.";
bool file_runs_as_program(const QString &path);

}  // namespace kestrin
