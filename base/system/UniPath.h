#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

// A folder path split into components. The text always uses '/' and ends
// with '/'; "." and ".." are ordinary components (nothing resolves them).
class UniPath {
public:
    // Special folders for getSpecialFolder.
    enum SpecialFolder {
        FOLDER_CURRENT = 0,  // current working directory
        FOLDER_TEMP = 1,     // <root>/tmp with a given root, else $TMPDIR or /tmp
        FOLDER_APPDATA = 2,  // the resources (default <root>/appdata)
        FOLDER_LIBRARY = 3,  // <root>/Library with a given root, else the data folder
        FOLDER_LIBRARY2 = 4,
    };

    // Returns true for names to skip.
    using Filter = std::function<bool(const char* name)>;

    UniPath() = default;
    UniPath(const UniStrAbstract& text);
    UniPath(const char* text);
    UniPath(const UniPath& other) = default;
    virtual UniPath& operator=(const UniPath& other);
    virtual ~UniPath();

    // False when this path is not empty and other is absolute.
    virtual bool append(const UniPath& other);
    virtual bool append(const UniStrAbstract& text);
    virtual bool append(const char* text);
    // Puts other before component `index`.
    virtual bool insert(const UniPath& other, int index);
    // Components from..from+count-1 (count 0: to the end).
    virtual UniPath getSubPath(int from, int count) const;
    virtual int getComponentCount() const;
    // Component 0, with the leading slashes unless `relative`.
    virtual UniPath getRootPath(bool relative) const;
    // Empty text when the index is out of range.
    virtual UniStr getComponent(int index) const;
    // Starts with '/' or holds ':' anywhere.
    virtual bool isAbsolute() const;
    // Never true: set turns every backslash into a slash.
    virtual bool isUNC() const;
    virtual bool exists() const;
    // Creates every missing folder of the path (mode 0700).
    virtual bool mkdirs() const;
    // Removes the (empty) folder; nothing without the confirm flag.
    virtual bool remove(bool confirm) const;
    virtual void set(const UniStrAbstract& text);
    virtual void set(const char* text);
    virtual UniStr toString() const;

    const char* c_str() const noexcept { return m_text.c_str(); }
    const std::string& text() const noexcept { return m_text; }

    // The folder for the kind; created when missing and `create` is set.
    static UniPath getSpecialFolder(int kind, bool create);

    // Full paths of the files (non-folders) of this folder, in directory
    // order, then those of every subfolder when recursive.
    UniStrArray listFiles(const Filter& filter = nullptr, bool recursive = false) const;
    // Folder texts (this path, the name, "/") of the subfolders.
    UniStrArray listFolders(const Filter& filter = nullptr, bool includeDots = false) const;

private:
    int leadingSlashes() const;

    std::string m_text;
    std::string m_root;  // host of a UNC path; always empty
    std::vector<std::string> m_components;
};
