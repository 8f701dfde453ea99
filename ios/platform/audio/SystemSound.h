#pragma once

#include <cstdint>
#include <vector>

using SystemSoundID = uint32_t;
// The vibrate "sound".
constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// There is no vibrator here: each play is recorded with its time (the main
// loop's clock), for tests and diagnostics.
void AudioServicesPlaySystemSound(SystemSoundID id);

struct SystemSoundRecord {
    SystemSoundID id;
    int64_t timeMs;
};
namespace SystemSounds {
std::vector<SystemSoundRecord> played();
void reset();
}  // namespace SystemSounds
