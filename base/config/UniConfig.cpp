/*
 * Keeps a flat list of key/value settings in insertion order, plus a hash index from each key
 * (ASCII-lowercased when case-insensitive) to its position in the list. Lookups go through the
 * index, while writes and saves keep the file's line order. reload reads the whole file through
 * readWholeFile before touching anything, then parse splits it into trimmed lines and adds each
 * "key = value" pair through put, the one path that keeps the list and the index in step. save
 * renders toString and hands it to writeFileAtomically. Failures set m_lastError and are logged;
 * nothing here locks.
 */
#include "base/config/UniConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/streams/FileStream.h"
#include "base/logging/UniLogger.h"
#include "base/strings/UniStrBuf.h"

namespace {

// Returns the empty string when s holds only chars; otherwise it cuts from the first to the last
// other character, so " a b\t" with kBlanks gives "a b".
std::string trimChars(const std::string& s, const char* chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Blanks and tabs around lines, keys and values.
constexpr const char* kBlanks = " \t";

// The three characters that open a comment line; parse also uses this test to refuse keys that a
// save would write back as comment lines.
bool isCommentStart(char c) { return c == '#' || c == '!' || c == ';'; }

// Calls fn for every non-empty line (split at CR and LF), trimmed as keys
// are, so that the comment test and the key see the same first character.
template <class F>
void forEachLine(const char* text, F fn) {
    const char* p = text;
    while (*p) {
        size_t n = strcspn(p, "\r\n");
        // n is zero only when the text starts with a line break; after each segment the whole run
        // of CR and LF is skipped, so "a\r\n\r\nb" calls fn just for "a" and "b".
        if (n > 0) {
            std::string line = trimChars(std::string(p, n), kBlanks);
            if (!line.empty()) fn(line);
        }
        p += n;
        while (*p == '\r' || *p == '\n') ++p;
    }
}

}  // namespace

// Builds an empty, unnamed configuration; reload and save fail with ERROR_UNSUPPORTED until
// setFileName is called.
UniConfig::UniConfig(UniLogger* logger, bool caseSensitive, int boolStyle) {
    init(logger, caseSensitive, boolStyle);
}

// The file is read once here; a constructor cannot return a result, so a failed read leaves the
// object empty with the reason in getLastError.
UniConfig::UniConfig(const char* fileName, UniLogger* logger, bool caseSensitive, int boolStyle) {
    init(logger, caseSensitive, boolStyle);
    setFileName(fileName);
    reload();
}

UniConfig::~UniConfig() = default;

void UniConfig::init(UniLogger* logger, bool caseSensitive, int boolStyle) {
    m_logger = logger;
    m_caseSensitive = caseSensitive;
    m_boolStyle = boolStyle;
    // Rebuilding makes the index follow the new folding rule when init is called again on a filled
    // object; on a new object the list is empty and this just clears the index.
    rebuildIndex();
}

void UniConfig::logError(const char* format, ...) const {
    // Returns before va_start when there is no logger or the level is off, so the arguments are
    // never formatted.
    if (!m_logger || !m_logger->isEnabled(UniLogger::ERROR)) return;
    va_list ap;
    va_start(ap, format);
    m_logger->logv(UniLogger::ERROR, format, ap);
    va_end(ap);
}

void UniConfig::logWarn(const char* format, ...) const {
    if (!m_logger || !m_logger->isEnabled(UniLogger::WARN)) return;
    va_list ap;
    va_start(ap, format);
    m_logger->logv(UniLogger::WARN, format, ap);
    va_end(ap);
}

int UniConfig::getLastError() const { return m_lastError; }

// Folding touches only ASCII A to Z, so keys that differ only in non-ASCII case stay distinct; a
// null key folds to the empty string.
std::string UniConfig::foldKey(const char* key) const {
    std::string k = key ? key : "";
    if (!m_caseSensitive)
        for (char& c : k)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

const UniConfig::Entry* UniConfig::find(const char* key) const {
    auto it = m_index.find(foldKey(key));
    // The pointer aims into m_entries and holds only until the next put, remove or clear, which
    // move or erase entries.
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

void UniConfig::rebuildIndex() {
    m_index.clear();
    // Used after an erase shifts positions; it re-folds every key, O(n).
    for (size_t i = 0; i < m_entries.size(); ++i) m_index[foldKey(m_entries[i].key.c_str())] = i;
}

void UniConfig::put(const char* key, const char* value) {
    std::string folded = foldKey(key);
    auto it = m_index.find(folded);
    if (it != m_index.end()) {
        // Move the entry to the end; only the indexes behind it shift, so a
        // writer that sets every key of a file does not rebuild the index
        // (and reallocate every key) once per key.
        const size_t pos = it->second;
        // Example: entries [a, b, c] and put(a). Erasing a at 0 gives [b, c], pushing it back
        // gives [b, c, a], then b drops from 1 to 0, c from 2 to 1, and a is set to 2. The stored
        // key takes the caller's spelling, so in case-insensitive mode setting "A" over "a" writes
        // "A" on the next save.
        m_entries.erase(m_entries.begin() + static_cast<long>(pos));
        m_entries.push_back({key, value ? value : ""});
        for (auto& e : m_index)
            if (e.second > pos) --e.second;
        // it is still valid: only mapped values changed, and the map was neither inserted into nor
        // rehashed.
        it->second = m_entries.size() - 1;
        return;
    }
    m_entries.push_back({key, value ? value : ""});
    m_index.emplace(std::move(folded), m_entries.size() - 1);
}

// The output is what parse reads back: one "key = value" per line with CRLF ends, and parse trims
// the blanks around the '='.
UniStr UniConfig::toString() const {
    std::string out;
    for (const Entry& e : m_entries) {
        out += e.key;
        out += " = ";
        out += e.value;
        out += "\r\n";
    }
    return UniStr(std::string_view(out));
}

// Every return path releases the reader; size and bytesRead are kept so callers can put them in
// their messages.
UniConfig::ReadResult UniConfig::readWholeFile(const char* path, std::string& out) {
    ReadResult r;
    out.clear();
    ReaderFile* reader = new ReaderFile(path, ReaderFile::MODE_BINARY);
    if (reader->getLastError() != 0) {
        r.code = ERROR_READ;
        r.readerError = reader->getLastError();
        reader->release();
        return r;
    }
    r.size = reader->getFileSize();
    // A negative size means the reader could not tell it; above INT32_MAX the int offsets in the
    // read loop would overflow, so that case is reported as out of memory.
    if (r.size < 0 || r.size > INT32_MAX) {
        r.code = r.size < 0 ? ERROR_READ : ERROR_OUT_OF_MEMORY;
        reader->release();
        return r;
    }
    // An empty file returns code 0 with an empty out; callers tell it apart by r.size.
    if (r.size == 0) {
        reader->release();
        return r;
    }
    // resize may throw std::bad_alloc, which is turned into ERROR_OUT_OF_MEMORY.
    try {
        out.resize(static_cast<size_t>(r.size));
    } catch (...) {
        r.code = ERROR_OUT_OF_MEMORY;
        reader->release();
        return r;
    }
    int got = 0;
    // read may return fewer bytes than asked, so it loops; zero or a negative count ends the loop,
    // and a short total becomes ERROR_READ with out cut to the bytes actually read.
    while (got < r.size) {
        int n = reader->read(&out[static_cast<size_t>(got)], static_cast<int>(r.size - got));
        if (n <= 0) break;
        got += n;
    }
    reader->release();
    r.bytesRead = got;
    if (got != r.size) {
        r.code = ERROR_READ;
        out.resize(static_cast<size_t>(got));
    }
    return r;
}

int UniConfig::writeFileAtomically(const char* path, const std::string& data, int& written) {
    written = 0;
    // The temporary file sits beside the target so rename stays on one file system and replaces
    // the file in one step; mkostemp fills in the six X characters and creates the file
    // exclusively.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return -2;
    // The temporary file is restricted to its owner before any data goes in, and rename carries
    // that mode over to the target.
    fchmod(fd, 0600);
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            // A signal that interrupts the call before any byte moved gives EINTR; the write is
            // retried rather than counted as a failure.
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
        written += static_cast<int>(w);
    }
    // On a short write the temporary file is removed and the target keeps its old contents.
    if (left > 0) {
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    // Syncing before the rename means the target name never points at data that has not reached
    // the disk.
    if (fsync(fd) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return -5;
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -5;
    }
    // Make the rename itself durable.
    std::string dir = path;
    size_t slash = dir.rfind('/');
    // Example: "/etc/app.conf" gives "/etc", "/app.conf" gives "/", and "app.conf" gives ".".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the directory still returns 0, since the rename has already replaced
    // the file.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// The old entries are cleared only after the whole file is in memory, so every failure path below
// keeps them.
bool UniConfig::reload() {
    if (m_fileName.empty()) {
        m_lastError = ERROR_UNSUPPORTED;
        logError("UniConfig::reload() ERROR_UNSUPPORTED: filename not specified in constructor");
        return false;
    }
    std::string text;
    ReadResult r = readWholeFile(m_fileName.c_str(), text);
    const char* fn = m_fileName.c_str();
    // ERROR_READ covers three causes, told apart in this order: a reader error code means the open
    // failed, a negative size means the size query failed, and anything else is a short read.
    if (r.code == ERROR_READ && r.readerError != 0) {
        m_lastError = ERROR_READ;
        logError("UniConfig::reload() ERROR_READ: cannot open file [filename = \"%s\"; ReaderFile error code = %d]",
                 fn, r.readerError);
        return false;
    }
    if (r.code == ERROR_READ && r.size < 0) {
        m_lastError = ERROR_READ;
        logError("UniConfig::reload() ERROR_READ: cannot get file size [filename = \"%s\"; filesize = %lld]",
                 fn, r.size);
        return false;
    }
    if (r.code == ERROR_OUT_OF_MEMORY) {
        m_lastError = ERROR_OUT_OF_MEMORY;
        logError("UniConfig::reload() ERROR_OUT_OF_MEMORY: cannot allocate read buffer [filename = \"%s\"; filesize = %lld]",
                 fn, r.size);
        return false;
    }
    if (r.code == ERROR_READ) {
        m_lastError = ERROR_READ;
        logError("UniConfig::reload() ERROR_READ: readBytes() returned unexpected value [filename = \"%s\"; filesize = %lld; bytesRead = %d]",
                 fn, r.size, r.bytesRead);
        return false;
    }
    // An empty file returns false without setting m_lastError, so getLastError still shows
    // whatever failure came before.
    if (r.size == 0) return false;
    // The whole file is here: only now replace the old entries.
    clear();
    // parse always returns true, so a readable file returns true even when lines were skipped.
    return parse(text.c_str());
}

bool UniConfig::reloadFrom(const char* fileName) {
    if (!fileName) {
        m_lastError = ERROR_UNSUPPORTED;
        logError("UniConfig::reloadFrom() ERROR_UNSUPPORTED: filename not specified");
        return false;
    }
    setFileName(fileName);
    bool ok = reload();
    // Clearing the name also drops any name set earlier, so a later reload or save fails with
    // ERROR_UNSUPPORTED instead of touching this file.
    setFileName(nullptr);
    return ok;
}

void UniConfig::setFileName(const char* fileName) { m_fileName = fileName ? fileName : ""; }

UniStr UniConfig::getFileName() const { return UniStr(m_fileName.c_str()); }

bool UniConfig::save() {
    if (m_fileName.empty()) {
        m_lastError = ERROR_UNSUPPORTED;
        logError("UniConfig::save() ERROR_UNSUPPORTED: filename not specified in constructor");
        return false;
    }
    UniStr text = toString();
    std::string data(text.c_str(), static_cast<size_t>(text.length()));
    int written = 0;
    int rc = writeFileAtomically(m_fileName.c_str(), data, written);
    if (rc == 0) return true;
    // Every nonzero code becomes ERROR_WRITE; the code only picks the log message.
    m_lastError = ERROR_WRITE;
    if (rc == -2) {
        logError("UniConfig::save() ERROR_WRITE: cannot open file [filename = \"%s\"; WriterFile error code = %d]",
                 m_fileName.c_str(), rc);
    } else if (rc == -1) {
        logError("UniConfig::save() ERROR_WRITE: writeBytes() returned unexpected value [filename = \"%s\"; bytesToWrite = %d; writtenBytes = %d]",
                 m_fileName.c_str(), text.length(), written);
    } else {
        logError("UniConfig::save() ERROR_WRITE: cannot replace file [filename = \"%s\"]",
                 m_fileName.c_str());
    }
    return false;
}

bool UniConfig::isEmpty() const { return m_entries.empty(); }

void UniConfig::clear() {
    m_entries.clear();
    m_index.clear();
}

bool UniConfig::containsKey(const char* key) const { return find(key) != nullptr; }

bool UniConfig::containsKey(const UniStr& key) const { return containsKey(key.c_str()); }

// A linear scan comparing whole values, ignoring case through strcasecmp when the object is
// case-insensitive.
bool UniConfig::containsValue(const char* value) const {
    if (!value) return false;
    for (const Entry& e : m_entries)
        if (m_caseSensitive ? e.value == value : strcasecmp(e.value.c_str(), value) == 0)
            return true;
    return false;
}

bool UniConfig::containsValue(const UniStr& value) const { return containsValue(value.c_str()); }

UniStr UniConfig::getKeyAt(int index) const {
    // size() casts the entry count to int, so the range check is done in int.
    if (index < 0 || index >= size()) return UniStr();
    return UniStr(m_entries[static_cast<size_t>(index)].key.c_str());
}

bool UniConfig::getAt(int index, UniStr& key, UniStr& value) const {
    if (index < 0 || index >= size()) {
        key = "";
        value = "";
        return false;
    }
    const Entry& e = m_entries[static_cast<size_t>(index)];
    key = e.key.c_str();
    value = UniStr(std::string_view(e.value));
    return true;
}

UniStr UniConfig::getString(const char* key, const char* defaultValue) const {
    const Entry* e = find(key);
    if (e) return UniStr(std::string_view(e->value));
    return UniStr(defaultValue);
}

UniStr UniConfig::getString(const UniStr& key, const UniStr& defaultValue) const {
    return getString(key.c_str(), defaultValue.c_str());
}

int UniConfig::getInt(const char* key, int defaultValue) const {
    const Entry* e = find(key);
    // atoi gives 0 for text that does not start with a number, so a present non-numeric value
    // returns 0, not the default; "42abc" gives 42.
    return e ? atoi(e->value.c_str()) : defaultValue;
}

int UniConfig::getInt(const UniStr& key, int defaultValue) const {
    return getInt(key.c_str(), defaultValue);
}

double UniConfig::getDouble(const char* key, double defaultValue) const {
    // A missing key gives the default itself, not a "%f" round trip of it.
    const Entry* e = find(key);
    // atof behaves the same way: "x" gives 0.0 and "1.5e3" gives 1500.0.
    return e ? atof(e->value.c_str()) : defaultValue;
}

double UniConfig::getDouble(const UniStr& key, double defaultValue) const {
    return getDouble(key.c_str(), defaultValue);
}

const char* UniConfig::boolText(bool value, int style) {
    // Any style other than BOOL_DIGITS is treated as words.
    if (style == BOOL_DIGITS) return value ? "1" : "0";
    return value ? "true" : "false";
}

bool UniConfig::parseBool(const char* text, int style, bool defaultValue) {
    if (!text) return defaultValue;
    const char* t = style == BOOL_DIGITS ? "1" : "true";
    const char* f = style == BOOL_DIGITS ? "0" : "false";
    // strcasecmp lets "TRUE" and "True" match in word style; with BOOL_DIGITS the word forms give
    // the default.
    if (strcasecmp(text, t) == 0) return true;
    if (strcasecmp(text, f) == 0) return false;
    return defaultValue;
}

bool UniConfig::getBool(const char* key, bool defaultValue) const {
    const Entry* e = find(key);
    // For a missing key the default is turned into text and parsed back, which yields the default
    // again: default true with BOOL_DIGITS gives "1", then true. A present value matching neither
    // form, such as "yes", also returns the default.
    return parseBool(e ? e->value.c_str() : boolText(defaultValue, m_boolStyle), m_boolStyle,
                     defaultValue);
}

bool UniConfig::getBool(const UniStr& key, bool defaultValue) const {
    return getBool(key.c_str(), defaultValue);
}

void UniConfig::setString(const char* key, const char* value) {
    if (!key || !*key) return;
    put(key, value);
}

void UniConfig::setString(const UniStr& key, const UniStr& value) {
    if (key.isEmpty()) return;
    // The value is copied into a std::string so put gets NUL-terminated text built from the view's
    // length.
    put(key.c_str(), std::string(value.view()).c_str());
}

void UniConfig::setInt(const char* key, int value) {
    // 16 bytes hold any 32-bit int: the longest, "-2147483648", is 11 characters plus the
    // terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    setString(key, buf);
}

void UniConfig::setInt(const UniStr& key, int value) { setInt(key.c_str(), value); }

void UniConfig::setBool(const char* key, bool value) {
    setString(key, boolText(value, m_boolStyle));
}

void UniConfig::setBool(const UniStr& key, bool value) { setBool(key.c_str(), value); }

void UniConfig::remove(const char* key) {
    auto it = m_index.find(foldKey(key));
    if (it == m_index.end()) return;
    m_entries.erase(m_entries.begin() + static_cast<long>(it->second));
    // Removal shifts every later position, so the whole index is rebuilt instead of adjusted as in
    // put.
    rebuildIndex();
}

void UniConfig::remove(const UniStr& key) { remove(key.c_str()); }

int UniConfig::size() const { return static_cast<int>(m_entries.size()); }

bool UniConfig::parse(const UniStr& text) { return parse(text.c_str()); }

bool UniConfig::parse(const char* text) {
    // A null text adds nothing and still counts as success.
    if (!text) return true;
    const char* fn = m_fileName.c_str();
    forEachLine(text, [&](const std::string& line) {
        // The line is already trimmed, so a comment mark after leading blanks is caught too.
        if (isCommentStart(line[0])) return;
        if (line.find('=') == std::string::npos) return;
        // The key runs to the first '=' (leading ones skipped, so "=x" is the
        // key x); the value is all that follows, '=' included: a Base64
        // token or a URL query reads back whole.
        const size_t keyAt = line.find_first_not_of('=');
        // Example: "a = b=c" gives keyAt 0 and eq 2, so the key is "a" and the value "b=c"; "=x"
        // gives keyAt 1 and no later '=', so the key is "x" and the value empty; "===" leaves
        // keyAt at npos and an empty key.
        const size_t eq = keyAt == std::string::npos ? std::string::npos : line.find('=', keyAt);
        std::string key = keyAt == std::string::npos ? std::string()
                                                     : trimChars(line.substr(keyAt, eq - keyAt), kBlanks);
        std::string value = eq == std::string::npos ? std::string() : trimChars(line.substr(eq + 1), kBlanks);
        if (key.empty()) {
            logWarn("UniConfig::parse() skipping an empty key [filename = \"%s\"]", fn);
            return;
        }
        // "=#a" would give the key "#a", which a save writes back as a
        // comment line: refused here rather than lost on the next load.
        if (isCommentStart(key[0])) {
            logWarn("UniConfig::parse() skipping a key that reads as a comment [filename = \"%s\"; key = \"%s\"]",
                    fn, key.c_str());
            return;
        }
        // The first occurrence of a key wins and later ones are logged and dropped; in
        // case-insensitive mode "Port" and "port" count as the same key.
        if (find(key.c_str())) {
            logWarn("UniConfig::parse() skipping a duplicated key [filename = \"%s\"; key = \"%s\"]",
                    fn, key.c_str());
            return;
        }
        put(key.c_str(), value.c_str());
    });
    return true;
}
