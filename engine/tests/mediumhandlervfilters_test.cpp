// The video handler's capability rules as tables: class preferences, the
// widening of a format mask by area, the Baseline rule and the choice of
// the sending format for people video and presentation.

#include <gtest/gtest.h>

#include "base/core/UniRef.h"
#include "engine/media/MediumHandlerVFilters.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace F = MediumHandlerVFilters;

namespace {

// Short aliases for the VIDEOFORMAT_* bits, so that each table row fits on one line.
constexpr int32_t SQCIF = VIDEOFORMAT_SQCIF, QCIF = VIDEOFORMAT_QCIF, CGA = VIDEOFORMAT_CGA,
                  QVGA = VIDEOFORMAT_QVGA, CIF = VIDEOFORMAT_CIF, VGA = VIDEOFORMAT_VGA, CIF4 = VIDEOFORMAT_CIF4,
                  NTSC = VIDEOFORMAT_NTSC, PAL = VIDEOFORMAT_PAL, SVGA = VIDEOFORMAT_SVGA, QHD = VIDEOFORMAT_QHD,
                  XGA = VIDEOFORMAT_XGA, HD720 = VIDEOFORMAT_HD720, WXGA768 = VIDEOFORMAT_WXGA768,
                  WXGA800 = VIDEOFORMAT_WXGA800, SXGA = VIDEOFORMAT_SXGA, CIF16 = VIDEOFORMAT_CIF16,
                  HD1080 = VIDEOFORMAT_HD1080;

// Indices -1 and 3 lie outside the three preferences and must give CAPCLASS_NONE. The want array
// is shifted by one, so index i reads want[i + 1].
TEST(VideoFilters, PreferencesAreH264ThenH263ThenH261) {
    EXPECT_EQ(F::getPreferredClassCount(), 3);
    const int32_t want[] = {CAPCLASS_NONE, CAPCLASS_H264, CAPCLASS_H263, CAPCLASS_H261, CAPCLASS_NONE};
    for (int i = -1; i <= 3; ++i) EXPECT_EQ(F::getPreferredClass(i), want[i + 1]) << i;
}

// The result is every format whose area is no larger than the largest-area member of the mask, so
// bit order alone does not decide. An empty mask, or bits with no format, give 0.
TEST(VideoFilters, ExpandByAreaKeepsEveryFormatOfNoLargerArea) {
    struct Case {
        int32_t mask, expected;
    } cases[] = {
        {0, 0},
        {SQCIF, SQCIF},
        // NTSC has a higher bit than CIF4 but fewer macroblocks; PAL more.
        {CIF4, SQCIF | QCIF | CGA | QVGA | CIF | VGA | CIF4 | NTSC},
        {NTSC, SQCIF | QCIF | CGA | QVGA | CIF | VGA | NTSC},
        {HD720, SQCIF | QCIF | CGA | QVGA | CIF | VGA | CIF4 | NTSC | PAL | SVGA | QHD | XGA | HD720},
        // The largest member decides, whatever else is in the mask.
        {SQCIF | CIF, SQCIF | QCIF | CGA | QVGA | CIF},
        // Bits above the format table are no format.
        {0x100000, 0},
        {0x100000 | QCIF, SQCIF | QCIF},
    };
    // The failing mask is printed in hex so it can be read as format bits.
    for (const Case& c : cases)
        EXPECT_EQ(F::expandFormatMaskByArea(c.mask), c.expected) << std::hex << c.mask;
}

// Refusal needs both an H.264 capability and a missing Baseline bit. Baseline combined with High
// passes, profile 0 is refused, and a non-H.264 capability or null is never refused.
TEST(VideoFilters, OnlyH264WithoutBaselineIsRefused) {
    struct Case {
        int profile;
        bool refused;
    } cases[] = {
        {CapabilityVideoH264::PROFILE_BASELINE, false},
        {CapabilityVideoH264::PROFILE_BASELINE | CapabilityVideoH264::PROFILE_HIGH, false},
        {CapabilityVideoH264::PROFILE_MAIN, true},
        {CapabilityVideoH264::PROFILE_HIGH, true},
        {0, true},
    };
    // Each row gets a fresh capability, so no profile bit carries over from the row before.
    for (const Case& c : cases) {
        UniRef<CapabilityVideoH264> h264(new CapabilityVideoH264());
        h264->setProfile(c.profile, false);
        EXPECT_EQ(F::isNonBaselineH264(h264.get()), c.refused) << c.profile;
    }
    UniRef<CapabilityVideoH263> h263(new CapabilityVideoH263());
    EXPECT_FALSE(F::isNonBaselineH264(h263.get()));
    EXPECT_FALSE(F::isNonBaselineH264(nullptr));
}

// Only H.264 and VP8 people video widen the configured mask by area. H.263, H.261 and any
// presentation keep the configured mask exactly.
TEST(VideoFilters, TransmitFormatsWidenOnlyForAreaCodecsOfPeopleVideo) {
    struct Case {
        int32_t cls, configured;
        bool presentation;
        int32_t expected;
    } cases[] = {
        {CAPCLASS_H264, CIF4, false, SQCIF | QCIF | CGA | QVGA | CIF | VGA | CIF4 | NTSC},
        {CAPCLASS_VP8, CIF, false, SQCIF | QCIF | CGA | QVGA | CIF},
        {CAPCLASS_H263, CIF4, false, CIF4},
        {CAPCLASS_H261, CIF | QCIF, false, CIF | QCIF},
        {CAPCLASS_H264, HD720, true, HD720},
    };
    // Class and configured mask are printed in hex to identify the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(F::allowedTransmitFormats(c.cls, c.configured, c.presentation), c.expected)
            << std::hex << c.cls << " " << c.configured;
}

// The chosen format is the highest one present in both the allowed configured mask and the remote
// mask, or 0 when they share none. 0xFFFFF sets every low format bit. People video stops at
// HD-1080, and presentation stops at SXGA and never takes WXGA-800.
TEST(VideoFilters, ChoosesTheHighestCommonFormat) {
    struct Case {
        const char* what;
        int32_t cls, configured, remote;
        bool presentation;
        int32_t chosen;
    } cases[] = {
        {"CIF4 only also accepts the smaller formats", CAPCLASS_H264, CIF4, SQCIF | QCIF | CIF, false, CIF},
        {"the largest the peer offers", CAPCLASS_H264, CIF4, QCIF | CIF4 | HD720, false, CIF4},
        {"people masks drop VGA and NTSC", CAPCLASS_H264, CIF4, VGA | NTSC | QVGA, false, 0},
        {"people video up to HD-1080", CAPCLASS_H264, 0xFFFFF, 0xFFFFF, false, HD1080},
        {"VP8 widens like H.264", CAPCLASS_VP8, HD720, QHD | HD1080, false, QHD},
        {"H.263 takes the configured mask as it is", CAPCLASS_H263, CIF4, SQCIF | QCIF | CIF, false, 0},
        {"H.263 common format", CAPCLASS_H263, CIF | CIF4, QCIF | CIF, false, CIF},
        {"presentation stops at SXGA", CAPCLASS_H264, 0xFFFFF, 0xFFFFF, true, SXGA},
        {"presentation never WXGA-800", CAPCLASS_H264, 0xFFFFF, WXGA800 | CIF16 | HD1080, true, 0},
        {"presentation below WXGA-800", CAPCLASS_H264, WXGA800, WXGA800 | WXGA768 | XGA, true, WXGA768},
        {"nothing configured", CAPCLASS_H264, 0, 0xFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        const F::FormatChoice r = F::chooseVideoFormat(c.cls, c.configured, c.remote, c.presentation);
        EXPECT_EQ(r.format, c.chosen) << c.what;
        // The remote mask is handed back unchanged whatever is chosen.
        EXPECT_EQ(r.remote, c.remote) << c.what;
    }
}

TEST(VideoFilters, DescriptionNamesBothMasks) {
    const F::FormatChoice r = F::chooseVideoFormat(CAPCLASS_H264, CIF, QCIF | HD720, false);
    // The returned configured mask is the widened one: CIF becomes SQCIF|QCIF|CIF.
    EXPECT_EQ(r.configured, SQCIF | QCIF | CIF);
    // The description lists both masks by format name, in ascending bit order.
    EXPECT_STREQ(r.description.c_str(), "Configured formats=[SQCIF QCIF CIF] Remote formats=[QCIF HD-720].");
    // QCIF is the only format in both masks, so it is chosen even though the peer offers HD-720.
    EXPECT_EQ(r.format, QCIF);
}

}  // namespace
