/*
 * Wraps stdio FILE handles for reading and writing files, keeping a heap copy of the path for
 * toString and getPath. Both classes open in the constructor and record OUT_OF_MEMORY or
 * OPEN_ERROR in m_lastError rather than throwing, so each method checks m_file first. The reader
 * turns an empty read into END_OF_FILE or READ_ERROR through feof, and readLine fills either a
 * caller buffer or a temporary that is then copied into a UniStrBuf. The writer opens through
 * open() to set 0600 and close-on-exec, then wraps the descriptor with fdopen.
 */
#include "base/streams/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/strings/UniStrBuf.h"

namespace {

// A null path becomes an empty heap string, so m_path is null only when strdup fails and is always
// released with free.
char* copyPath(const char* path) { return strdup(path ? path : ""); }

UniStr quoted(const char* path) {
    UniStr s("\"");
    s.append(path ? path : "");
    s.append("\"");
    return s;
}

// Uses fstat on the descriptor instead of seeking, so the read position is untouched; -1 without a
// file or when fstat fails.
int64_t sizeOf(FILE* f) {
    if (!f) return -1;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

// --- ReaderFile ---

ReaderFile::ReaderFile(const char* path, int mode) {
    m_path = copyPath(path);
    if (!m_path) {
        m_lastError = OUT_OF_MEMORY;
        return;
    }
    // "e": close-on-exec, so started programs never inherit engine files.
    m_file = std::fopen(m_path, mode == MODE_TEXT ? "rte" : "rbe");
    // m_file stays null, which every later call tests for.
    if (!m_file) m_lastError = OPEN_ERROR;
}

ReaderFile::~ReaderFile() {
    if (m_file) std::fclose(m_file);
    std::free(m_path);
}

// Called only after fgetc, fread or fgets yielded nothing; feof separates a clean end from a
// stream error, and the code is also stored as the last error.
int ReaderFile::endOrError() {
    m_lastError = std::feof(m_file) ? END_OF_FILE : READ_ERROR;
    return m_lastError;
}

bool ReaderFile::canSeek() { return true; }

// Returns the new absolute position from ftello; a failed fseeko returns READ_ERROR without
// touching m_lastError, while success clears a stored END_OF_FILE.
int64_t ReaderFile::seek(int64_t offset, int whence) {
    if (!m_file) return OPEN_ERROR;
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) return READ_ERROR;
    m_lastError = NO_ERROR;
    return static_cast<int64_t>(ftello(m_file));
}

int ReaderFile::readByte() {
    if (!m_file) return OPEN_ERROR;
    const int c = std::fgetc(m_file);
    if (c == EOF) return endOrError();
    return c;
}

// A short nonzero count is returned as it is; only a read that yields nothing becomes END_OF_FILE
// or READ_ERROR, so callers keep reading until they get one of those codes.
int ReaderFile::read(void* buffer, int length) {
    if (!m_file) return OPEN_ERROR;
    if (length < 1 || !buffer) return 0;
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(length), m_file);
    if (n != 0) return static_cast<int>(n);
    return endOrError();
}

int64_t ReaderFile::getSize() { return sizeOf(m_file); }
int64_t ReaderFile::getFileSize() { return sizeOf(m_file); }
UniStr ReaderFile::toString() { return quoted(m_path); }
const char* ReaderFile::getPath() const { return m_path; }

bool ReaderFile::readLine(char* buffer, int size, bool stripEOL) {
    if (size < 1 || !buffer) return false;
    if (!m_file) {
        m_lastError = OPEN_ERROR;
        return false;
    }
    if (!std::fgets(buffer, size, m_file)) {
        endOrError();
        return false;
    }
    // Removes every trailing CR and LF, so "ab\r\n" becomes "ab" and a line holding only "\r\n"
    // becomes empty.
    if (stripEOL) {
        size_t n = std::strlen(buffer);
        while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = '\0';
    }
    return true;
}

// maxLength up to 512 uses the stack array; a larger one allocates exactly that many bytes, e.g.
// 2000 gives a 2000-byte vector.
bool ReaderFile::readLine(UniStrBuf& out, int maxLength, bool stripEOL) {
    if (maxLength < 1) return false;
    char small[512];
    std::vector<char> big;
    char* buf = small;
    if (maxLength > static_cast<int>(sizeof small)) {
        big.resize(static_cast<size_t>(maxLength));
        buf = big.data();
    }
    if (!readLine(buf, maxLength, stripEOL)) return false;
    // The text is copied into out before the temporary buffer goes out of scope.
    out = buf;
    return true;
}

// --- WriterFile ---

WriterFile::WriterFile(const char* path, int mode) : Writer(KIND_FILE) {
    m_path = copyPath(path);
    if (!m_path) {
        m_lastError = OUT_OF_MEMORY;
        return;
    }
    // fopen cannot choose the permission bits, so the file is created through open() with 0600;
    // O_CLOEXEC matches the reader's "e" mode, and an existing file keeps its mode.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == MODE_APPEND ? O_APPEND : O_TRUNC);
    const int fd = ::open(m_path, flags, 0600);
    if (fd >= 0) {
        m_file = fdopen(fd, mode == MODE_APPEND ? "ab" : "wb");
        // No FILE owns the descriptor when fdopen fails, so it is closed here.
        if (!m_file) ::close(fd);
    }
    if (!m_file) m_lastError = OPEN_ERROR;
}

WriterFile::~WriterFile() {
    if (m_file) std::fclose(m_file);
    std::free(m_path);
}

bool WriterFile::canSeek() { return true; }
bool WriterFile::canWriteAt() { return true; }

// Same as the reader's seek, except that a missing file gives READ_ERROR.
int64_t WriterFile::seek(int64_t offset, int whence) {
    if (!m_file) return READ_ERROR;
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) return READ_ERROR;
    m_lastError = NO_ERROR;
    return static_cast<int64_t>(ftello(m_file));
}

// All bytes are written or the call fails: a short fwrite returns READ_ERROR and stores it, and no
// partial count is reported.
int WriterFile::write(const void* data, int length) {
    if (!m_file) return OPEN_ERROR;
    if (length == 0) return 0;
    if (length < 0 || !data) {
        m_lastError = INVALID_PARAMS;
        return INVALID_PARAMS;
    }
    if (std::fwrite(data, 1, static_cast<size_t>(length), m_file) == static_cast<size_t>(length))
        return length;
    m_lastError = READ_ERROR;
    return READ_ERROR;
}

// With no file open nothing is buffered, so flush reports success.
bool WriterFile::flush() {
    if (!m_file) return true;
    return std::fflush(m_file) == 0;
}

// Saves the position with ftello, seeks to the absolute offset, writes, then seeks back so
// sequential writes carry on where they were. Either seek failing gives INVALID_CONTENT; a failing
// write still restores the position and returns write's code.
int WriterFile::writeAt(const void* data, int length, int64_t offset) {
    if (!m_file) return OPEN_ERROR;
    const off_t saved = ftello(m_file);
    if (saved < 0 || fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        m_lastError = INVALID_CONTENT;
        return INVALID_CONTENT;
    }
    const int r = write(data, length);
    if (fseeko(m_file, saved, SEEK_SET) != 0) {
        m_lastError = INVALID_CONTENT;
        return INVALID_CONTENT;
    }
    return r;
}

// m_file is cleared so the destructor does not close it again and later writes return OPEN_ERROR.
void WriterFile::close() {
    if (!m_file) return;
    std::fflush(m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

UniStr WriterFile::toString() { return quoted(m_path); }
const char* WriterFile::getPath() const { return m_path; }
