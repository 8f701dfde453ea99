/*
 * Low-level helpers for the tab-separated contacts file. They clean a value before it goes into a
 * column, replace a whole file through a temporary copy, read the file line by line with a bounded
 * length, and split a line into its columns. A column written with appendValue can never hold a
 * tab or line break, so splitTabs and readLines read back the same columns that were written.
 */
#include "engine/addressbook/StoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace StoreFile {

void appendValue(std::string& out, std::string_view value) {
    // Only the newly appended characters are cleaned; text already in out is left as it was.
    const size_t at = out.size();
    out.append(value);
    for (size_t i = at; i < out.size(); ++i) {
        char& c = out[i];
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
}

bool writeWhole(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    // The new text goes to "<path>.tmp" and is then renamed over the real file. An interrupted
    // write therefore leaves the previous file whole.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A short write is continued from where it stopped. An error or a zero-byte write ends the
        // loop, and the size check below then rejects the file.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    // A short write, a failed close or a failed rename all remove the temporary file and return
    // false.
    if (done != text.size() || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool readLines(const std::string& path, int maxLine, const std::function<void(std::string_view line)>& fn) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!f) return false;
    std::string buffer(static_cast<size_t>(maxLine) + 1, '\0');
    // fgets reads at most maxLine characters, so a longer line arrives as several calls to fn. The
    // view given to fn points into buffer and is valid only during that call.
    while (std::fgets(buffer.data(), maxLine + 1, f.get())) {
        std::string_view line(buffer.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        fn(line);
    }
    return true;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    for (;;) {
        // Adjacent tabs give empty pieces, and an empty line gives one empty piece. For example,
        // "a\t\tb" gives "a", "" and "b". The pieces point into line.
        const size_t tab = line.find('\t', begin);
        if (tab == std::string_view::npos) {
            pieces.push_back(line.substr(begin));
            return pieces;
        }
        pieces.push_back(line.substr(begin, tab - begin));
        begin = tab + 1;
    }
}

}  // namespace StoreFile
