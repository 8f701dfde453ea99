/*
 * Maps direction and class numbers to names, gives each coder a logger named "<direction>.<class>"
 * when it is built, and builds the "direction_class_vendor" name.
 */
#include "codec/video/Codec.h"

#include <string>

#include "base/logging/UniLogger.h"

namespace {

constexpr const char* kClassNames[] = {
    "H261",  "H262", "H263", "H264", "VP8",  "JPEG", "BMP",   "G711A", "G711U", "G722",  "G7221",
    "G7221C", "G7231", "G726", "G728", "G729", "Opus", "AMR", "AMRWB", "GSM",   "WAV",
};
// Class numbers start at 1 and index this table minus one, so its size must equal WAV (21) and its
// order must follow the constants.
static_assert(std::size(kClassNames) == CodecClass::WAV);

UniLogger* loggerFor(int direction, int codecClass) {
    const std::string name =
        std::string(CodecDirection::getName(direction)) + "." + CodecClass::getName(codecClass);
    return UniLogger::getLogger(name.c_str());
}

}  // namespace

const char* CodecDirection::getName(int direction) {
    switch (direction) {
        case ENCODER: return "Encoder";
        case DECODER: return "Decoder";
        default: return "UNKNOWN_DIR";
    }
}

const char* CodecClass::getName(int codecClass) {
    if (codecClass < H261 || codecClass > WAV) return "UNKNOWN_CLASS";
    // Class 4 (H264) reads kClassNames[3], "H264".
    return kClassNames[codecClass - 1];
}

Codec::Codec(int mediaKind, int direction, int codecClass)
    : m_mediaKind(mediaKind),
      m_direction(direction),
      m_codecClass(codecClass),
      m_logger(loggerFor(direction, codecClass)) {}

Codec::~Codec() = default;

// Only coders that override this report flags.
int Codec::getCodecFlags() { return -1; }

UniStr Codec::getName() {
    // A null vendor gives an empty last part, as in "Decoder_H264_".
    const char* vendor = getVendor();
    const std::string name = std::string(CodecDirection::getName(m_direction)) + "_" +
                             CodecClass::getName(m_codecClass) + "_" + (vendor ? vendor : "");
    return UniStr(name.c_str());
}
