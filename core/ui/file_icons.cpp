/*
 * Paints the icon set from plain rectangles and hands it out by category. The two drawing
 * functions work on a transparent square through fill(), with measures derived from the side
 * length and held above a minimum. The FileIcons constructor stores the results as pixmaps by
 * category name, and lookups return references into that map.
 */
#include "core/ui/file_icons.h"

#include "core/file_types.h"

#include <algorithm>
#include <array>

namespace kestrin {
namespace {

// Covers columns x1..x2-1 and rows y1..y2-1, clipped to the image.
void fill(QImage &img, int x1, int y1, int x2, int y2, const QColor &color) {
    const QRgb rgb = color.rgba();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, img.width());
    y2 = std::min(y2, img.height());
    for (int y = y1; y < y2; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        // Clipping can leave x2 below x1 for a rectangle outside the image; the max makes that an
        // empty range, not a backward one.
        std::fill(line + x1, line + std::max(x1, x2), rgb);
    }
}

QImage blank(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

struct Category {
    const char *name;
    const char *color;
};

// The entry "file" must stay: icon() falls back to it for an unknown category, and at() throws
// without it.
constexpr std::array<Category, 13> DOCUMENT_COLOURS = {{
    {"file", "#7f8c8d"},
    {"html", "#f15a24"},
    {"css", "#168de2"},
    {"js", "#f1c40f"},
    {"php", "#8e44ad"},
    {"image", "#2ecc71"},
    {"pdf", "#e31b23"},
    {"text", "#3498db"},
    {"archive", "#6f42c1"},
    {"spreadsheet", "#1e8449"},
    {"word", "#2b579a"},
    {"powerpoint", "#d24726"},
    {"config", "#16a085"},
}};

constexpr int ICON_SIZE = 36;

}  // namespace

// Side 36 gives margin 3 and fold 9: the page covers 3 to 32 both ways, the white corner columns
// 24 to 32 and rows 3 to 11, and the text lines start at rows 16, 21 and 26. A line that would
// start too near the bottom margin is left out, so at side 16 there are none.
QImage _make_doc_icon(int s, const QColor &color) {
    QImage img = blank(s);
    const int margin = std::max(3, s / 12);
    const int fold = std::max(8, s / 4);
    fill(img, margin, margin, s - margin, s - margin, color);
    fill(img, s - margin - fold, margin, s - margin, margin + fold, QColor("#ffffff"));
    fill(img, s - margin - fold, margin + fold - 2, s - margin, margin + fold, QColor("#dfe6e9"));
    for (int i = 0; i < 3; ++i) {
        const int y = margin + fold + 4 + 5 * i;
        if (y < s - margin - 4)
            fill(img, margin + 6, y, s - margin - 6, y + 2, QColor("#ffffff"));
    }
    return img;
}

QImage _make_folder_icon(int s, const QColor &color) {
    QImage img = blank(s);
    const int m = std::max(2, s / 14);
    const int tab_h = std::max(7, s / 5);
    const int body_top = std::max(10, s / 3);
    fill(img, m, m + 4, s / 2, m + 4 + tab_h, QColor("#ffd95a"));
    // Painted after the tab to cover its lower edge: at side 36 the tab spans rows 6 to 12 and the
    // body starts at row 12.
    fill(img, m, body_top, s - m, s - m, color);
    fill(img, m, body_top, s - m, body_top + 4, QColor("#ffcf33"));
    return img;
}

FileIcons::FileIcons() {
    icons_.emplace("folder", QPixmap::fromImage(_make_folder_icon(ICON_SIZE, QColor("#f6b51d"))));
    for (const auto &c : DOCUMENT_COLOURS)
        icons_.emplace(c.name, QPixmap::fromImage(_make_doc_icon(ICON_SIZE, QColor(c.color))));
}

const QPixmap &FileIcons::icon(const std::string &category) const {
    auto it = icons_.find(category);
    return it != icons_.end() ? it->second : icons_.at("file");
}

const QPixmap &FileIcons::_icon_for(std::string_view name, std::string_view kind) const {
    return icon(_icon_category_for(name, kind));
}

}  // namespace kestrin
