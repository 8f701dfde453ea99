/*
 * Appends each play, with the main loop's current time, to one process-wide list behind a mutex;
 * played returns a copy of that list and reset empties it.
 */
#include "ios/platform/audio/SystemSound.h"

#include <mutex>

#include "ios/platform/MainLoop.h"

namespace {
std::mutex g_mutex;
std::vector<SystemSoundRecord> g_played;
}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID id) {
    int64_t now = MainLoop::main().nowMs();
    std::lock_guard lock(g_mutex);
    g_played.push_back({id, now});
}

std::vector<SystemSoundRecord> SystemSounds::played() {
    std::lock_guard lock(g_mutex);
    return g_played;
}

void SystemSounds::reset() {
    std::lock_guard lock(g_mutex);
    g_played.clear();
}
