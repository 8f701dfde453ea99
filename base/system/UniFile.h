#pragma once

#include <cstdint>
#include <string>

#include "base/system/UniPath.h"
#include "base/strings/UniStr.h"

class ReaderFile;

// A file named by its folder and its name.
class UniFile {
public:
    UniFile() = default;
    // Split at the last '/': the folder before it, the name after it.
    explicit UniFile(const UniStrAbstract& fullPath);
    explicit UniFile(const char* fullPath);
    UniFile(const UniPath& folder, const UniStrAbstract& name);
    UniFile(const UniPath& folder, const char* name);
    UniFile(const UniFile& other) = default;
    virtual UniFile& operator=(const UniFile& other);
    virtual ~UniFile();

    // Without the extension the name is cut before its last '.'.
    virtual UniStr getName(bool withExtension = true) const;
    virtual UniPath getFolder() const;
    // Empty.
    virtual UniStr getInfoText() const;
    virtual UniStr getFullPath() const;
    // Text after the last '.', empty without one.
    virtual UniStr getExtension() const;
    virtual bool exists() const;
    virtual bool isDirectory() const;
    // -1.
    virtual int64_t getInfoValue() const;
    // Size from stat, -1 when that fails.
    virtual int64_t getSize() const;
    // Size of the opened file, -1 when it cannot be opened.
    virtual int64_t getLength() const;
    // Creates the file empty (mode 0600); false when it exists already, so
    // it never truncates. With createFolder a missing folder is made first.
    virtual bool create(bool createFolder);
    virtual bool remove();
    // False when this file is missing, or the destination exists and
    // overwrite is not set.
    virtual bool copyTo(const UniFile& destination, bool overwrite);
    // copyTo, then remove.
    virtual bool moveTo(const UniFile& destination, bool overwrite);

    // A new reader ("rb") with one reference for the caller, or null.
    ReaderFile* openReader() const;

    std::string fullPath() const { return m_folder.text() + m_name; }

private:
    void split(const char* fullPath);

    UniPath m_folder;
    std::string m_name;
};
