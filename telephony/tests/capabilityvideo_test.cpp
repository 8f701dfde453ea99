#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/JSON.h"
#include "base/UniRef.h"
#include "telephony/CapabilityVideo.h"
#include "telephony/CapabilityVideoH261.h"
#include "telephony/CapabilityVideoRtVideo.h"
#include "telephony/CapabilityVideoVP8.h"

namespace {

std::string str(const UniStrAbstract& s) { return std::string(s.view()); }

TEST(CapabilityVideoRoles, ParseRolesOfContentLists) {
    struct Case {
        const char* text;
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
    for (const Case& c : cases)
        EXPECT_EQ(CapabilityVideo::parseRoles(c.text), c.mask) << (c.text ? c.text : "(null)");
}

TEST(CapabilityVideoRoles, RoleFromName) {
    EXPECT_EQ(CapabilityVideo::getRoleFromName(""), 0);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("Main"), 0);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("PRESENTATION"), 1);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("sLiDeS"), 1);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("Alt"), 2);
    EXPECT_EQ(CapabilityVideo::getRoleFromName("alternative"), -1);
}

TEST(CapabilityVideoFormats, TableOfAllTwentyFormats) {
    struct Row {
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
    for (int32_t bad : {0, 0x3, 0x100000, -1, INT32_MIN}) {
        EXPECT_STREQ(CapabilityVideo::getVideoFormatName(bad), "?");
        EXPECT_EQ(CapabilityVideo::getVideoFormatWidth(bad), 0);
        EXPECT_EQ(CapabilityVideo::getVideoFormatHeight(bad), 0);
    }
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0x12)), "QCIF CIF");
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0x100001)), "SQCIF ?");
    EXPECT_EQ(str(CapabilityVideo::getVideoFormatNamesOfMask(0)), "");
    EXPECT_EQ(CapabilityVideo::getHighestVideoFormat(0x1090), 0x1000);
    EXPECT_EQ(CapabilityVideo::getHighestVideoFormat(0x100000), 0);
}

}  // namespace
