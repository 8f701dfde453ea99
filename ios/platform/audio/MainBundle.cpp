/*
 * Holds one process-wide resource path behind a mutex; reads return a copy, so a concurrent
 * setResourcePath is never seen half-written.
 */
#include "ios/platform/audio/MainBundle.h"

#include <mutex>

#ifndef VORLIX_IOS_RESOURCE_DIR
#define VORLIX_IOS_RESOURCE_DIR "resources"
#endif

namespace {
std::mutex g_mutex;
std::string g_path = VORLIX_IOS_RESOURCE_DIR;
}  // namespace

std::string MainBundle::resourcePath() {
    std::lock_guard lock(g_mutex);
    return g_path;
}

void MainBundle::setResourcePath(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_path = path;
}
