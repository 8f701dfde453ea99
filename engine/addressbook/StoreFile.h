#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The line files of the address book and the calls log: tab-separated
// values, one record a line, rewritten whole after every change.
namespace StoreFile {

// A tab, CR, LF or NUL inside a value would move the columns or split the
// line: each becomes a blank.
void appendValue(std::string& out, std::string_view value);
// Writes the whole file (0600) through a temporary file renamed into place,
// so a failed or cut write never leaves half a table; false when the file
// cannot be written.
bool writeWhole(const std::string& path, const std::string& text);
// Calls fn with each line, its end removed, reading at most maxLine
// characters at a time (the rest of a longer line comes as a further
// line). False when the file cannot be opened.
bool readLines(const std::string& path, int maxLine, const std::function<void(std::string_view line)>& fn);
// Without the blanks at both ends (values, URIs and aliases alike).
inline std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
// Splits at every tab, keeping empty pieces.
std::vector<std::string_view> splitTabs(std::string_view line);

}  // namespace StoreFile
