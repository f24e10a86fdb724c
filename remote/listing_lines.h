#pragma once
// Readers for the lines of the three listings: MLSD facts, LIST (Unix ls -l
// and DOS/IIS forms) and NLST names.
#include "remote/remote_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::remote {

// One MLSD line, split but not yet judged:
//   type=file;size=1024;modify=20250314091500; index.html
//   type=dir;size=0; my; folder        (the name "my; folder")
// Keys are lower-cased, values kept as sent, a later key wins.
struct MlsdFacts {
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> size;
    std::optional<std::string> unique;  // the server's name for the object, the same through a link
    std::optional<std::string> modify;
    std::optional<std::string> unix_mode;
};

// "0644", "644", "4755" or pyftpdlib's "0o644": octal permission bits;
// nullopt for anything else.
std::optional<std::uint16_t> mode_from_octal(std::string_view text);

// LIST's "rwxr-xr-x" (the nine letters after the kind), with s/S and t/T
// for the set-id and sticky bits; nullopt when it is no such string.
std::optional<std::uint16_t> mode_from_letters(std::string_view letters);

// nullopt when the line holds no "; ".
std::optional<MlsdFacts> split_mlsd_line(std::string_view line);

enum class ListLineKind { entry, skip, unreadable };
struct ListLine {
    ListLineKind kind = ListLineKind::unreadable;
    RemoteEntry entry;
};

// One LIST line in either form:
//   drwxr-xr-x 2 owner group 4096 Mar 14 09:15 name
//   -rw-r--r-- 1 owner group 5368709120 Mar 14  2023 big file.iso
//   lrwxrwxrwx 1 owner group 11 Mar 14 09:15 www -> public_html
//   03-14-25  09:15AM       <DIR>          name
//   03-14-2025  09:15PM            1024 name.txt
// "total N", "." and ".." are skipped.
// A Unix line's date without a year is placed by `now_seconds`, the
// server's present in its own reckoning (by default this computer's clock).
ListLine parse_list_line(std::string_view line);
ListLine parse_list_line(std::string_view line, std::int64_t now_seconds);

// The last path component of an NLST name: trailing "/" removed, the text
// after the last "/" or "\"; the name as sent when that leaves nothing.
std::string last_path_component(std::string_view name);

}  // namespace kestrin::remote
