/*
 * Runs tables of names and byte counts through the functions that give a file its type label, its
 * icon category and its size text, and compares the results with literals.
 */
#include "core/file_types.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// An extension needs a name before its dot and text after it, so .env is a plain File while
// production.env is an ENV File, and "notes." has none. Letter case is ignored, the last dot
// decides (archive.tar.gz counts as gz), and dots in folder names do not count.
TEST(FileTypes, LabelsAndCategoriesFollowTheExtension) {
    struct Case {
        const char *name;
        const char *label;
        const char *category;
    } cases[] = {
        {".htaccess", "File", "file"},
        {"site.htaccess", "HTACCESS File", "config"},
        {".env", "File", "file"},
        {"production.env", "ENV File", "config"},
        {"archive.tar.gz", "GZip Archive", "archive"},
        {"INDEX.HTML", "HTML File", "html"},
        {"notes.", "File", "file"},
        {"README", "File", "file"},
        {"app.ts", "TypeScript File", "js"},
        {"data.csv", "CSV File", "spreadsheet"},
        {"..hidden.PHP", "PHP File", "php"},
        {"dir.d/plain", "File", "file"},
        {"C:\\site\\logo.SVG", "SVG Image", "image"},
        {"a/b.c/.json", "File", "file"},
        {"deck.pptx", "PowerPoint File", "powerpoint"},
        {"pack.7z", "7-Zip Archive", "archive"},
        {"favicon.ico", "Icon File", "image"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_type_for(c.name), c.label) << c.name;
        EXPECT_EQ(_icon_category_for(c.name, "File"), c.category) << c.name;
    }
}

TEST(FileTypes, FoldersAndTheParentRow) {
    EXPECT_EQ(_type_for("photos.png", true), "Folder");
    EXPECT_EQ(_icon_category_for("photos.png", "Folder"), "folder");
    EXPECT_EQ(_icon_category_for("..", "File"), "folder");
    // The label of ".." is the pane's business, not the catalogue's.
    EXPECT_EQ(_type_for(".."), "File");
}

// The unit is chosen before rounding, so M - 1 bytes, just under 1024 KB, shows as 1024.0 KB
// rather than 1.0 MB. K + 256 is exactly 1.25 and goes to 1.2, while K + 768 is 1.75 and goes to
// 1.8. TB is the last unit: T * K * 16 stays 16384.0 TB.
TEST(FmtSize, RoundsTiesToEvenAndKeepsTheUnitUntil1024) {
    constexpr std::uint64_t K = 1024, M = K * K, G = M * K, T = G * K;
    struct Case {
        std::uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {K, "1.0 KB"},
        {K + 1, "1.0 KB"},
        {K + 256, "1.2 KB"},
        {K + 512, "1.5 KB"},
        {K + 768, "1.8 KB"},
        {M - 1, "1024.0 KB"},
        {M, "1.0 MB"},
        {G - 1, "1024.0 MB"},
        {G, "1.0 GB"},
        {T - 1, "1024.0 GB"},
        {T, "1.0 TB"},
        {T * K, "1024.0 TB"},
        {T * K * 16, "16384.0 TB"},
        {5 * G + G / 2, "5.5 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_fmt_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kestrin
