/*
 * Checks the H.264 video capability: the static Table A-1 level lookups, level normalization and
 * selection, and setLevelFromLimits with its custom-limit fields. It also covers default values,
 * short names and SDP names, default payload types, and profile-level-id parsing and writing. The
 * last tests cover the JSON round trip and the compare and intersect rules. Each test builds fresh
 * capabilities with make<H264>() and drives them only through their public setters, so no state is
 * shared between cases.
 */
#include <gtest/gtest.h>

#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

using H264 = CapabilityVideoH264;

// ITU-T H.264 Table A-1, MaxDPB converted from 1024-byte units to bytes.
TEST(H264Levels, TableA1) {
    // One row per level code: the expected display name, JSON name, and MaxMBPS, MaxFS, MaxDPB,
    // MaxCPB and MaxBR. The last two rows show that a code missing from the table (35, 0) yields
    // "?", the unknown JSON name and -1 for every limit.
    struct Row {
        int code;
        const char* name;
        const char* json;
        int mbps, fs, dpb, cpb, br;
    } rows[] = {
        {9, "1b", "H264LEV_1B", 1485, 99, 152064, 350, 128},
        {10, "1", "H264LEV_1", 1485, 99, 152064, 175, 64},
        {11, "1.1", "H264LEV_1_1", 3000, 396, 345600, 500, 192},
        {12, "1.2", "H264LEV_1_2", 6000, 396, 912384, 1000, 384},
        {13, "1.3", "H264LEV_1_3", 11880, 396, 912384, 2000, 768},
        {20, "2", "H264LEV_2", 11880, 396, 912384, 2000, 2000},
        {21, "2.1", "H264LEV_2_1", 19800, 792, 1824768, 4000, 4000},
        {22, "2.2", "H264LEV_2_2", 20250, 1620, 3110400, 4000, 4000},
        {30, "3", "H264LEV_3", 40500, 1620, 3110400, 10000, 10000},
        {31, "3.1", "H264LEV_3_1", 108000, 3600, 6912000, 14000, 14000},
        {32, "3.2", "H264LEV_3_2", 216000, 5120, 7864320, 20000, 20000},
        {40, "4", "H264LEV_4", 245760, 8192, 12582912, 25000, 20000},
        {41, "4.1", "H264LEV_4_1", 245760, 8192, 12582912, 62500, 50000},
        {42, "4.2", "H264LEV_4_2", 522240, 8704, 13369344, 62500, 50000},
        {50, "5", "H264LEV_5", 589824, 22080, 42393600, 135000, 135000},
        {51, "5.1", "H264LEV_5_1", 983040, 36864, 70778880, 240000, 240000},
        {35, "?", "H264LEV_unknown", -1, -1, -1, -1, -1},
        {0, "?", "H264LEV_unknown", -1, -1, -1, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_STREQ(H264::getLevelName(r.code), r.name);
        EXPECT_STREQ(H264::getJSONLevelName(r.code), r.json);
        EXPECT_EQ(H264::getLevelMaxMBPS(r.code), r.mbps);
        EXPECT_EQ(H264::getLevelMaxFS(r.code), r.fs);
        EXPECT_EQ(H264::getLevelMaxDPB(r.code), r.dpb);
        EXPECT_EQ(H264::getLevelMaxCPB(r.code), r.cpb);
        EXPECT_EQ(H264::getLevelMaxBR(r.code), r.br);
        // Only real levels must map back from their JSON name; the shared unknown name belongs to
        // no code, so its rows are skipped.
        if (r.mbps > 0) {
            EXPECT_EQ(H264::getLevelOfJSONName(r.json), r.code);
        }
    }
    // A JSON name that is not in the table maps to 0, not to a guessed level.
    EXPECT_EQ(H264::getLevelOfJSONName("H264LEV_9"), 0);
}

TEST(H264Levels, NormalizeAndLevelForValue) {
    struct Norm {
        // Codes below 9 become 0 and 9 (1b) becomes 10. Codes between table entries round down to
        // the nearest level below, so 14 and 19 give 13 and 35 gives 32. Anything above 51 is
        // capped at 51.
        int code, normalized;
    } norms[] = {{0, 0}, {8, 0}, {9, 10}, {10, 10}, {14, 13}, {19, 13}, {35, 32}, {51, 51}, {99, 51}};
    for (const Norm& n : norms) EXPECT_EQ(H264::normalizeLevel(n.code), n.normalized) << n.code;

    // getLevelForMaxFS returns the lowest level whose MaxFS is at least the value: 99 fits level 1
    // (99), 100 needs 1.1 (396), and 22081 exceeds level 5's 22080 so 5.1 is returned, which is
    // also the cap for 1000000.
    EXPECT_EQ(H264::getLevelForMaxFS(0), 10);
    EXPECT_EQ(H264::getLevelForMaxFS(99), 10);
    EXPECT_EQ(H264::getLevelForMaxFS(100), 11);
    EXPECT_EQ(H264::getLevelForMaxFS(3600), 31);
    EXPECT_EQ(H264::getLevelForMaxFS(22081), 51);
    EXPECT_EQ(H264::getLevelForMaxFS(1000000), 51);
    // 1486 is just above level 1's 1485 MBPS, so level 1.1 (3000) is the lowest that fits.
    EXPECT_EQ(H264::getLevelForMaxMBPS(1486), 11);
    EXPECT_EQ(H264::getLevelForMaxBR(65), 11);  // 1b is never chosen
    EXPECT_EQ(H264::getLevelForMaxBR(64), 10);
}

TEST(H264Levels, SetLevelFromLimits) {
    struct Row {
        int fs, mbps, br;
        // The inputs are fs, mbps and br, where -1 means no limit. The expected columns hold the
        // level plus each custom field, where -1 means no custom value is set.
        int level, customFS, customDPB, customMBPS, customBR, customCPB;
    } rows[] = {
        {99, 1485, -1, 10, -1, -1, -1, -1, -1},
        {8192, 245760, -1, 40, -1, -1, -1, -1, -1},
        {8160, 244800, -1, 32, 8160, 7864320, 244800, -1, -1},
        {396, 3000, 64, 10, 396, 345600, 3000, -1, -1},
        {3600, 108000, -1, 31, -1, -1, -1, -1, -1},
        {1620, 108000, -1, 22, -1, -1, 108000, -1, -1},
        {99, 50, -1, 10, -1, -1, 50, -1, -1},
        {3600, 108000, 500, 12, 3600, 6912000, 108000, 500, 1000},
        {99, 1485, 100, 10, -1, -1, -1, 100, 175},
        {1620, 40500, 12000, 22, -1, -1, 40500, 12000, 10000},
    };
    // The level is the highest one whose MaxFS, MaxMBPS and MaxBR all fit inside the limits. For
    // 8160/244800, level 4 needs 8192 and 245760, so 3.2 is chosen and FS and MBPS become custom
    // values. For 396/3000/64, only level 1's 64 kbit/s fits the bitrate, so level 10 carries
    // custom FS and MBPS. For 99/50, the custom MBPS is below the level's 1485.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.fs) + "/" + std::to_string(r.mbps) + "/" + std::to_string(r.br));
        auto c = make<H264>();
        // Every row expects either -1 or a newly derived CPB, so this stale value shows that
        // earlier custom fields are reset before the limits are applied.
        c->setCustomMaxCPB(5);  // cleared first
        c->setLevelFromLimits(r.fs, r.mbps, r.br);
        EXPECT_EQ(c->getLevel(), r.level);
        EXPECT_EQ(c->getCustomMaxFS(), r.customFS);
        EXPECT_EQ(c->getCustomMaxDPB(), r.customDPB);
        EXPECT_EQ(c->getCustomMaxMBPS(), r.customMBPS);
        EXPECT_EQ(c->getCustomMaxBR(), r.customBR);
        EXPECT_EQ(c->getCustomMaxCPB(), r.customCPB);
    }
    // Negative limits keep what the capability has now.
    auto c = make<H264>();
    c->setLevel(31);
    c->setLevelFromLimits(-1, -1, -1);
    EXPECT_EQ(c->getLevel(), 31);
}

// A fresh capability sits at level 1 Baseline (profile-level-id 42000a), so only SQCIF and QCIF
// are offered, with QCIF at 15 fps.
TEST(H264Capability, Defaults) {
    auto c = make<H264>();
    EXPECT_EQ(str(c->getShortName()), "H264_B1");
    EXPECT_EQ(c->getMaxFS(), 99);
    EXPECT_EQ(c->getVideoFormats(), VIDEOFORMAT_SQCIF | VIDEOFORMAT_QCIF);
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_QCIF), 15.0);
    EXPECT_EQ(c->getMaxFrameRate(VIDEOFORMAT_CIF), 0.0);
    EXPECT_EQ(c->getMaxBitrate(), -1);
    EXPECT_EQ(c->getMinBitrate(), 160);
    EXPECT_EQ(c->getFixedPayloadType(), -1);
    EXPECT_EQ(str(c->getProfileLevelId()), "42000a");
    EXPECT_EQ(str(c->getSdpEncodingName()), "H264");
    EXPECT_EQ(c->getPacketizationModeOrZero(), 0);
    // With packetization mode unset (-1, reported as 0 by getPacketizationModeOrZero), the
    // capability is unusable unless that check is skipped. Mode 1 passes and mode 3 does not.
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_TRUE(c->isUsable(H264::SKIP_PACKETIZATIONMODE));
    c->setPacketizationMode(1);
    EXPECT_TRUE(c->isUsable(0));
    c->setPacketizationMode(3);
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_EQ(str(make<H264>()->getParametersString()),
              " MaxMBPS=1485 MaxFS=99 MaxDPB=152064 MaxFormat=QCIF PacketizationMode=-1 maxStaticMBPS=-1 "
              "additionalModesSupported=-1 mstMode=SST");
}

TEST(H264Capability, NamesFormatsAndLimits) {
    auto c = make<H264>();
    // Level 9 is 1b: it keeps its own JSON name but shares the short name of level 1.
    c->setLevel(9);
    EXPECT_EQ(str(c->getShortName()), "H264_B1");
    EXPECT_EQ(str(jsonOf(*c).getStringForKey("f_level")), "H264LEV_1B");
    EXPECT_EQ(c->getMaxBR(), 64);  // looked up at the normalized level
    // Profile 0x7F sets every profile bit, so the short name lists every profile tag before the
    // level.
    c->setProfile(0x7F, false);
    c->setLevel(31);
    EXPECT_EQ(str(c->getShortName()), "H264_BMEHH10H422H4443.1");
    EXPECT_EQ(c->getLargestVideoFormat(), VIDEOFORMAT_HD720);
    EXPECT_EQ(c->getVideoFormats(), 0x1FFF);
    c->setCustomMaxBR(7000);
    // Level 3.1's MaxCPB is 14000 and its MaxBR 14000, so a custom BR of 7000 gives 14000 × 7000 /
    // 14000 = 7000.
    EXPECT_EQ(c->getMaxCPB(), 7000);  // 14000 scaled by 7000 / 14000
    EXPECT_EQ(c->getMaxBitrate(), 84000);
    // An explicit max-bitrate field replaces the value derived from the level and custom BR.
    c->setMaxBitrateField(5120);
    EXPECT_EQ(c->getMaxBitrate(), 5120);
    // An explicit custom CPB replaces the scaled value.
    c->setCustomMaxCPB(11);
    EXPECT_EQ(c->getMaxCPB(), 11);

    // The variant alone selects the SDP encoding name; variant 0 is plain H264.
    for (auto [variant, name] : {std::pair{1, "H264-SVC"}, std::pair{2, "X-H264UC"}, std::pair{0, "H264"}}) {
        c->setVariant(variant);
        EXPECT_EQ(str(c->getSdpEncodingName()), name);
    }
    // MST mode codes 0 to 4 have names; anything outside that range, including -1, gives "?".
    for (auto [i, name] : {std::pair{0, "SST"}, std::pair{1, "NI-T"}, std::pair{2, "NI-C"}, std::pair{3, "NI-TC"},
                           std::pair{4, "I-C"}, std::pair{5, "?"}, std::pair{-1, "?"}})
        EXPECT_STREQ(H264::getMstModeName(i), name);
}

TEST(H264Capability, DefaultPayloadTypes) {
    struct Row {
        // Roles -1 and 0 both mean no H.239 role (the 0x40/mode 1 rows give 115 either way). Role
        // 1 moves Baseline from 114/115 to 124/125 but leaves profile 0x08 at 117. An unset mode
        // (-1) behaves like mode 0.
        int variant, profile, mode, roles, pt;
    } rows[] = {
        {0, 0x40, 0, -1, 114}, {0, 0x40, 1, -1, 115}, {0, 0x48, 0, -1, 116}, {0, 0x08, 1, -1, 117},
        {0, 0x40, 0, 1, 124},  {0, 0x40, 1, 1, 125},  {0, 0x08, 1, 1, 117},  {0, 0x40, 1, 0, 115},
        {1, 0x40, 0, -1, 124}, {1, 0x08, 1, -1, 127}, {2, 0x08, 1, 1, 122},  {0, 0x40, -1, -1, 114},
    };
    for (const Row& r : rows) {
        auto c = make<H264>();
        c->setVariant(r.variant);
        c->setProfile(r.profile, false);
        c->setPacketizationMode(r.mode);
        c->setH239Roles(r.roles);
        EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), r.pt)
            << r.variant << " " << r.profile << " " << r.mode << " " << r.roles;
    }
}

TEST(H264Capability, ProfileLevelIdBothWays) {
    // The first hex byte (profile_idc) maps to one profile bit (42→0x40, 64→0x08, 4d→0x20,
    // 58→0x10, 6e→0x04, 7a→0x02, f4→0x01). The second byte is the profile-iop and the third is the
    // level code.
    struct Row {
        const char* text;
        int profile, iop, level;
        const char* written;
    } rows[] = {
        {"42e01f", 0x40, 0xe0, 31, "42e01f"}, {"640028", 0x08, 0x00, 40, "640028"},
        {"4d401e", 0x20, 0x40, 30, "4d401e"}, {"58000b", 0x10, 0x00, 11, "58000b"},
        {"6e0032", 0x04, 0x00, 50, "6e0032"}, {"7a0033", 0x02, 0x00, 51, "7a0033"},
        {"f40029", 0x01, 0x00, 41, "f40029"}, {"420009", 0x40, 0x00, 9, "420009"},
        {"2A0015", 0x40, 0x00, 21, "420015"},  // unknown profile_idc reads as Baseline
        {"000015", 0, 0, 21, "420015"},
    };
    for (const Row& r : rows) {
        auto c = make<H264>();
        c->setProfileLevelId(r.text);
        EXPECT_EQ(c->getProfile(), r.profile) << r.text;
        EXPECT_EQ(c->getProfileIOP(), r.iop) << r.text;
        EXPECT_EQ(c->getLevel(), r.level) << r.text;
        EXPECT_EQ(str(c->getProfileLevelId()), r.written) << r.text;
    }
    // A wrong length (5 or 7 digits), an empty string or non-hex digits leave the default 42000a
    // in place.
    for (const char* bad : {"42e01", "42e01f0", "", "42e0zz"}) {
        auto c = make<H264>();
        c->setProfileLevelId(bad);
        EXPECT_EQ(str(c->getProfileLevelId()), "42000a") << bad;
    }
    // The lowest profile bit names the profile.
    auto c = make<H264>();
    c->setProfile(0x48, false);
    EXPECT_EQ(str(c->getProfileLevelId()), "64000a");
    // Constraint flags join a given profile-iop only.
    c->setProfile(0x70, true);
    EXPECT_EQ(c->getProfileIOP(), -1);
    c->setProfileIOP(0);
    // Once profile-iop is 0, the same call adds 0xe0 to it.
    c->setProfile(0x70, true);
    EXPECT_EQ(c->getProfileIOP(), 0xe0);
}

TEST(H264Capability, JsonForm) {
    auto c = make<H264>();
    c->setLevel(31);
    c->setProfile(0x48, false);
    c->setPacketizationMode(1);
    c->setMstMode(3);
    c->setCustomMaxMBPS(123456);
    c->setMaxStaticMBPS(7);
    // The capability mixes a non-default level, profile, packetization mode, MST mode, custom MBPS
    // and static MBPS, so the round trip below covers each field.
    JSON_object o = jsonOf(*c);
    EXPECT_EQ(str(o.getStringForKey("f_level")), "H264LEV_3_1");
    EXPECT_EQ(str(o.getStringForKey("f_mstMode")), "NI-TC");
    auto back = make<H264>();
    back->fromJSON(o);
    // compare returns 0 when the reread capability matches on every compared field; the JSON texts
    // must also match exactly.
    EXPECT_EQ(back->compare(c.get(), 0), 0);
    EXPECT_EQ(back->getMstMode(), 3);
    EXPECT_EQ(jsonText(*back), jsonText(*c));

    // Without "f_level" the level is 0 and nothing is supported.
    auto none = make<H264>();
    // The MST name "bogus" matches no mode and reads as 0, while the numeric f_profile is taken as
    // given.
    none->fromJSON(parseObject("{\"f_mstMode\":\"bogus\",\"f_profile\":8}"));
    EXPECT_EQ(none->getLevel(), 0);
    EXPECT_EQ(none->getMaxFS(), -1);
    EXPECT_EQ(none->getVideoFormats(), 0);
    EXPECT_EQ(none->getMstMode(), 0);
    EXPECT_EQ(none->getProfile(), 8);
}

TEST(H264Capability, Compare) {
    struct Row {
        const char* what;
        void (*mine)(H264&);
        void (*theirs)(H264&);
        uint64_t skip;
        // compare returns 1 when mine is a superset of theirs, -1 when it is a subset, 0 when
        // equal and -2 when the two are disjoint.
        int expected;
    } rows[] = {
        {"profiles superset", [](H264& c) { c.setProfile(0x60, false); }, [](H264&) {}, 0, 1},
        {"profiles disjoint", [](H264&) {}, [](H264& c) { c.setProfile(0x08, false); }, 0, -2},
        {"profiles skipped", [](H264&) {}, [](H264& c) { c.setProfile(0x08, false); }, H264::SKIP_PROFILE, 0},
        {"level code", [](H264& c) { c.setLevel(9); }, [](H264&) {}, 0, -1},
        {"no constraint flags is a subset", [](H264&) {}, [](H264& c) { c.setProfileIOP(0x80); }, 0, 1},
        {"subset of the flags above", [](H264& c) { c.setProfileIOP(0xc0); },
         [](H264& c) { c.setProfileIOP(0xe0); }, 0, 1},
        {"disjoint constraints", [](H264& c) { c.setProfileIOP(0x40); }, [](H264& c) { c.setProfileIOP(0x80); }, 0,
         -2},
        {"custom MBPS", [](H264& c) { c.setCustomMaxMBPS(5000); }, [](H264&) {}, 0, 1},
        {"custom MBPS skipped", [](H264& c) { c.setCustomMaxMBPS(5000); }, [](H264&) {}, H264::SKIP_MAXMBPS, 0},
        {"custom BR raises CPB too", [](H264& c) { c.setCustomMaxBR(128); }, [](H264&) {}, H264::SKIP_MAXBR, 1},
        {"static MBPS none above", [](H264&) {}, [](H264& c) { c.setMaxStaticMBPS(100); }, 0, 1},
        {"static MBPS numbers", [](H264& c) { c.setMaxStaticMBPS(50); }, [](H264& c) { c.setMaxStaticMBPS(100); },
         0, -1},
        {"additional modes", [](H264& c) { c.setAdditionalModesSupported(3); },
         [](H264& c) { c.setAdditionalModesSupported(1); }, 0, 1},
        {"additional modes disjoint", [](H264& c) { c.setAdditionalModesSupported(2); },
         [](H264& c) { c.setAdditionalModesSupported(1); }, 0, -2},
        {"packetization mode", [](H264& c) { c.setPacketizationMode(1); }, [](H264&) {}, 0, 1},
        {"packetization mode skipped", [](H264& c) { c.setPacketizationMode(1); }, [](H264&) {},
         H264::SKIP_PACKETIZATIONMODE, 0},
        {"mst and variant not compared", [](H264& c) {
             c.setMstMode(2);
             c.setVariant(1);
         },
         [](H264&) {}, 0, 0},
        {"bitrate", [](H264& c) { c.setMaxBitrateField(100); }, [](H264&) {}, 0, -1},
    };
    for (const Row& r : rows) {
        auto a = make<H264>();
        auto b = make<H264>();
        r.mine(*a);
        r.theirs(*b);
        EXPECT_EQ(a->compare(b.get(), r.skip), r.expected) << r.what;
    }
    // A capability of another class is always disjoint.
    EXPECT_EQ(make<H264>()->compare(create(CAPCLASS_H263).get(), 0), -2);
}

TEST(H264Capability, Intersect) {
    auto a = make<H264>();
    auto b = make<H264>();
    a->setProfile(0x48, false);
    b->setProfile(0x40, false);
    a->setLevel(31);
    b->setLevel(22);
    a->setProfileIOP(0x80);
    b->setProfileIOP(0x40);
    a->setCustomMaxMBPS(108000);
    a->setCustomMaxFS(3600);
    b->setCustomMaxFS(1620);
    a->setMaxStaticMBPS(-1);
    b->setMaxStaticMBPS(500);
    a->setAdditionalModesSupported(3);
    b->setAdditionalModesSupported(1);
    a->setPacketizationMode(1);
    b->setPacketizationMode(0);
    a->setMaxBitrateField(5000);
    b->setMaxBitrateField(2000);
    a->setMstMode(2);
    // The merge takes the profile bits in both (0x48 & 0x40 = 0x40) and the lower level (2.2). It
    // unions the constraint flags (0x80 | 0x40 = 0xc0) and takes the smaller custom FS (1620) and
    // the smaller bitrate field (2000). It keeps only the modes both sides have (3 & 1 = 1) and
    // packetization mode 0. The MST mode stays as mine.
    a->intersect(b.get(), 0);
    EXPECT_EQ(a->getProfile(), 0x40);
    EXPECT_EQ(a->getLevel(), 22);
    EXPECT_EQ(a->getProfileIOP(), 0xc0);
    EXPECT_EQ(a->getCustomMaxMBPS(), -1);  // the other side has none
    EXPECT_EQ(a->getCustomMaxFS(), 1620);
    // A static MBPS of -1 on one side gives way to the other side's 500.
    EXPECT_EQ(a->getMaxStaticMBPS(), 500);
    EXPECT_EQ(a->getAdditionalModesSupported(), 1);
    EXPECT_EQ(a->getPacketizationMode(), 0);
    EXPECT_EQ(a->getMaxBitrateField(), 2000);
    EXPECT_EQ(a->getMstMode(), 2);

    auto c = make<H264>();
    c->setMaxStaticMBPS(300);
    // With SKIP_LEVEL set, the static MBPS of 300 survives even though the other side has none.
    c->intersect(make<H264>().get(), H264::SKIP_LEVEL);
    EXPECT_EQ(c->getMaxStaticMBPS(), 300);
}
