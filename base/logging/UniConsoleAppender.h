#pragma once

#include "base/logging/UniAppender.h"
#include "base/threads/UniMutex.h"

// Writes each line to standard output, unchanged and unflushed.
class UniConsoleAppender : public UniAppender {
public:
    UniConsoleAppender(const char* name, const UniConfig& config);
    void write(const UniLogRecord* record, const char* line) override;

    // Serialises all console output of the process.
    static UniMutex& consoleMutex();
};
