/*
 * Derives a row's icon category, type label and size text. The first two share one path: the name
 * is cut down to its lower-cased extension, which is then looked up in a fixed table, and callers
 * fall back to a general answer when nothing matches. Folders are settled before the lookup, so a
 * folder named "site.zip" is not shown as an archive. The size text is computed separately.
 */
#include "core/file_types.h"

#include <array>
#include <charconv>
#include <string_view>

namespace kestrin {
namespace {

struct FileType {
    std::string_view extension;
    std::string_view category;
    std::string_view label;
};

// Extensions must be in lower case and without a dot, because lookup() compares them exactly with
// what _extension_of returns. The array size has to grow with each added entry.
constexpr std::array<FileType, 37> CATALOGUE = {{
    {"html", "html", "HTML File"},
    {"htm", "html", "HTML File"},
    {"css", "css", "CSS File"},
    {"js", "js", "JavaScript File"},
    {"mjs", "js", "JavaScript File"},
    {"ts", "js", "TypeScript File"},
    {"php", "php", "PHP File"},
    {"png", "image", "PNG Image"},
    {"jpg", "image", "JPEG Image"},
    {"jpeg", "image", "JPEG Image"},
    {"gif", "image", "GIF Image"},
    {"webp", "image", "WebP Image"},
    {"svg", "image", "SVG Image"},
    {"ico", "image", "Icon File"},
    {"pdf", "pdf", "PDF File"},
    {"txt", "text", "Text Document"},
    {"md", "text", "Markdown File"},
    {"log", "text", "Log File"},
    {"csv", "spreadsheet", "CSV File"},
    {"xls", "spreadsheet", "Excel File"},
    {"xlsx", "spreadsheet", "Excel File"},
    {"doc", "word", "Word Document"},
    {"docx", "word", "Word Document"},
    {"ppt", "powerpoint", "PowerPoint File"},
    {"pptx", "powerpoint", "PowerPoint File"},
    {"zip", "archive", "ZIP Archive"},
    {"rar", "archive", "RAR Archive"},
    {"7z", "archive", "7-Zip Archive"},
    {"tar", "archive", "TAR Archive"},
    {"gz", "archive", "GZip Archive"},
    {"json", "config", "JSON File"},
    {"xml", "config", "XML File"},
    {"ini", "config", "Config File"},
    {"conf", "config", "Config File"},
    {"config", "config", "Config File"},
    {"env", "config", "ENV File"},
    {"htaccess", "config", "HTACCESS File"},
}};

// The pointer refers to the static table and stays valid; null means no extension or an unknown
// one.
const FileType *lookup(std::string_view name) {
    const std::string ext = _extension_of(name);
    if (ext.empty())
        return nullptr;
    for (const auto &t : CATALOGUE)
        if (t.extension == ext)
            return &t;
    return nullptr;
}

}  // namespace

std::string _extension_of(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // Leading dots mark hidden files (.htaccess, .env), not an extension.
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    // The last dot counts: "/srv/Backup.TAR.GZ" gives "gz". A name ending in a dot, such as
    // "notes.", gives an empty extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    // Lowers ASCII letters alone, independent of the locale, and leaves the bytes of multi-byte
    // characters untouched.
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string _icon_category_for(std::string_view name, std::string_view kind) {
    // `kind` is compared by its text, so the label _type_for returns for a folder fits here. ".."
    // counts as a folder whatever its kind.
    if (kind == FOLDER_LABEL || name == "..")
        return "folder";
    const FileType *t = lookup(name);
    return t ? std::string(t->category) : "file";
}

std::string _type_for(std::string_view name, bool is_dir, std::string_view fallback) {
    if (is_dir)
        return FOLDER_LABEL;
    const FileType *t = lookup(name);
    return std::string(t ? t->label : fallback);
}

std::string _fmt_size(std::uint64_t n) {
    static constexpr std::array<const char *, 4> units = {"B", "KB", "MB", "GB"};
    // Dividing by 1024 is exact in binary, so ties such as 1.25 reach the
    // formatter unrounded, and to_chars rounds them to even.
    double value = static_cast<double>(n);
    // to_chars ignores the locale, so the decimal separator is a point. 1536 bytes become "1.5
    // KB", and 1280 become "1.2 KB" because the tie 1.25 goes to the even digit.
    auto one_decimal = [](double v, const char *unit) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
        return std::string(buf, res.ptr) + " " + unit;
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (value < 1024) {
            if (i == 0)
                return std::to_string(n) + " B";
            return one_decimal(value, units[i]);
        }
        value /= 1024;
    }
    // Reached after four divisions, so the value is in units of 1024^4 bytes. No larger unit
    // follows: 2^60 bytes read "1048576.0 TB".
    return one_decimal(value, "TB");
}

}  // namespace kestrin
