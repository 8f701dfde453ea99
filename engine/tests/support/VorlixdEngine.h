#pragma once

// A vorlixd started by a test, its notification lines collected, and the
// tone check on the speaker WAV it writes.

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/tests/support/ChildProcess.h"

constexpr int kSpeakerRate = 16000;

using vorlix_test::rtpPortsOption;

// One vorlixd, its output collected.
struct Engine {
    // limitSec: the most the engine may live.
    bool start(const std::vector<std::string>& args, int limitSec = 60) {
        std::vector<std::string> full = {"timeout", std::to_string(limitSec), VORLIXD_PATH, "--quiet"};
        const std::vector<std::string> rtp = rtpPortsOption();
        full.insert(full.end(), rtp.begin(), rtp.end());
        full.insert(full.end(), args.begin(), args.end());
        return child.start(full) && child.waitOutput("\"notification\":\"initCompleted\"", 30000) &&
               child.waitOutput("endpointNotification", 30000);
    }
    bool waitEvent(const std::string& name, int ms = 20000) {
        return child.waitOutput("\"eventName\":\"" + name + "\"", ms);
    }
    int stop() {
        child.signal(SIGTERM);
        return child.wait(30000);
    }
    ChildProcess child;
};

// Seconds of 100 ms blocks in which the tone stands well above the other
// tone and the block is not silent.
inline double toneSeconds(const std::vector<int16_t>& s, double hz, double otherHz) {
    const int block = kSpeakerRate / 10;
    int hits = 0;
    for (size_t at = 0; at + block <= s.size(); at += block) {
        const double want = audio_probe::goertzel(s.data() + at, block, hz, kSpeakerRate);
        const double other = audio_probe::goertzel(s.data() + at, block, otherHz, kSpeakerRate);
        if (audio_probe::energy(s.data() + at, block) > 1e4 && want > 20 * other) ++hits;
    }
    return hits / 10.0;
}
