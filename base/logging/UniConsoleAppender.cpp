#include "base/logging/UniConsoleAppender.h"

#include <cstdio>

namespace {
// Created at start-up and never destroyed, so logging from static
// destructors still finds it.
[[maybe_unused]] UniMutex& g_consoleMutexAtStart = UniConsoleAppender::consoleMutex();
}  // namespace

UniMutex& UniConsoleAppender::consoleMutex() {
    static UniMutex* m = new UniMutex();
    return *m;
}

UniConsoleAppender::UniConsoleAppender(const char* name, const UniConfig& config)
    : UniAppender(name, config) {}

void UniConsoleAppender::write(const UniLogRecord*, const char* line) {
    UniMutexLock lock(consoleMutex());
    fputs(line, stdout);
}
