/*
 * Holds an ordered list of named sections, each owning its own UniConfig for the keys, plus a hash
 * index from the folded section name to its position. When built synchronized, each public method
 * that reads or changes sections takes one mutex, then finds the section and delegates to its
 * UniConfig, so section configs are reached only through these methods. reload reads a whole
 * Reader into memory, drops all sections and passes the text to parseInto, which opens a section
 * at each "[name]" line and stores the key lines below it there. save renders toString and writes
 * it through UniConfig::writeFileAtomically or through a given Writer.
 */
#include "base/config/UniConfigSections.h"

#include <cstdarg>
#include <cstring>

#include "base/streams/ByteStream.h"
#include "base/streams/FileStream.h"
#include "base/logging/UniLogger.h"
#include "base/containers/UniMap.h"

namespace {

// Trims only spaces; tabs stay part of section names, keys and values here, unlike in UniConfig's
// own parser.
std::string trimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

UniConfigSections::UniConfigSections(bool synchronized, const char* fileName, UniLogger* logger,
                                     bool caseSensitive, int boolStyle) {
    // init runs first so the mutex exists before setFileName and reload lock it; a failed read
    // leaves no sections and the reason in getLastError.
    init(synchronized, logger, caseSensitive, boolStyle);
    setFileName(fileName);
    reload();
}

UniConfigSections::~UniConfigSections() {
    // Each section's UniConfig is destroyed here, while the lock is held.
    UniLockGuard<UniMutex> g(m_mutex.get());
    m_sections.clear();
    m_index.clear();
}

void UniConfigSections::init(bool synchronized, UniLogger* logger, bool caseSensitive,
                             int boolStyle) {
    m_synchronized = synchronized;
    // The mutex is made once and never reset, so a later init with synchronized false still locks
    // with the existing mutex.
    if (synchronized && !m_mutex) m_mutex = std::make_unique<UniMutex>();
    m_logger = logger;
    m_caseSensitive = caseSensitive;
    m_boolStyle = boolStyle;
    // New sections take these settings from findOrCreate, but sections that already exist keep
    // their own.
    rebuildIndex();
}

void UniConfigSections::logError(const char* format, ...) const {
    if (!m_logger || !m_logger->isEnabled(UniLogger::ERROR)) return;
    va_list ap;
    va_start(ap, format);
    m_logger->logv(UniLogger::ERROR, format, ap);
    va_end(ap);
}

void UniConfigSections::logWarn(const char* format, ...) const {
    if (!m_logger || !m_logger->isEnabled(UniLogger::WARN)) return;
    va_list ap;
    va_start(ap, format);
    m_logger->logv(UniLogger::WARN, format, ap);
    va_end(ap);
}

int UniConfigSections::getLastError() const { return m_lastError; }

void UniConfigSections::setFileName(const char* fileName) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    m_fileName = fileName ? fileName : "";
}

UniStr UniConfigSections::getFileName() const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    return UniStr(m_fileName.c_str());
}

// The same ASCII-only folding as UniConfig keys: with case-insensitive names, "[Net]" and "[net]"
// are one section.
std::string UniConfigSections::fold(const char* name) const {
    std::string k = name ? name : "";
    if (!m_caseSensitive)
        for (char& c : k)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

void UniConfigSections::rebuildIndex() {
    m_index.clear();
    for (size_t i = 0; i < m_sections.size(); ++i) m_index[fold(m_sections[i].name.c_str())] = i;
}

// The caller must hold the lock. Each UniConfig lives on the heap behind a unique_ptr, so this
// pointer survives growth of m_sections and is lost only when its section is erased or all
// sections are cleared.
UniConfig* UniConfigSections::findSection(const char* name) const {
    auto it = m_index.find(fold(name));
    return it == m_index.end() ? nullptr : m_sections[it->second].config.get();
}

UniConfig* UniConfigSections::findOrCreate(const char* name) {
    if (UniConfig* c = findSection(name)) return c;
    // A new section inherits the logger, the case rule and the boolean style; its name keeps the
    // spelling first used.
    m_sections.push_back({name, std::make_unique<UniConfig>(m_logger, m_caseSensitive, m_boolStyle)});
    m_index.emplace(fold(name), m_sections.size() - 1);
    return m_sections.back().config.get();
}

UniStr UniConfigSections::toString() const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    std::string out;
    // Example: section "net" holding host=a gives "[net]\r\nhost = a\r\n\r\n"; the blank line
    // after each section is skipped when the text is parsed back.
    for (const Section& s : m_sections) {
        out += "[";
        out += s.name;
        out += "]\r\n";
        UniStr body = s.config->toString();
        out.append(body.c_str(), static_cast<size_t>(body.length()));
        out += "\r\n";
    }
    return UniStr(std::string_view(out));
}

bool UniConfigSections::reload() {
    UniLockGuard<UniMutex> g(m_mutex.get());
    if (m_fileName.empty()) {
        m_lastError = UniConfig::ERROR_UNSUPPORTED;
        logError("UniConfigSections::reload() ERROR_UNSUPPORTED: filename not specified in constructor");
        return false;
    }
    ReaderFile* reader = new ReaderFile(m_fileName.c_str(), ReaderFile::MODE_BINARY);
    bool ok = reload(reader);
    // The reader is released whether or not the read succeeded.
    reader->release();
    return ok;
}

bool UniConfigSections::reload(Reader* reader) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    if (!reader) return false;
    UniStr rt = reader->toString();
    // A ReaderFile that failed to open reports it through getLastError, so this is checked before
    // the size is asked for.
    if (reader->getLastError() != 0) {
        m_lastError = UniConfig::ERROR_READ;
        int code = reader->getLastError();
        logError("UniConfigSections::reload() ERROR_READ: cannot open file [reader=%s; error code=%d (%s)]",
                 rt.c_str(), code, AbstractByteStream::getErrorName(code));
        return false;
    }
    long long size = reader->getSize();
    if (size < 0) {
        m_lastError = UniConfig::ERROR_READ;
        logError("UniConfigSections::reload() ERROR_READ: cannot get file size [reader=%s; filesize=%lld]",
                 rt.c_str(), size);
        return false;
    }
    // An empty source returns false without setting m_lastError, and the old sections stay.
    if (size == 0) return false;
    std::string text;
    try {
        // A size beyond INT32_MAX would overflow the int offsets of the read loop, so it takes the
        // same out-of-memory path as a failed allocation.
        if (size > INT32_MAX) throw std::bad_alloc();
        text.resize(static_cast<size_t>(size));
    } catch (...) {
        m_lastError = UniConfig::ERROR_OUT_OF_MEMORY;
        logError("UniConfigSections::reload() ERROR_OUT_OF_MEMORY: cannot allocate read buffer [reader=%s; filesize=%lld]",
                 rt.c_str(), size);
        return false;
    }
    int got = 0;
    // read may return fewer bytes than asked; zero or a negative count stops the loop, and the
    // shortfall is reported below.
    while (got < size) {
        int n = reader->read(&text[static_cast<size_t>(got)], static_cast<int>(size - got));
        if (n <= 0) break;
        got += n;
    }
    if (got != size) {
        m_lastError = UniConfig::ERROR_READ;
        logError("UniConfigSections::reload() ERROR_READ: readBytes() returned unexpected value [reader=%s; filesize=%lld; bytesRead=%d]",
                 rt.c_str(), size, got);
        return false;
    }
    // Replace the old sections only once the whole file is in.
    m_sections.clear();
    m_index.clear();
    // parseInto never fails, so a readable source returns true even when lines were skipped.
    parseInto(text.c_str());
    return true;
}

bool UniConfigSections::save() {
    UniLockGuard<UniMutex> g(m_mutex.get());
    if (m_fileName.empty()) {
        m_lastError = UniConfig::ERROR_UNSUPPORTED;
        logError("UniConfigSections::save() ERROR_UNSUPPORTED: filename not specified in constructor");
        return false;
    }
    UniStr text = toString();
    std::string data(text.c_str(), static_cast<size_t>(text.length()));
    int written = 0;
    int rc = UniConfig::writeFileAtomically(m_fileName.c_str(), data, written);
    if (rc == 0) return true;
    // Every nonzero code becomes ERROR_WRITE; the code only picks the message, and
    // writeFileAtomically has left the old file as it was.
    m_lastError = UniConfig::ERROR_WRITE;
    if (rc == -2) {
        logError("UniConfigSections::save() ERROR_WRITE: cannot open file [reader = \"%s\"; WriterFile error code = %d]",
                 m_fileName.c_str(), rc);
    } else if (rc == -1) {
        logError("UniConfigSections::save() ERROR_WRITE: writeBytes() returned unexpected value [reader = \"%s\"; bytesToWrite = %d; writtenBytes = %d]",
                 m_fileName.c_str(), text.length(), written);
    } else {
        logError("UniConfigSections::save() ERROR_WRITE: cannot replace file [reader = \"%s\"]",
                 m_fileName.c_str());
    }
    return false;
}

bool UniConfigSections::save(Writer* writer) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    if (!writer) return false;
    UniStr wt = writer->toString();
    if (writer->getLastError() != 0) {
        m_lastError = UniConfig::ERROR_WRITE;
        logError("UniConfigSections::save() ERROR_WRITE: cannot open file [reader = \"%s\"; WriterFile error code = %d]",
                 wt.c_str(), writer->getLastError());
        return false;
    }
    UniStr text = toString();
    // The whole text goes in one write call, and a short count is an error with no retry; the
    // writer is neither closed nor released here.
    int written = writer->write(text.c_str(), text.length());
    if (written != text.length()) {
        m_lastError = UniConfig::ERROR_WRITE;
        logError("UniConfigSections::save() ERROR_WRITE: writeBytes() returned unexpected value [reader = \"%s\"; bytesToWrite = %d; writtenBytes = %d]",
                 wt.c_str(), text.length(), written);
        return false;
    }
    return true;
}

UniMapStrStr* UniConfigSections::getSection(const UniStr& name, bool synchronized) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(name.c_str());
    if (!c) return nullptr;
    // The map is a fresh copy made with new and not freed here, so it is the caller's to delete.
    // Later changes to the section do not reach it, and a missing section gives null.
    auto* map = new UniMapStrStr(synchronized, m_caseSensitive);
    UniStr k, v;
    for (int i = 0; i < c->size(); ++i)
        if (c->getAt(i, k, v)) map->put(k, v);
    return map;
}

UniMapStrStr* UniConfigSections::getSection(const char* name, bool synchronized) const {
    return getSection(UniStr(name), synchronized);
}

UniStr UniConfigSections::getSectionText(const UniStr& name, bool withHeader) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(name.c_str());
    if (!c) return UniStr();
    UniStr out;
    // The header uses the name as passed in, so in case-insensitive mode asking for "net" gives
    // "[net]" even when the section is stored as "Net".
    if (withHeader) {
        out.append("[");
        out.append(name);
        out.append("]\r\n");
    }
    out.append(c->toString());
    return out;
}

UniStr UniConfigSections::getSectionText(const char* name, bool withHeader) const {
    return getSectionText(UniStr(name), withHeader);
}

void UniConfigSections::clear() {
    UniLockGuard<UniMutex> g(m_mutex.get());
    m_sections.clear();
    m_index.clear();
}

bool UniConfigSections::containsKey(const UniStr& section, const UniStr& key) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c && c->containsKey(key);
}

bool UniConfigSections::containsKey(const char* section, const char* key) const {
    return containsKey(UniStr(section), UniStr(key));
}

bool UniConfigSections::containsValue(const UniStr& section, const UniStr& value) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c && c->containsValue(value);
}

bool UniConfigSections::containsValue(const char* section, const char* value) const {
    return containsValue(UniStr(section), UniStr(value));
}

UniStr UniConfigSections::getKeyAt(const UniStr& section, int index) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c ? c->getKeyAt(index) : UniStr();
}

UniStr UniConfigSections::getKeyAt(const char* section, int index) const {
    return getKeyAt(UniStr(section), index);
}

bool UniConfigSections::getAt(const UniStr& section, int index, UniStr& key, UniStr& value) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    // The outputs are emptied first, so a missing section leaves them empty just as an
    // out-of-range index does.
    key = "";
    value = "";
    UniConfig* c = findSection(section.c_str());
    return c && c->getAt(index, key, value);
}

bool UniConfigSections::getAt(const char* section, int index, UniStr& key, UniStr& value) const {
    return getAt(UniStr(section), index, key, value);
}

UniStr UniConfigSections::getString(const UniStr& section, const UniStr& key,
                                    const UniStr& defaultValue) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    // A missing section gives the default, the same as a missing key.
    return c ? c->getString(key, defaultValue) : defaultValue;
}

UniStr UniConfigSections::getString(const char* section, const char* key,
                                    const char* defaultValue) const {
    return getString(UniStr(section), UniStr(key), UniStr(defaultValue));
}

UniStr UniConfigSections::getString(const UniStr& section, const char* key,
                                    const char* defaultValue) const {
    return getString(section, UniStr(key), UniStr(defaultValue));
}

UniStr UniConfigSections::getString(const char* section, const UniStr& key,
                                    const UniStr& defaultValue) const {
    return getString(UniStr(section), key, defaultValue);
}

int UniConfigSections::getInt(const UniStr& section, const UniStr& key, int defaultValue) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c ? c->getInt(key, defaultValue) : defaultValue;
}

int UniConfigSections::getInt(const char* section, const char* key, int defaultValue) const {
    return getInt(UniStr(section), UniStr(key), defaultValue);
}

int UniConfigSections::getInt(const UniStr& section, const char* key, int defaultValue) const {
    return getInt(section, UniStr(key), defaultValue);
}

bool UniConfigSections::getBool(const UniStr& section, const UniStr& key, bool defaultValue) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c ? c->getBool(key, defaultValue) : defaultValue;
}

bool UniConfigSections::getBool(const char* section, const char* key, bool defaultValue) const {
    return getBool(UniStr(section), UniStr(key), defaultValue);
}

bool UniConfigSections::getBool(const UniStr& section, const char* key, bool defaultValue) const {
    return getBool(section, UniStr(key), defaultValue);
}

double UniConfigSections::getDouble(const UniStr& section, const UniStr& key,
                                    double defaultValue) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(section.c_str());
    return c ? c->getDouble(key, defaultValue) : defaultValue;
}

double UniConfigSections::getDouble(const char* section, const char* key,
                                    double defaultValue) const {
    return getDouble(UniStr(section), UniStr(key), defaultValue);
}

double UniConfigSections::getDouble(const UniStr& section, const char* key,
                                    double defaultValue) const {
    return getDouble(section, UniStr(key), defaultValue);
}

void UniConfigSections::setString(const UniStr& section, const UniStr& key, const UniStr& value) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    // findOrCreate adds the section before the key is checked, so an empty key, which
    // UniConfig::setString ignores, still leaves a new empty section.
    findOrCreate(section.c_str())->setString(key, value);
}

void UniConfigSections::setString(const char* section, const char* key, const char* value) {
    setString(UniStr(section), UniStr(key), UniStr(value));
}

void UniConfigSections::setString(const UniStr& section, const char* key, const char* value) {
    setString(section, UniStr(key), UniStr(value));
}

void UniConfigSections::setString(const char* section, const UniStr& key, const UniStr& value) {
    setString(UniStr(section), key, value);
}

void UniConfigSections::setInt(const UniStr& section, const UniStr& key, int value) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    findOrCreate(section.c_str())->setInt(key, value);
}

void UniConfigSections::setInt(const char* section, const char* key, int value) {
    setInt(UniStr(section), UniStr(key), value);
}

void UniConfigSections::setInt(const UniStr& section, const char* key, int value) {
    setInt(section, UniStr(key), value);
}

void UniConfigSections::setBool(const UniStr& section, const UniStr& key, bool value) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    findOrCreate(section.c_str())->setBool(key, value);
}

void UniConfigSections::setBool(const char* section, const char* key, bool value) {
    setBool(UniStr(section), UniStr(key), value);
}

void UniConfigSections::setBool(const UniStr& section, const char* key, bool value) {
    setBool(section, UniStr(key), value);
}

void UniConfigSections::removeKey(const UniStr& section, const UniStr& key) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    // A missing section stays missing; removal never creates one.
    if (UniConfig* c = findSection(section.c_str())) c->remove(key);
}

void UniConfigSections::removeKey(const char* section, const char* key) {
    removeKey(UniStr(section), UniStr(key));
}

void UniConfigSections::removeSection(const UniStr& name) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    auto it = m_index.find(fold(name.c_str()));
    if (it == m_index.end()) return;
    // Erasing destroys the section's UniConfig and shifts the later positions, so the index is
    // rebuilt.
    m_sections.erase(m_sections.begin() + static_cast<long>(it->second));
    rebuildIndex();
}

void UniConfigSections::removeSection(const char* name) { removeSection(UniStr(name)); }

int UniConfigSections::getSectionSize(const UniStr& name) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    UniConfig* c = findSection(name.c_str());
    // -1 for a missing section keeps it apart from an existing but empty section, which gives 0.
    return c ? c->size() : -1;
}

int UniConfigSections::getSectionSize(const char* name) const {
    return getSectionSize(UniStr(name));
}

int UniConfigSections::getSectionCount() const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    return static_cast<int>(m_sections.size());
}

UniStr UniConfigSections::getSectionNameAt(int index) const {
    UniLockGuard<UniMutex> g(m_mutex.get());
    if (index < 0 || index >= static_cast<int>(m_sections.size())) return UniStr();
    return UniStr(m_sections[static_cast<size_t>(index)].name.c_str());
}

// Adds to the current sections without clearing them: a repeated section merges, and keys already
// present win.
bool UniConfigSections::parse(const char* text) {
    UniLockGuard<UniMutex> g(m_mutex.get());
    parseInto(text);
    return true;
}

void UniConfigSections::parseInto(const char* text) {
    if (!text) return;
    const char* fn = m_fileName.c_str();
    // current is null before the first header and after an empty one, and key lines are dropped
    // while it is null.
    UniConfig* current = nullptr;
    std::string currentName;
    const char* p = text;
    while (*p) {
        size_t n = strcspn(p, "\r\n");
        std::string line = trimBlanks(std::string(p, n));
        p += n;
        while (*p == '\r' || *p == '\n') ++p;
        if (line.empty()) continue;

        // A header is a trimmed line that starts with '[' and ends with ']'; "[a] ; x" is not a
        // header and is read as a key line if it holds '='.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            std::string name = trimBlanks(line.substr(1, line.size() - 2));
            if (name.empty()) {
                logWarn("UniConfigSections::parse() found an empty sectionName; values will be skipped [filename = \"%s\"]",
                        fn);
                current = nullptr;
                continue;
            }
            // A repeated header reopens the existing section: its new lines are added, and keys
            // the section already holds are skipped.
            if (findSection(name.c_str())) {
                logWarn("UniConfigSections::parse() found a duplicated sectionName; values will be inserted in the existing section [filename = \"%s\"; sectioName = \"%s\"]",
                        fn, name.c_str());
            }
            current = findOrCreate(name.c_str());
            currentName = name;
            continue;
        }
        if (!current) continue;
        char c = line[0];
        // Comment lines are tested only after the header test, and only inside a section; before
        // any header the check above has already dropped them.
        if (c == '#' || c == '!' || c == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' separates: a value may hold '=' and tabs.
        std::string key = trimBlanks(line.substr(0, eq));
        // Unlike UniConfig::parse, leading '=' signs are not skipped: "=x" gives an empty key and
        // is dropped, while "a = b=c" gives the key "a" and the value "b=c".
        std::string value = trimBlanks(line.substr(eq + 1));
        if (key.empty()) {
            logWarn("UniConfigSections::parse() skipping an empty key [filename = \"%s\"; sectionName = \"%s\"]",
                    fn, currentName.c_str());
            continue;
        }
        // The first occurrence wins, and the section's case rule decides which keys count as the
        // same.
        if (current->containsKey(key.c_str())) {
            logWarn("UniConfigSections::parse() skipping a duplicated key [filename = \"%s\"; sectionName = \"%s\"; key = \"%s\"]",
                    fn, currentName.c_str(), key.c_str());
            continue;
        }
        // No key stored here can start with a comment mark, since such lines were dropped above.
        current->setString(key.c_str(), value.c_str());
    }
}
