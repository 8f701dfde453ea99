#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/strings/UniStr.h"

class UniLogger;

// A flat settings file of "key = value" lines, read whole into memory, with
// typed getters and setters. Not synchronized: users serialise access.
class UniConfig {
public:
    enum ErrorCode {
        ERROR_NONE = 0,
        ERROR_UNSUPPORTED = -1,  // no file name
        ERROR_OUT_OF_MEMORY = -2,
        ERROR_READ = -3,
        ERROR_WRITE = -5,
    };
    // Boolean style: BOOL_DIGITS writes "1"/"0", anything else "true"/"false".
    enum { BOOL_WORDS = 0, BOOL_DIGITS = 1 };

    explicit UniConfig(UniLogger* logger = nullptr, bool caseSensitive = true,
                       int boolStyle = BOOL_WORDS);
    // Sets the file name and reads it.
    UniConfig(const char* fileName, UniLogger* logger = nullptr, bool caseSensitive = true,
              int boolStyle = BOOL_WORDS);
    UniConfig(const UniConfig&) = delete;
    UniConfig& operator=(const UniConfig&) = delete;
    virtual ~UniConfig();

    // Code of the most recent failure; success does not reset it.
    virtual int getLastError() const;
    // Every entry as "key = value\r\n" in insertion order.
    virtual UniStr toString() const;
    // Reads the file. True only when the whole file was read; on any
    // failure (an empty file included) the previous entries stay.
    virtual bool reload();
    // Reads another file once; the file name is empty afterwards.
    virtual bool reloadFrom(const char* fileName);
    virtual void setFileName(const char* fileName);
    virtual UniStr getFileName() const;
    // Writes the file atomically (temporary file, fsync, rename; 0600).
    virtual bool save();
    virtual bool isEmpty() const;
    virtual void clear();
    virtual bool containsKey(const char* key) const;
    virtual bool containsKey(const UniStr& key) const;
    virtual bool containsValue(const char* value) const;
    virtual bool containsValue(const UniStr& value) const;
    // Empty text when out of range.
    virtual UniStr getKeyAt(int index) const;
    // False (outputs emptied) when out of range.
    virtual bool getAt(int index, UniStr& key, UniStr& value) const;
    virtual UniStr getString(const char* key, const char* defaultValue) const;
    virtual UniStr getString(const UniStr& key, const UniStr& defaultValue) const;
    virtual int getInt(const char* key, int defaultValue) const;
    virtual int getInt(const UniStr& key, int defaultValue) const;
    virtual double getDouble(const char* key, double defaultValue) const;
    virtual double getDouble(const UniStr& key, double defaultValue) const;
    // "1"/"0" with BOOL_DIGITS, else "true"/"false" (any case); any other
    // text gives the default.
    virtual bool getBool(const char* key, bool defaultValue) const;
    virtual bool getBool(const UniStr& key, bool defaultValue) const;
    // Replaces an existing key and moves it to the end; an empty key is
    // ignored.
    virtual void setString(const char* key, const char* value);
    virtual void setString(const UniStr& key, const UniStr& value);
    virtual void setInt(const char* key, int value);
    virtual void setInt(const UniStr& key, int value);
    virtual void setBool(const char* key, bool value);
    virtual void setBool(const UniStr& key, bool value);
    virtual void remove(const char* key);
    virtual void remove(const UniStr& key);
    virtual int size() const;
    // Adds the lines of text (the first occurrence of a key wins). Always true.
    virtual bool parse(const char* text);
    virtual bool parse(const UniStr& text);
    virtual void init(UniLogger* logger, bool caseSensitive, int boolStyle);

    bool isCaseSensitive() const noexcept { return m_caseSensitive; }
    int getBoolStyle() const noexcept { return m_boolStyle; }
    UniLogger* getLogger() const noexcept { return m_logger; }

    // Helpers shared with the sectioned file.
    // Reads a whole file: 0, or ERROR_READ / ERROR_OUT_OF_MEMORY with the
    // reader's error code, the size and the bytes read for the message.
    struct ReadResult {
        int code = 0;
        int readerError = 0;
        long long size = 0;
        int bytesRead = 0;
    };
    static ReadResult readWholeFile(const char* path, std::string& out);
    // Writes a file atomically: 0 on success; OPEN_ERROR (-2) when the
    // temporary file cannot be made, -1 on a short write (written tells
    // how many bytes went), -5 when it cannot be synced or renamed. A
    // failure leaves the old file untouched.
    static int writeFileAtomically(const char* path, const std::string& data, int& written);
    static const char* boolText(bool value, int style);
    static bool parseBool(const char* text, int style, bool defaultValue);

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    std::string foldKey(const char* key) const;
    const Entry* find(const char* key) const;
    void rebuildIndex();
    void put(const char* key, const char* value);
    void logError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logWarn(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    int m_lastError = 0;
    UniLogger* m_logger = nullptr;
    std::string m_fileName;
    int m_boolStyle = BOOL_WORDS;
    bool m_caseSensitive = true;
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};
