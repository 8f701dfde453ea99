/*
 * Checks the JSON name tables that turn enum values and bit masks into words and word lists, and
 * back again. valueToWord maps a single value to its word, and the wordTo functions read a word
 * back regardless of case, giving a fixed value for any unknown word. Masks expand to JSON arrays
 * in table order, and the listTo functions fold arrays back into masks.
 */
#include "jsonapi/JsonNameTables.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/JSON.h"

namespace {

namespace T = JsonNameTables;

JSON_array parseList(const char* text) {
    JSON_array a;
    // A parse failure is recorded, but the array is still returned so the test can go on.
    EXPECT_TRUE(a.parse(text)) << text;
    return a;
}

std::string text(const JSON_array& a) { return a.toStdString(); }

TEST(NameTables, SingleValuesBothWays) {
    struct Case {
        std::span<const T::Entry> table;
        uint32_t value;
        const char* word;
    };
    // Values absent from a table, such as 0, 3 and 4096 for pixel formats, give "INVALID".
    const Case cases[] = {
        {T::pixelFormats(), 1, "RGB15"},         {T::pixelFormats(), 32, "I420A"},
        {T::pixelFormats(), 16384, "H264"},      {T::pixelFormats(), 4096, "INVALID"},
        {T::pixelFormats(), 0, "INVALID"},       {T::pixelFormats(), 3, "INVALID"},
        {T::mediaEncryptionPolicies(), 2, "REQUIRED"},
        {T::mediaEncryptionPolicies(), 0, "DISABLED"},
        {T::h245TunnellingModes(), 2, "ACCEPT_AND_PROPOSE"},
        {T::h245TunnellingModes(), 3, "INVALID"},
    };
    for (const Case& c : cases) EXPECT_STREQ(T::valueToWord(c.table, c.value), c.word) << c.value;
}

TEST(NameTables, WordsReadIgnoringCaseAndOutsideWordsGiveTheRefusedValue) {
    EXPECT_EQ(T::wordToPixelFormat("i420a"), 32);
    EXPECT_EQ(T::wordToPixelFormat("MJPG"), 8192);
    // Matching is on the whole word: the prefix "I42" gives 0, and "ACCEPT_AND" gives 3.
    EXPECT_EQ(T::wordToPixelFormat("I42"), 0);
    EXPECT_EQ(T::wordToPixelFormat(""), 0);
    EXPECT_EQ(T::wordToMediaEncryptionPolicy("enabled"), 1);
    EXPECT_EQ(T::wordToMediaEncryptionPolicy("always"), 3);
    EXPECT_EQ(T::wordToH245TunnellingMode("Accept_And_Propose"), 2);
    EXPECT_EQ(T::wordToH245TunnellingMode("ACCEPT_AND"), 3);
    EXPECT_EQ(T::wordToAppGuiPosition("tray"), 3);
    EXPECT_EQ(T::wordToAppGuiPosition("front"), 0);
    EXPECT_EQ(T::wordToAppGuiPosition("TOP"), 4);
}

TEST(NameTables, MasksToListsInTableOrder) {
    EXPECT_EQ(text(T::audioCodecMaskToList(0xfff)),
              R"(["G7231","G711A","G711u","GSMFR","G728","G729","OPUS","AMR","G722","G7221","G7221C"])");
    EXPECT_EQ(text(T::videoCodecMaskToList(0x14000)), R"(["H264","VP8"])");
    EXPECT_EQ(text(T::videoCodecMaskToList(0x4f3f)), R"(["H264"])");
    EXPECT_EQ(text(T::videoSizeMaskToList(0x3ff)),
              R"(["SQCIF","QCIF","CIF","CIF4","CIF16","QHD","720P","1080P","1440P","4K-UHD"])");
    EXPECT_EQ(text(T::videoSizeMaskToList(0)), "[]");
    // Bit 0x40 alone lists nothing, which is why 0xfff gives eleven words and 0xfbf round-trips
    // below.
    EXPECT_EQ(text(T::audioCodecMaskToList(0x40)), "[]");
}

TEST(NameTables, ListsToMasks) {
    EXPECT_EQ(T::listToVideoSizeMask(parseList(R"(["cif", "QCIF", "CIF16", "VGA"])")), 0x6u);
    // The arithmetic is 0x200 + 0x40 + 0x1 = 0x241.
    EXPECT_EQ(T::listToVideoSizeMask(parseList(R"(["4k-uhd", "720p", "SQCIF"])")), 0x241u);
    EXPECT_EQ(T::listToVideoSizeMask(parseList("[]")), 0u);
    // Every other word reads back to the mask it came from.
    EXPECT_EQ(T::listToAudioCodecMask(T::audioCodecMaskToList(0xfbf)), 0xfbfu);
    EXPECT_EQ(T::listToVideoCodecMask(T::videoCodecMaskToList(0x17000)), 0x17000u);
    EXPECT_EQ(T::listToVideoSizeMask(T::videoSizeMaskToList(0x3ef)), 0x3efu);
    // Non-string elements are compared by their literal text.
    EXPECT_EQ(T::listToAudioCodecMask(parseList(R"(["g722", "g722", 7, null, {"a":1}, ["G729"]])")), 0x200u);
    // The number 720 does not match "720P".
    EXPECT_EQ(T::listToVideoSizeMask(parseList(R"([720, "x"])")), 0u);
}

}  // namespace
