// Small text helpers for visor-info's readable output.
#pragma once

#include <cstdio>
#include <string>

namespace LVR::VisorInfo {

constexpr double DegreesPerRadian = 180.0 / 3.14159265358979323846;

// Writes the whole text and flushes it, so that a pipe sees it at once.
bool writeText(FILE* out, const std::string& text);

// printf into a string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text with control characters shown as '?', "(none)" for null: names
// that come from the service or the X server are printed to a terminal.
std::string printable(const char* text);

// The loaded runtime library's version, "major.minor.patch".
std::string libraryVersionText();

// A value to print with `decimals` decimals, without a "-0.00".
double tidy(double value, int decimals);

} // namespace LVR::VisorInfo
