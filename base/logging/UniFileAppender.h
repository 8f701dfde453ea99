#pragma once

#include <cstdio>
#include <string>

#include "base/logging/UniAppender.h"
#include "base/threads/UniMutex.h"

// Appends lines to one file, flushing each. The file opens at the first
// write; a failed open is tried again at the next one.
class UniFileAppender : public UniAppender {
public:
    // Path: "appender.<name>.File"; a bare file name (no '/' or '\') gets
    // "appender.<name>.Root" put in front as it is.
    UniFileAppender(const char* name, const UniConfig& config);
    ~UniFileAppender() override;

    void write(const UniLogRecord* record, const char* line) override;

    virtual bool isOpen() const;
    virtual std::string getFileName() const;
    virtual void reserved() {}
    virtual bool open();
    // Creates the missing folders, then opens the file for appending
    // (created 0600).
    virtual bool openPath(const std::string& path);
    virtual bool close();

protected:
    std::string m_path;
    FILE* m_file = nullptr;
    mutable UniMutex m_mutex;
    bool m_opened = false;
};
