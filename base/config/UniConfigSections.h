#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/config/UniConfig.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class Reader;
class Writer;
class UniLogger;
class UniMapStrStr;

// A settings file of "[section]" headers each followed by "key = value"
// lines; one UniConfig per section. When synchronized every operation runs
// under one recursive mutex.
class UniConfigSections {
public:
    UniConfigSections(bool synchronized, const char* fileName, UniLogger* logger = nullptr,
                      bool caseSensitive = true, int boolStyle = UniConfig::BOOL_WORDS);
    UniConfigSections(const UniConfigSections&) = delete;
    UniConfigSections& operator=(const UniConfigSections&) = delete;
    virtual ~UniConfigSections();

    virtual int getLastError() const;
    // "[name]\r\n", the section's lines and an empty line, per section.
    virtual UniStr toString() const;
    // Read the named file; on failure the previous sections stay.
    virtual bool reload();
    // Write the named file atomically.
    virtual bool save();
    virtual bool reload(Reader* reader);
    virtual bool save(Writer* writer);

    void setFileName(const char* fileName);
    UniStr getFileName() const;

    // A new map (owned by the caller) with copies of the section's entries;
    // null when there is no such section.
    virtual UniMapStrStr* getSection(const UniStr& name, bool synchronized) const;
    UniMapStrStr* getSection(const char* name, bool synchronized) const;
    virtual UniStr getSectionText(const UniStr& name, bool withHeader) const;
    UniStr getSectionText(const char* name, bool withHeader) const;
    virtual void clear();
    virtual bool containsKey(const UniStr& section, const UniStr& key) const;
    bool containsKey(const char* section, const char* key) const;
    virtual bool containsValue(const UniStr& section, const UniStr& value) const;
    bool containsValue(const char* section, const char* value) const;
    virtual UniStr getKeyAt(const UniStr& section, int index) const;
    UniStr getKeyAt(const char* section, int index) const;
    virtual bool getAt(const UniStr& section, int index, UniStr& key, UniStr& value) const;
    bool getAt(const char* section, int index, UniStr& key, UniStr& value) const;

    virtual UniStr getString(const UniStr& section, const UniStr& key,
                             const UniStr& defaultValue) const;
    UniStr getString(const char* section, const char* key, const char* defaultValue) const;
    UniStr getString(const UniStr& section, const char* key, const char* defaultValue) const;
    UniStr getString(const char* section, const UniStr& key, const UniStr& defaultValue) const;
    virtual int getInt(const UniStr& section, const UniStr& key, int defaultValue) const;
    int getInt(const char* section, const char* key, int defaultValue) const;
    int getInt(const UniStr& section, const char* key, int defaultValue) const;
    virtual bool getBool(const UniStr& section, const UniStr& key, bool defaultValue) const;
    bool getBool(const char* section, const char* key, bool defaultValue) const;
    bool getBool(const UniStr& section, const char* key, bool defaultValue) const;
    virtual double getDouble(const UniStr& section, const UniStr& key, double defaultValue) const;
    double getDouble(const char* section, const char* key, double defaultValue) const;
    double getDouble(const UniStr& section, const char* key, double defaultValue) const;

    // The setters create a missing section first.
    virtual void setString(const UniStr& section, const UniStr& key, const UniStr& value);
    void setString(const char* section, const char* key, const char* value);
    void setString(const UniStr& section, const char* key, const char* value);
    void setString(const char* section, const UniStr& key, const UniStr& value);
    virtual void setInt(const UniStr& section, const UniStr& key, int value);
    void setInt(const char* section, const char* key, int value);
    void setInt(const UniStr& section, const char* key, int value);
    virtual void setBool(const UniStr& section, const UniStr& key, bool value);
    void setBool(const char* section, const char* key, bool value);
    void setBool(const UniStr& section, const char* key, bool value);

    virtual void removeKey(const UniStr& section, const UniStr& key);
    void removeKey(const char* section, const char* key);
    virtual void removeSection(const UniStr& name);
    void removeSection(const char* name);
    // Number of keys, -1 without the section.
    virtual int getSectionSize(const UniStr& name) const;
    int getSectionSize(const char* name) const;
    virtual int getSectionCount() const;
    // Empty for an index out of range.
    virtual UniStr getSectionNameAt(int index) const;
    // Adds the sections and lines of text. Always true.
    virtual bool parse(const char* text);
    virtual void init(bool synchronized, UniLogger* logger, bool caseSensitive, int boolStyle);

private:
    struct Section {
        std::string name;
        std::unique_ptr<UniConfig> config;
    };
    using Sections = std::vector<Section>;

    std::string fold(const char* name) const;
    UniConfig* findSection(const char* name) const;
    UniConfig* findOrCreate(const char* name);
    void rebuildIndex();
    // Parses into the given sections (the current ones or a fresh set).
    void parseInto(const char* text);
    void logError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logWarn(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    int m_lastError = 0;
    UniLogger* m_logger = nullptr;
    std::string m_fileName;
    int m_boolStyle = UniConfig::BOOL_WORDS;
    bool m_synchronized = false;
    bool m_caseSensitive = true;
    std::unique_ptr<UniMutex> m_mutex;  // only when synchronized
    Sections m_sections;
    std::unordered_map<std::string, size_t> m_index;
};
