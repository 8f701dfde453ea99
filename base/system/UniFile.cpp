/*
 * Names a file by a UniPath folder plus a name and answers questions about it through POSIX calls;
 * every query rebuilds the full path as the folder text followed by the name. split fills both
 * parts from one path string. stat backs the existence, type and size checks. create makes the
 * file exclusively, copyTo streams bytes through a buffer, and moveTo copies and then removes the
 * source.
 */
#include "base/system/UniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/streams/FileStream.h"

UniFile::UniFile(const UniStrAbstract& fullPath) { split(fullPath.c_str()); }

UniFile::UniFile(const char* fullPath) { split(fullPath); }

UniFile::UniFile(const UniPath& folder, const UniStrAbstract& name)
    : m_folder(folder), m_name(name.c_str()) {}

UniFile::UniFile(const UniPath& folder, const char* name)
    : m_folder(folder), m_name(name ? name : "") {}

UniFile& UniFile::operator=(const UniFile& other) {
    if (this != &other) {
        m_folder = other.m_folder;
        m_name = other.m_name;
    }
    return *this;
}

UniFile::~UniFile() = default;

// Without a '/', the folder stays as constructed and the whole text becomes the name. "a/b/c.txt"
// gives the folder from "a/b" and the name "c.txt"; "/x" gives the folder from an empty text and
// the name "x".
void UniFile::split(const char* fullPath) {
    std::string p = fullPath ? fullPath : "";
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        m_name = p;
        return;
    }
    m_folder.set(p.substr(0, slash).c_str());
    m_name = p.substr(slash + 1);
}

UniStr UniFile::getName(bool withExtension) const {
    if (withExtension) return UniStr(m_name.c_str());
    // The last dot decides: "archive.tar.gz" gives "archive.tar", and ".profile" gives an empty
    // name.
    size_t dot = m_name.rfind('.');
    if (dot == std::string::npos) return UniStr(m_name.c_str());
    return UniStr(m_name.substr(0, dot).c_str());
}

UniPath UniFile::getFolder() const { return m_folder; }

UniStr UniFile::getInfoText() const { return UniStr(); }

UniStr UniFile::getFullPath() const { return UniStr(fullPath().c_str()); }

UniStr UniFile::getExtension() const {
    size_t dot = m_name.rfind('.');
    if (dot == std::string::npos) return UniStr();
    return UniStr(m_name.substr(dot + 1).c_str());
}

bool UniFile::exists() const {
    struct stat st;
    return stat(fullPath().c_str(), &st) == 0;
}

bool UniFile::isDirectory() const {
    struct stat st;
    return stat(fullPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t UniFile::getInfoValue() const { return -1; }

int64_t UniFile::getSize() const {
    struct stat st;
    if (stat(fullPath().c_str(), &st) != 0) return -1;
    return st.st_size;
}

ReaderFile* UniFile::openReader() const {
    ReaderFile* r = new ReaderFile(fullPath().c_str(), ReaderFile::MODE_BINARY);
    // A reader whose last error is non-zero is released here, so the caller only ever receives a
    // reader that opened.
    if (r->getLastError() != 0) {
        r->release();
        return nullptr;
    }
    return r;
}

int64_t UniFile::getLength() const {
    ReaderFile* r = openReader();
    if (!r) return -1;
    int64_t size = r->getFileSize();
    r->release();
    return size;
}

bool UniFile::create(bool createFolder) {
    if (exists()) return false;
    // A folder that already exists is not remade, and a failed mkdirs ends the call before the
    // file is tried.
    if (createFolder && !m_folder.exists() && !m_folder.mkdirs()) return false;
    // O_EXCL: never truncate a file that appeared meanwhile.
    int fd = open(fullPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool UniFile::remove() { return unlink(fullPath().c_str()) == 0; }

namespace {

// Loops because write may accept fewer bytes than asked; an interrupted write is retried.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// True when both names lead to one file (the same path, or a link).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool UniFile::copyTo(const UniFile& destination, bool overwrite) {
    if (!exists()) return false;
    // Works on a local copy so the destination argument can stay const while remove is called on
    // it.
    UniFile dest(destination);
    if (dest.exists()) {
        if (!overwrite) return false;
        // Removing the destination would remove the source itself.
        if (sameFile(fullPath(), dest.fullPath())) return false;
        // The old destination is removed, so the open below creates a fresh file with mode 0600.
        dest.remove();
    }
    int in = open(fullPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(dest.fullPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!writeAll(out, buf, static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    close(in);
    // An error reported by close also fails the copy, because some write errors only show up when
    // the file is closed.
    if (close(out) != 0) ok = false;
    return ok;
}

bool UniFile::moveTo(const UniFile& destination, bool overwrite) {
    // The source is removed only after a full copy, and the result is that of the removal.
    if (!copyTo(destination, overwrite)) return false;
    return remove();
}
