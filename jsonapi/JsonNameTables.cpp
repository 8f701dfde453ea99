/*
 * Translates between engine numbers and the words the JSON interface shows, using constant tables
 * of value/word pairs. Single values go through valueToWord and wordToValue, which stop at the
 * first match. Masks go through maskToList, which emits one word per table bit set in the mask,
 * and listToMaskExcept, which ORs the bit of every list element that names a table entry. The
 * typed wrappers at the end bind each table to its fallback value or excluded bits.
 */
#include "jsonapi/JsonNameTables.h"

#include <string>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"

namespace JsonNameTables {

namespace {

constexpr Entry kPixelFormats[] = {
    {1, "RGB15"},  {2, "RGB16"},   {4, "RGB24"},   {8, "RGB32"},   {16, "I420"},    {32, "I420A"},   {64, "YUY2"},
    {128, "UYVY"}, {256, "HDYC"}, {512, "YV12"}, {1024, "MONO"}, {2048, "NV21"}, {8192, "MJPG"}, {16384, "H264"},
};

constexpr Entry kVideoSizes[] = {
    {0x1, "SQCIF"}, {0x2, "QCIF"},  {0x4, "CIF"},    {0x8, "CIF4"},    {0x10, "CIF16"},
    {0x20, "QHD"},  {0x40, "720P"}, {0x80, "1080P"}, {0x100, "1440P"}, {0x200, "4K-UHD"},
};

constexpr Entry kVideoCodecClasses[] = {
    {0x1000, "H261"}, {0x2000, "H263"}, {0x4000, "H264"}, {0x10000, "VP8"},
};

constexpr Entry kAudioCodecClasses[] = {
    {0x1, "G7231"}, {0x2, "G711A"},  {0x4, "G711u"},  {0x8, "GSMFR"},  {0x10, "G728"},    {0x20, "G729"},
    {0x80, "OPUS"}, {0x100, "AMR"}, {0x200, "G722"}, {0x400, "G7221"}, {0x800, "G7221C"},
};

constexpr Entry kMediaEncryptionPolicies[] = {{0, "DISABLED"}, {1, "ENABLED"}, {2, "REQUIRED"}};

constexpr Entry kH245TunnellingModes[] = {{0, "REFUSE"}, {1, "ACCEPT"}, {2, "ACCEPT_AND_PROPOSE"}};

constexpr Entry kAppGuiPositions[] = {{0, "FRONT"}, {1, "BACK"}, {2, "MINIMIZE"}, {3, "TRAY"}};

// The text an element is compared by: a string's content, otherwise the
// literal text.
std::string elementText(const JSON_abstract& element) {
    if (element.getType() == JSON_abstract::JSONTYPE_PRIMITIVE) {
        const auto& p = static_cast<const JSON_primitive&>(element);
        std::string text;
        if (p.getString(text)) return text;
        // A non-string primitive, such as the number 4, is compared as its literal text "4", which
        // matches no word in these tables.
        return std::string(p.getText());
    }
    return element.toStdString();
}

// Skips every table entry whose value shares a bit with unknownBits, so those words add nothing.
// Example with kVideoSizes and unknownBits 0x10: ["cif","CIF16","qcif"] gives 0x4 | 0x2 = 0x6.
// Null elements are skipped, a repeated word just sets the same bit again, and an empty list gives
// 0.
uint32_t listToMaskExcept(std::span<const Entry> table, const JSON_array& list, uint32_t unknownBits) {
    uint32_t mask = 0;
    for (int i = 0; i < list.size(); ++i) {
        const JSON_abstract* element = list.getAt(i);
        if (!element) continue;
        const std::string text = elementText(*element);
        for (const Entry& e : table)
            if (!(e.value & unknownBits) && jsontext::equalsIgnoreCase(text, e.word)) mask |= e.value;
    }
    return mask;
}

}  // namespace

std::span<const Entry> pixelFormats() { return kPixelFormats; }
std::span<const Entry> videoSizes() { return kVideoSizes; }
std::span<const Entry> videoCodecClasses() { return kVideoCodecClasses; }
std::span<const Entry> audioCodecClasses() { return kAudioCodecClasses; }
std::span<const Entry> mediaEncryptionPolicies() { return kMediaEncryptionPolicies; }
std::span<const Entry> h245TunnellingModes() { return kH245TunnellingModes; }
std::span<const Entry> appGuiPositions() { return kAppGuiPositions; }

// Needs an exact match, so a combined value such as 3 in the pixel format table shows as INVALID.
const char* valueToWord(std::span<const Entry> table, uint32_t value) {
    for (const Entry& e : table)
        if (e.value == value) return e.word;
    return kInvalid;
}

int wordToValue(std::span<const Entry> table, std::string_view word, int fallback) {
    for (const Entry& e : table)
        if (jsontext::equalsIgnoreCase(word, e.word)) return static_cast<int>(e.value);
    return fallback;
}

// Bits of the mask without a table entry are dropped: videoSizes with 0x405 gives ["SQCIF","CIF"],
// in table order.
JSON_array maskToList(std::span<const Entry> table, uint32_t mask) {
    JSON_array list;
    for (const Entry& e : table)
        if (mask & e.value) list.append(e.word);
    return list;
}

uint32_t listToMask(std::span<const Entry> table, const JSON_array& list) { return listToMaskExcept(table, list, 0); }

const char* pixelFormatToWord(int format) { return valueToWord(kPixelFormats, static_cast<uint32_t>(format)); }
int wordToPixelFormat(std::string_view word) { return wordToValue(kPixelFormats, word, kUnknownPixelFormat); }

JSON_array videoSizeMaskToList(uint32_t mask) { return maskToList(kVideoSizes, mask); }
// 0x10 is the CIF16 entry, so that word never turns into a bit here, although maskToList still
// shows it.
uint32_t listToVideoSizeMask(const JSON_array& list) { return listToMaskExcept(kVideoSizes, list, 0x10); }

JSON_array videoCodecMaskToList(uint32_t mask) { return maskToList(kVideoCodecClasses, mask); }
uint32_t listToVideoCodecMask(const JSON_array& list) { return listToMask(kVideoCodecClasses, list); }

JSON_array audioCodecMaskToList(uint32_t mask) { return maskToList(kAudioCodecClasses, mask); }
uint32_t listToAudioCodecMask(const JSON_array& list) { return listToMask(kAudioCodecClasses, list); }

int wordToMediaEncryptionPolicy(std::string_view word) {
    return wordToValue(kMediaEncryptionPolicies, word, kUnknownEncryptionPolicy);
}
int wordToH245TunnellingMode(std::string_view word) {
    return wordToValue(kH245TunnellingModes, word, kUnknownH245Tunnelling);
}
int wordToAppGuiPosition(std::string_view word) { return wordToValue(kAppGuiPositions, word, kUnknownAppGuiPosition); }

}  // namespace JsonNameTables
