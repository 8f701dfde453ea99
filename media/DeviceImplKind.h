#pragma once

#include <cstdint>

// Which implementation stands behind a device; the composer tells its own
// streams apart by it.
enum DeviceImplKind : int32_t {
    DEVICE_IMPL_DECODER_VIDEO = 1,    // video capturer fed by a video decoder
    DEVICE_IMPL_COMPOSER_SW = 3,      // stream of the software composer
    DEVICE_IMPL_PLATFORM_RENDERER = 6,
    DEVICE_IMPL_PLATFORM_MIC = 7,
    DEVICE_IMPL_PLATFORM_VIDEO = 8,   // camera, and streams of the GL composer
    DEVICE_IMPL_NETWORK_AUDIO = 10,   // network side of an audio line
};
