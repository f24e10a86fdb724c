#pragma once
// The text of Help > About: the program's version, then each library the
// program is built with and ships, with its version where the library tells
// it and its licence.
#include <QString>

namespace kestrin {

QString about_text();

}  // namespace kestrin
