/*
 * Compares drawn file icons pixel by pixel with images built from literal rectangles, then checks
 * that the icon set hands out shared images by name and type.
 */
#include "core/ui/file_icons.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

struct Rect {
    int x1, y1, x2, y2;  // x2 and y2 excluded
    const char *color;
};

// The expected image at size 36, painted from the literal rectangles.
QImage painted(std::initializer_list<Rect> rects) {
    QImage img(36, 36, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // Later rectangles paint over earlier ones, so their order matters: in the document icon the
    // grey strip covers rows 10 and 11 of the white corner.
    for (const Rect &r : rects)
        for (int y = r.y1; y < r.y2; ++y)
            for (int x = r.x1; x < r.x2; ++x)
                img.setPixelColor(x, y, QColor(r.color));
    return img;
}

void expect_same_pixels(const QImage &actual, const QImage &expected) {
    // ASSERT_EQ leaves this function on a size mismatch, before the loops can read pixels outside
    // the image. Of the wrong pixels the first five are named, and the total is checked at the
    // end.
    ASSERT_EQ(actual.size(), expected.size());
    int wrong = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y) && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    EXPECT_EQ(wrong, 0);
}

TEST(FileIcons, DocumentIconAt36) {
    QImage expected = painted({
        {3, 3, 33, 33, "#e31b23"},
        {24, 3, 33, 12, "#ffffff"},
        {24, 10, 33, 12, "#dfe6e9"},
        {9, 16, 27, 18, "#ffffff"},
        {9, 21, 27, 23, "#ffffff"},
        {9, 26, 27, 28, "#ffffff"},
    });
    expect_same_pixels(_make_doc_icon(36, QColor("#e31b23")), expected);
}

TEST(FileIcons, FolderIconAt36) {
    QImage expected = painted({
        {2, 6, 18, 13, "#ffd95a"},
        {2, 12, 34, 34, "#f6b51d"},
        {2, 12, 34, 16, "#ffcf33"},
    });
    expect_same_pixels(_make_folder_icon(36, QColor("#f6b51d")), expected);
}

TEST(FileIcons, SetHoldsFourteenSharedImages) {
    FileIcons icons;
    EXPECT_EQ(icons.size(), 14u);
    // Every row of a kind shows the one shared image, never a copy.
    EXPECT_EQ(&icons._icon_for("a.php", "File"), &icons._icon_for("b.PHP", "File"));
    EXPECT_EQ(&icons._icon_for("..", "File"), &icons.icon("folder"));
    EXPECT_EQ(&icons._icon_for("photos.png", "Folder"), &icons.icon("folder"));
    EXPECT_EQ(&icons._icon_for("unknown.xyz", "File"), &icons.icon("file"));
    // In the document drawing at 36, (5, 30) lies in the coloured body, left of the white lines
    // that start at x = 9.
    EXPECT_EQ(icons.icon("php").toImage().pixelColor(5, 30), QColor("#8e44ad"));
}

}  // namespace
}  // namespace kestrin
