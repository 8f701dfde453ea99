#pragma once

#include "base/devices/DeviceEnumerator.h"

class CapturerAudio;
class CapturerVideo;
class RendererAudio;

// The enumerators of the three device classes the engine enumerates. The
// platform subclass supplies the names and the typed creation; creation by
// index goes through it.
class MMEnumeratorCapturerAudio : public UniEnumerator {
public:
    explicit MMEnumeratorCapturerAudio(const char* name);
    UniDevice* createDevice(int index) override;
    // A new capturer for a stored index (first reference for the caller).
    virtual CapturerAudio* createCapturerAudio(int index) = 0;
};

// Video capture device names read label ESC identifier (ESC is 0x1B); a
// name without ESC is its own identifier.
class MMEnumeratorCapturerVideo : public UniEnumerator {
public:
    static constexpr char kIdSeparator = '\x1B';

    explicit MMEnumeratorCapturerVideo(const char* name);
    UniDevice* createDevice(int index) override;
    virtual CapturerVideo* createCapturerVideo(int index) = 0;

    // The first stored name equal to name; else the first whose identifier
    // equals it; else, with mode > 0, the first whose identifier cut to mode
    // characters equals it ignoring ASCII case. -1 when none.
    int findDevice(const char* name, int mode) override;
};

class MMEnumeratorRendererAudio : public UniEnumerator {
public:
    explicit MMEnumeratorRendererAudio(const char* name);
    UniDevice* createDevice(int index) override;
    virtual RendererAudio* createRendererAudio(int index) = 0;
};
