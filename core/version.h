#pragma once
// The program's name and version. The version is the CMake project's
// (KESTRIN_VERSION, set by the build), so it is written in one place.
#ifndef KESTRIN_VERSION
#error "KESTRIN_VERSION must be set by the build"
#endif

namespace kestrin {

inline constexpr const char *APP_NAME = "Kestrin";
inline constexpr const char *APP_VERSION = KESTRIN_VERSION;

}  // namespace kestrin
