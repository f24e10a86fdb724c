#pragma once
// The fourteen 36 by 36 icons, drawn once at start-up and shared by every row.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <map>
#include <string>
#include <string_view>

namespace kestrin {

QImage _make_doc_icon(int size, const QColor &color);
QImage _make_folder_icon(int size, const QColor &color);

class FileIcons {
public:
    // Draws the set (`_build_icons`).
    FileIcons();
    // The shared image for a row: "Folder" kind or ".." gives the folder icon.
    const QPixmap &_icon_for(std::string_view name, std::string_view kind) const;
    const QPixmap &icon(const std::string &category) const;
    std::size_t size() const { return icons_.size(); }

private:
    std::map<std::string, QPixmap> icons_;
};

}  // namespace kestrin
