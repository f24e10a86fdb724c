#include "core/ui/desktop_open.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QMimeType>
#include <QUrl>
#include <array>

namespace kestrin {

bool DesktopUrlOpener::open_url(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}

namespace {

// The types a desktop starts instead of showing, with those that inherit them.
constexpr std::array PROGRAM_TYPES = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-shortcut",
    "application/x-msi",
    "application/x-bat",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-apple-diskimage",
    "application/vnd.flatpak.ref",
    "application/vnd.snap",
};

bool is_program_type(const QMimeType &type) {
    if (!type.isValid())
        return false;
    // The database files JavaScript under the executables (through
    // ECMAScript), but a desktop shows a site's .js in a browser or an
    // editor; it is the site's own text, as its .php and .css are.
    if (type.inherits(QStringLiteral("application/ecmascript")))
        return false;
    for (const char *name : PROGRAM_TYPES)
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}

}  // namespace

bool runs_as_program(const QString &file_name) {
    const QMimeDatabase db;
    for (const QMimeType &type : db.mimeTypesForFileName(file_name))
        if (is_program_type(type))
            return true;
    return false;
}

bool file_runs_as_program(const QString &path) {
    const QMimeDatabase db;
    // A program named like a text file is still a program.
    return runs_as_program(path) || is_program_type(db.mimeTypeForFile(path, QMimeDatabase::MatchContent)) ||
           is_program_type(db.mimeTypeForFile(path, QMimeDatabase::MatchDefault));
}

}  // namespace kestrin
