#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class JSON_array;

// The words the JSON interface shows for the engine's enumerations and bit
// masks. Words are matched ignoring ASCII case and always produced as
// written in the tables. A single value outside its table shows as
// "INVALID"; a word outside its table reads as an out-of-range value the
// caller then refuses (0 for a pixel format, which is stored as such).
namespace JsonNameTables {

struct Entry {
    uint32_t value;  // a single value, or one bit of a mask
    const char* word;
};

constexpr const char* kInvalid = "INVALID";
// The values a word outside its table reads as.
constexpr int kUnknownPixelFormat = 0;
constexpr int kUnknownEncryptionPolicy = 3;
constexpr int kUnknownH245Tunnelling = 3;
constexpr int kUnknownAppGuiPosition = 4;

std::span<const Entry> pixelFormats();
std::span<const Entry> videoSizes();
std::span<const Entry> videoCodecClasses();
std::span<const Entry> audioCodecClasses();
std::span<const Entry> mediaEncryptionPolicies();
std::span<const Entry> h245TunnellingModes();
std::span<const Entry> appGuiPositions();

// The word of a single value; "INVALID" for anything else (0, bit
// combinations, unknown values).
const char* valueToWord(std::span<const Entry> table, uint32_t value);
// The value of the first word equal ignoring case, or the fallback.
int wordToValue(std::span<const Entry> table, std::string_view word, int fallback);

// One word per set bit that has one, in table order.
JSON_array maskToList(std::span<const Entry> table, uint32_t mask);
// ORs the bits of every element matching a word; strings are compared
// without their quotes, other elements by their literal text.
uint32_t listToMask(std::span<const Entry> table, const JSON_array& list);

const char* pixelFormatToWord(int format);
int wordToPixelFormat(std::string_view word);

JSON_array videoSizeMaskToList(uint32_t mask);
// Does not know "CIF16": such an element adds no bit, as stored
// configurations have always read it.
uint32_t listToVideoSizeMask(const JSON_array& list);

JSON_array videoCodecMaskToList(uint32_t mask);
uint32_t listToVideoCodecMask(const JSON_array& list);

JSON_array audioCodecMaskToList(uint32_t mask);
uint32_t listToAudioCodecMask(const JSON_array& list);

int wordToMediaEncryptionPolicy(std::string_view word);
int wordToH245TunnellingMode(std::string_view word);
int wordToAppGuiPosition(std::string_view word);

}  // namespace JsonNameTables
