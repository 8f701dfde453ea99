/*
 * Unit tests for the video capability layer. The static helpers on CapabilityVideo parse H.239
 * role lists and map single format bits to names, sizes and macroblock counts. The VP8, H.261 and
 * RtVideo classes are built with make<> and set up through their setters. Each test then checks
 * the values they derive: supported and chosen formats, frame rates, bitrates, compare ranks and
 * intersect narrowing. Some of these are round-tripped through JSON with jsonOf, parseObject and
 * fromJSON.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoRtVideo.h"
#include "telephony/capabilities/CapabilityVideoVP8.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

// Role text may separate words with commas or spaces, and empty tokens between separators are
// ignored. "slides" and "presentation" give bit 1 in any case, and "alt" gives bit 2. Any "main"
// turns the whole result into -1, even next to other roles. Unknown words such as "speaker" or the
// fragment "sl" add nothing. Empty and null text both give 0.
TEST(CapabilityVideoRoles, ParseRolesOfContentLists) {
    struct Case {
        const char* text;
        // Expected parseRoles result: a role bit mask, or -1 when "main" appears.
        int mask;
    } cases[] = {
        {"", 0},
        {nullptr, 0},
        {"slides", 1},
        {"Slides", 1},
        {"presentation", 1},
        {"alt", 2},
        {"slides,alt", 3},
        {"alt slides", 3},
        {" , slides ,, alt ", 3},
        {"main", -1},
        {"MAIN", -1},
        {"slides,main", -1},
        {"alt main slides", -1},
        {"speaker", 0},
        {"speaker,sl", 0},
        {"sign,alt", 2},
    };
    // Null text is printed as "(null)" because streaming a null char pointer into the failure
    // message is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(CapabilityVideo::parseRoles(c.text), c.mask) << (c.text ? c.text : "(null)");
}

// A single name maps differently from parseRoles: "Main" gives 0 rather than -1, while an
// unrecognised word such as "alternative" gives -1. Matching ignores case.
TEST(CapabilityVideoRoles, RoleFromName) {
    EXPECT_EQ(CapabilityVideo::getRoleFromName(""), 0);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("Main"), 0);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("PRESENTATION"), 1);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("sLiDeS"), 1);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("Alt"), 2);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("alternative"), -1);
}

// The macroblock count is the number of 16x16 blocks, with each dimension rounded up. For example,
// CGA is 320/16 = 20 blocks wide and 200/16 = 12.5, rounded to 13, blocks high, so 20 * 13 = 260
// rather than 64000/256 = 250.
TEST(CapabilityVideoFormats, TableOfAllTwentyFormats) {
    struct Row {
        // Exactly one bit, from 0x1 up to 0x80000, so the twenty rows cover bits 0 to 19.
        int32_t bit;
        const char* name;
        int width, height, macroblocks;
    } rows[] = {
        {0x1, "SQCIF", 128, 96, 48},         {0x2, "QCIF", 176, 144, 99},
        {0x4, "CGA", 320, 200, 260},         {0x8, "QVGA", 320, 240, 300},
        {0x10, "CIF", 352, 288, 396},        {0x20, "VGA", 640, 480, 1200},
        {0x40, "CIF4", 704, 576, 1584},      {0x80, "NTSC", 720, 480, 1350},
        {0x100, "PAL", 768, 576, 1728},      {0x200, "SVGA", 800, 600, 1900},
        {0x400, "QHD", 960, 540, 2040},      {0x800, "XGA", 1024, 768, 3072},
        {0x1000, "HD-720", 1280, 720, 3600}, {0x2000, "WXGA-768", 1280, 768, 3840},
        {0x4000, "WXGA-800", 1280, 800, 4000}, {0x8000, "SXGA", 1280, 1024, 5120},
        {0x10000, "CIF16", 1408, 1152, 6336}, {0x20000, "HD-1080", 1920, 1080, 8160},
        {0x40000, "HD-1440", 2560, 1440, 14400}, {0x80000, "4K-UHD", 3840, 2160, 32400},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(CapabilityVideo::getVideoFormatName(r.bit), r.name);
        EXPECT_EQ(CapabilityVideo::getVideoFormatWidth(r.bit), r.width) << r.name;
        EXPECT_EQ(CapabilityVideo::getVideoFormatHeight(r.bit), r.height) << r.name;
        EXPECT_EQ(CapabilityVideo::getVideoFormatMacroblocks(r.bit), r.macroblocks) << r.name;
    }
    // These inputs cover no bit, two bits at once (0x3), a bit past the table (0x100000) and
    // negative values. Each one falls back to the "?" name and zero dimensions.
    for (int32_t bad : {0, 0x3, 0x100000, -1, INT32_MIN}) {
        EXPECT_STREQ(CapabilityVideo::getVideoFormatName(bad), "?");
        EXPECT_EQ(CapabilityVideo::getVideoFormatWidth(bad), 0);
        EXPECT_EQ(CapabilityVideo::getVideoFormatHeight(bad), 0);
    }
    // Names are listed from the lowest bit up, joined by single spaces. 0x12 is 0x2 | 0x10, so it
    // gives QCIF then CIF. An unknown bit shows as "?", and an empty mask gives an empty string.
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0x12)), "QCIF CIF");
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0x100001)), "SQCIF ?");
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0)), "");
    // 0x1090 is HD-720 | NTSC | CIF, and the highest known bit, 0x1000, is returned. A mask
    // holding only an unknown bit yields 0.
    EXPECT_EQ(CapabilityVideo::getHighestVideoFormat(0x1090), 0x1000);
    EXPECT_EQ(CapabilityVideo::getHighestVideoFormat(0x100000), 0);
}

// VP8 supports every format whose macroblock count does not exceed maxFs. With 99 that is SQCIF
// (48) and QCIF (99). A chosen format is only derived when exactly one format is supported, so 99
// gives 0 and 48 gives SQCIF.
TEST(CapabilityVideoChosenFormat, DerivedFromTheOnlySupportedFormat) {
    auto vp8 = make<CapabilityVideoVP8>();
    vp8->setMaxFs(99);
    EXPECT_EQ(vp8->getVideoFormats(), VIDEOFORMAT_SQCIF | VIDEOFORMAT_QCIF);
    EXPECT_EQ(vp8->getChosenVideoFormat(), 0);
    vp8->setMaxFs(48);
    EXPECT_EQ(vp8->getChosenVideoFormat(), VIDEOFORMAT_SQCIF);
    vp8->setMaxFs(3600);
    // 3600 reaches HD-720 exactly but not WXGA-768 (3840), so bits 0x1 through 0x1000 are set.
    EXPECT_EQ(vp8->getVideoFormats(), 0x1FFF);  // SQCIF to HD-720
    EXPECT_EQ(str(vp8->getVideoFormatNames()),
              "SQCIF QCIF CGA QVGA CIF VGA CIF4 NTSC PAL SVGA QHD XGA HD-720");
    EXPECT_EQ(vp8->countVideoFormats(), 13);
    EXPECT_EQ(vp8->getLargestVideoFormat(), VIDEOFORMAT_HD720);
    // XGA lies below the largest format, HD-720, and WXGA-768 lies above it.
    EXPECT_TRUE(vp8->isLargestVideoFormatAtLeast(VIDEOFORMAT_XGA));
    EXPECT_FALSE(vp8->isLargestVideoFormatAtLeast(VIDEOFORMAT_WXGA768));
    // VGA is inside the supported mask, so it is accepted. The JSON output then writes the chosen
    // format as its name, not as its bit.
    EXPECT_TRUE(vp8->setChosenVideoFormat(VIDEOFORMAT_VGA));
    EXPECT_EQ(vp8->getChosenVideoFormat(), VIDEOFORMAT_VGA);
    EXPECT_EQ(str(jsonOf(*vp8).getStringForKey("chosenVideoFormat")), "VGA");

    // H.261 supports only the formats whose MPI is non-zero, here QCIF and CIF. Choosing CGA is
    // refused and leaves CIF in place.
    auto h261 = make<CapabilityVideoH261>();
    h261->setQcifMPI(1);
    h261->setCifMPI(2);
    EXPECT_TRUE(h261->setChosenVideoFormat(VIDEOFORMAT_CIF));
    EXPECT_FALSE(h261->setChosenVideoFormat(VIDEOFORMAT_CGA));
    EXPECT_EQ(h261->getChosenVideoFormat(), VIDEOFORMAT_CIF);
    // A fresh H.261 has no chosen format, and the name written for 0 is "?".
    EXPECT_EQ(str(jsonOf(*make<CapabilityVideoH261>()).getStringForKey("chosenVideoFormat")), "?");

    // The written name is not read back; an integer format bit is.
    auto target = make<CapabilityVideoH261>();
    target->setQcifMPI(1);
    target->setCifMPI(1);
    // The source JSON carries "chosenVideoFormat" as the string "CIF", so the target keeps 0.
    target->fromJSON(jsonOf(*h261));
    EXPECT_EQ(target->getChosenVideoFormat(), 0);
    // 2 is the QCIF bit, and the same object carries both MPI fields next to it.
    target->fromJSON(parseObject(R"({"chosenVideoFormat": 2, "f_qcifMPI": 1, "f_cifMPI": 1})"));
    EXPECT_EQ(target->getChosenVideoFormat(), VIDEOFORMAT_QCIF);
}

// The frame rate for a format is 29.97 divided by its MPI. An MPI of 0 marks the format as
// unsupported and gives rate 0, and so does a mask naming two formats.
TEST(CapabilityVideoH261Test, PictureIntervalsAndFrameRates) {
    auto c = make<CapabilityVideoH261>();
    c->setQcifMPI(1);
    EXPECT_EQ(c->getVideoFormats(), VIDEOFORMAT_QCIF);
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_QCIF), 29.97);
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_CIF), 0.0);
    EXPECT_EQ(c->getMPI(VIDEOFORMAT_CIF), 0);
    c->setCifMPI(2);
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_CIF), 29.97 / 2);
    EXPECT_EQ(c->getMPI(VIDEOFORMAT_QCIF), 1);
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF), 0.0);
    // With no maximum bitrate field set, getMaxBitrate reports -1, and the overhead with a -1
    // bitrate argument is also -1.
    EXPECT_EQ(c->getMinBitrate(), 160);
    EXPECT_EQ(c->getMaxBitrate(), -1);
    EXPECT_EQ(c->getOverheadBitrate(1, -1), -1);
    c->setMaxBitrateField(3840);
    // The field counts 100 bit/s units, so 3840 means 384000 bit/s. The overhead is bitrate / 20 +
    // 2000 = 21200.
    EXPECT_EQ(c->getOverheadBitrate(1, -1), 384000 / 20 + 2000);
    // An explicit bitrate argument is used in place of the field: 1000000 / 20 + 2000 = 52000. A
    // first argument of 0 gives -1.
    EXPECT_EQ(c->getOverheadBitrate(1, 1000000), 52000);
    EXPECT_EQ(c->getOverheadBitrate(0, 1000000), -1);
}

// For H.261 the SKIP_QCIF and SKIP_CIF bits decide which formats count. With only QCIF's MPI set,
// the capability is usable only when SKIP_QCIF is in the mask.
TEST(CapabilityVideoH261Test, FormatsTakePartOnlyWhenTheirBitIsSet) {
    auto qcif = make<CapabilityVideoH261>();
    qcif->setQcifMPI(1);
    EXPECT_FALSE(qcif->isUsable(0));
    EXPECT_TRUE(qcif->isUsable(CapabilityVideoH261::SKIP_QCIF));
    EXPECT_FALSE(qcif->isUsable(CapabilityVideoH261::SKIP_CIF));

    // Both format bits are passed, so compare weighs both QCIF and CIF.
    const uint32_t both = CapabilityVideoH261::SKIP_QCIF | CapabilityVideoH261::SKIP_CIF;
    auto cif = make<CapabilityVideoH261>();
    cif->setCifMPI(1);
    auto slowCif = make<CapabilityVideoH261>();
    slowCif->setCifMPI(3);
    // compare returns 1 when a ranks above b, -1 when below, and 0 when equal. A lower MPI means
    // more frames, so CIF at 1 ranks above CIF at 3.
    struct {
        const char* what;
        const CapabilityVideoH261 *a, *b;
        uint64_t skip;
        int result;
    } cases[] = {
        {"CIF above QCIF", cif.get(), qcif.get(), both, 1},
        {"QCIF below CIF", qcif.get(), cif.get(), both, -1},
        {"formats left out", cif.get(), qcif.get(), 0, 0},
        {"faster CIF above", cif.get(), slowCif.get(), both, 1},
        {"slower CIF below", slowCif.get(), cif.get(), both, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a->compare(c.b, c.skip), c.result) << c.what;

    // An unset bitrate limit (-1) ranks above any set limit, and SKIP_MAXBITRATE removes that
    // difference. Still image transmission likewise ranks the capability higher unless
    // SKIP_STILLIMAGE is given.
    auto unlimited = make<CapabilityVideoH261>();
    auto limited = make<CapabilityVideoH261>();
    limited->setMaxBitrateField(3840);
    EXPECT_EQ(unlimited->compare(limited.get(), 0), 1);
    EXPECT_EQ(limited->compare(unlimited.get(), 0), -1);
    EXPECT_EQ(limited->compare(unlimited.get(), CapabilityVideoH261::SKIP_MAXBITRATE), 0);
    auto still = make<CapabilityVideoH261>();
    still->setStillImageTransmission(true);
    EXPECT_EQ(still->compare(unlimited.get(), 0), 1);
    EXPECT_EQ(still->compare(unlimited.get(), CapabilityVideoH261::SKIP_STILLIMAGE), 0);
}

// Per format, intersect keeps the larger MPI: QCIF goes from 0 and 2 to 2, and CIF from 1 and 2 to
// 2. The bitrate field takes the smaller value, with -1 winning over 5000, and the trade-off flag
// survives only when both sides set it.
TEST(CapabilityVideoH261Test, IntersectTakesTheLongerIntervals) {
    auto a = make<CapabilityVideoH261>();
    a->setCifMPI(1);
    a->setMaxBitrateField(5000);
    a->setTemporalSpatialTradeOff(true);
    auto b = make<CapabilityVideoH261>();
    b->setQcifMPI(2);
    b->setCifMPI(2);
    a->intersect(b.get(), 0);
    EXPECT_EQ(a->getQcifMPI(), 2);
    EXPECT_EQ(a->getCifMPI(), 2);
    EXPECT_EQ(a->getMaxBitrateField(), -1);
    EXPECT_FALSE(a->getTemporalSpatialTradeOff());
    b->setMaxBitrateField(3000);
    auto c = make<CapabilityVideoH261>();
    c->setMaxBitrateField(5000);
    // With SKIP_QCIF, c keeps its own QCIF MPI of 0. CIF becomes 2, and the bitrate is min(5000,
    // 3000) = 3000.
    c->intersect(b.get(), CapabilityVideoH261::SKIP_QCIF);
    EXPECT_EQ(c->getMaxBitrateField(), 3000);
    EXPECT_EQ(c->getQcifMPI(), 0);
    EXPECT_EQ(c->getCifMPI(), 2);

    auto read = make<CapabilityVideoH261>();
    read->fromJSON(jsonOf(*a));
    // "payloadType" is written as the type in use (the fixed 31), not the unset field.
    EXPECT_EQ(read->getPayloadTypeField(), 31);
    EXPECT_EQ(read->compare(a.get(), Capability::SKIP_PAYLOADTYPE | 0x200000 | 0x400000), 0);
}

// A default VP8 has max-fr 60 and max-fs 3600, as its parameter string shows. Because the overhead
// divides before adding, INT32_MAX gives INT32_MAX / 20 + 2000 without overflow.
TEST(CapabilityVideoVP8Test, LimitsParametersAndOverhead) {
    auto c = make<CapabilityVideoVP8>();
    EXPECT_EQ(str(c->getParametersString()), "max-fr=60 max-fs=3600");
    EXPECT_EQ(c->getOverheadBitrate(1, -1), -1);
    EXPECT_EQ(c->getOverheadBitrate(1, 1000000), 52000);
    EXPECT_EQ(c->getOverheadBitrate(1, INT32_MAX), INT32_MAX / 20 + 2000);
    // A negative bitrate field is reported as -1.
    c->setMaxBitrateField(-7);
    EXPECT_EQ(c->getMaxBitrate(), -1);
    // The frame rate returned is maxFr even for 4K-UHD, a format beyond the default maxFs.
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_4KUHD), 60.0);
    EXPECT_TRUE(c->isUsable(0));
    c->setMaxFr(0);
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_TRUE(c->isUsable(CapabilityVideoVP8::SKIP_MAXFR));

    auto big = make<CapabilityVideoVP8>();
    big->setMaxFs(8160);
    big->setMaxBitrateField(20000);
    auto small = make<CapabilityVideoVP8>();
    small->setMaxFr(30);
    // Here neither capability ranks above the other: big has larger frames, but small has no
    // bitrate limit. compare reports such mixed cases as -2.
    EXPECT_EQ(big->compare(small.get(), 0), -2);  // bigger frames, but a bitrate limit
    EXPECT_EQ(big->compare(small.get(), CapabilityVideoVP8::SKIP_MAXBITRATE), 1);
    EXPECT_EQ(big->compare(small.get(), 0x100000 | 0x200000 | 0x400000), 0);
    // intersect takes the smaller maxFr (30) and the smaller maxFs (3600). For the bitrate it
    // takes the smaller value, in which -1 wins.
    big->intersect(small.get(), 0);
    EXPECT_EQ(big->getMaxFr(), 30);
    EXPECT_EQ(big->getMaxFs(), 3600);
    EXPECT_EQ(big->getMaxBitrateField(), -1);

    auto read = make<CapabilityVideoVP8>();
    // A maxFs of -1 in the JSON leaves the default 3600, while the bitrate field is read as given.
    read->fromJSON(parseObject(R"({"f_max_fr": 25, "f_max_fs": -1, "f_maxBitRate": 5000})"));
    EXPECT_EQ(read->getMaxFr(), 25);
    EXPECT_EQ(read->getMaxFs(), 3600);
    EXPECT_EQ(read->getMaxBitrate(), 5000);
}

// Role masks are compared as sets. -1 against any other mask is -2, a strict superset ranks 1, a
// subset ranks -1, and the disjoint masks 1 and 2 give 0. An empty mask (0) ranks above 2.
TEST(CapabilityVideoRolesCompare, RoleMasksAsSets) {
    auto mk = [](int roles) {
        auto c = make<CapabilityVideoVP8>();
        c->setH239Roles(roles);
        return c;
    };
    struct {
        int a, b, result;
    } cases[] = {{-1, -1, 0}, {-1, 1, -2}, {1, -1, -2}, {1, 3, 1}, {3, 1, -1}, {1, 2, 0}, {0, 2, 1}};
    for (const auto& c : cases) EXPECT_EQ(mk(c.a)->compare(mk(c.b).get(), 0), c.result) << c.a << " " << c.b;
    EXPECT_EQ(mk(-1)->compare(mk(1).get(), CapabilityVideo::SKIP_H239ROLES), 0);

    struct {
        int a, b, result;
    } narrowed[] = {{3, 1, 1}, {-1, 3, -1}, {2, -1, -1}, {3, 3, 3}};
    for (const auto& n : narrowed) {
        auto c = mk(n.a);
        c->intersect(mk(n.b).get(), 0);
        EXPECT_EQ(c->getH239Roles(), n.result);
    }
    // With SKIP_H239ROLES the receiver keeps its own mask even against -1.
    auto kept = mk(3);
    kept->intersect(mk(-1).get(), CapabilityVideo::SKIP_H239ROLES);
    EXPECT_EQ(kept->getH239Roles(), 3);
}

// RtVideo has a fixed table. 4146 is 0x1032, that is HD-720 | VGA | CIF | QCIF, matching the rows
// below. Its overhead is -1 even when a bitrate is given.
TEST(CapabilityVideoRtVideoTest, FixedFormatTable) {
    auto c = make<CapabilityVideoRtVideo>();
    EXPECT_EQ(c->getVideoFormats(), 4146);
    EXPECT_EQ(c->getOverheadBitrate(1, 1000000), -1);
    struct {
        int32_t format;
        double fps;
        int height, bitrate;
    } rows[] = {
        {VIDEOFORMAT_HD720, 30, 720, 1500000}, {VIDEOFORMAT_VGA, 30, 480, 1000000},
        {VIDEOFORMAT_CIF, 30, 288, 600000},    {VIDEOFORMAT_QCIF, 15, 144, 300000},
        {VIDEOFORMAT_CIF4, 0, 0, 0},           {VIDEOFORMAT_VGA | VIDEOFORMAT_CIF, 0, 0, 0},
    };
    // Unsupported formats and masks with two bits return 0 for the frame rate, height and bitrate.
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(c->getMaxFrameRate(r.format), r.fps) << r.format;
        EXPECT_EQ(c->getFormatHeight(r.format), r.height) << r.format;
        EXPECT_EQ(c->getFormatBitrate(r.format), r.bitrate) << r.format;
    }
    EXPECT_TRUE(c->isUsable(0));
    // A clock rate of 0 makes the capability unusable.
    c->setClockRate(0);
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_EQ(str(c->getSdpEncodingName()), "x-rtvc1");
    EXPECT_EQ(str(c->toString(1)), "RTVIDEO@-1H PT=dyn 0KHz dir[UNKNOWN] crypt=UNKNOWN");
}

}  // namespace
