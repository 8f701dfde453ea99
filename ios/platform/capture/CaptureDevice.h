#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ios/platform/capture/FrameSource.h"

// The session presets the facility knows.
namespace CapturePreset {
inline constexpr const char* k352x288 = "352x288";
inline constexpr const char* kMedium = "medium";  // 480 x 360
// The frame size of a preset; false for an unknown one.
bool size(const std::string& preset, int& width, int& height);
}  // namespace CapturePreset

// A frame-rate range of a camera's active format; durations in ns.
struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    int64_t minFrameDuration = 0;  // 1 / maxFrameRate
    int64_t maxFrameDuration = 0;  // 1 / minFrameRate
    static FrameRateRange of(double minRate, double maxRate);
};

// A video capture device (camera) of the machine: where it faces, its
// flash and torch, the frame-rate ranges of its active format, the presets
// it can film at and what it films. Configuration changes (frame
// durations, flash and torch modes) need the device locked.
class CaptureDevice {
public:
    enum Position { POSITION_UNSPECIFIED = 0, POSITION_BACK = 1, POSITION_FRONT = 2 };

    struct Config {
        std::string name;
        int position = POSITION_UNSPECIFIED;
        bool hasFlash = false;
        bool hasTorch = false;
        std::vector<FrameRateRange> ranges{FrameRateRange::of(1, 30)};
        std::set<std::string> presets{CapturePreset::k352x288, CapturePreset::kMedium};
        bool lockable = true;        // false: lockForConfiguration fails
        bool inputCreatable = true;  // false: no device input can be made
        bool sessionAccepts = true;  // false: a session refuses its input
        int bytesPerRow = 0;         // row padding of its pictures; 0 packed
        // Null: the synthetic pattern.
        std::shared_ptr<FrameSource> source;
    };

    explicit CaptureDevice(Config config);

    // The video devices of the machine, in order (a front and a back
    // pattern camera until set).
    static std::vector<std::shared_ptr<CaptureDevice>> devices();
    static void setDevices(std::vector<std::shared_ptr<CaptureDevice>> devices);
    // Back to the two pattern cameras.
    static void resetDevices();

    const std::string& name() const { return m_config.name; }
    int position() const { return m_config.position; }
    bool hasFlash() const { return m_config.hasFlash; }
    bool hasTorch() const { return m_config.hasTorch; }
    bool supportsPreset(const std::string& preset) const { return m_config.presets.count(preset) > 0; }
    const Config& config() const { return m_config; }
    const std::vector<FrameRateRange>& activeFormatRanges() const { return m_config.ranges; }
    FrameSource& source() { return *m_config.source; }

    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLocked() const;
    // Refused (false) unless locked.
    bool setActiveFrameDurations(int64_t minDuration, int64_t maxDuration);
    bool setFlashMode(bool on);
    bool setTorchMode(bool on);
    // 0 until set.
    int64_t activeMinFrameDuration() const;
    int64_t activeMaxFrameDuration() const;
    bool flashMode() const;
    bool torchMode() const;

private:
    Config m_config;
    mutable std::mutex m_mutex;
    bool m_locked = false;
    int64_t m_minDuration = 0;
    int64_t m_maxDuration = 0;
    bool m_flash = false;
    bool m_torch = false;
};
