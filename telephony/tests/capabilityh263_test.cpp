/*
 * Checks the H.263 video capability through its public methods. It covers how annex letters set
 * flags, raise the level and change names; how standard and custom picture formats, MPIs and clock
 * entries combine into video format masks and frame rates; and how compare, intersect and isUsable
 * treat levels, options and skip bits. It also checks the JSON form, including which keys are
 * written, in what order, and how counts from the input are clamped to the arrays and limits. Test
 * cases do not share objects, but within a test later steps build on the state left by earlier
 * ones.
 */
#include <gtest/gtest.h>

#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

using H263 = CapabilityVideoH263;

namespace {

// Builds a custom picture format with a size range and a standard MPI; the clock entries and
// aspect data keep their defaults.
H263::CustomPictureFormat sizedEntry(int minW, int minH, int maxW, int maxH, int mpi) {
    H263::CustomPictureFormat f;
    f.minWidth = minW;
    f.minHeight = minH;
    f.maxWidth = maxW;
    f.maxHeight = maxH;
    f.standardMPI = mpi;
    return f;
}

// Every skip bit of the standard formats, so that they count in compare
// and isUsable.
constexpr uint64_t kAllStandard = H263::SKIP_SQCIF | H263::SKIP_QCIF | H263::SKIP_CIF | H263::SKIP_CIF4 | H263::SKIP_CIF16;

}  // namespace

TEST(H263Capability, Defaults) {
    // A fresh capability is level 1 on static payload type 34, and with no formats set it is
    // unusable.
    auto c = make<H263>();
    EXPECT_EQ(c->getLevel(), 1);
    EXPECT_EQ(c->getVideoFormats(), 0);
    EXPECT_EQ(c->getFixedPayloadType(), 34);
    EXPECT_EQ(c->getPayloadType(), 34);
    EXPECT_EQ(str(c->getSdpEncodingName()), "H263");
    EXPECT_EQ(str(c->getShortName()), "H263");
    EXPECT_EQ(c->getClockRate(), 90000);
    EXPECT_EQ(c->getMinBitrate(), 160);
    EXPECT_EQ(c->getMaxBitrate(), -1);
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 34);
    EXPECT_EQ(create(CAPCLASS_H263)->getClass(), CAPCLASS_H263);
}

TEST(H263Capability, AnnexLettersSetFlagsAndRaiseTheLevel) {
    struct Row {
        const char* letters;
        const char* annexes;
        int level;
        const char* shortName;
        const char* sdpName;
    } rows[] = {
        {"dft", "DFT", 2, "H263+", "H263-1998"},
        {"DFT", "DFT", 2, "H263+", "H263-1998"},
        {"dx", "D", 3, "H263++", "H263-2000"},  // a letter after T, no flag of its own
        {"d,1,f", "D", 1, "H263", "H263"},      // the scan ends at the first non-letter
        {"d1f", "D", 1, "H263", "H263"},
        {"defg", "DEFG", 1, "H263", "H263"},   // nothing after H
        {"k", "K", 2, "H263+", "H263-1998"},   // one letter, four slice flags
        {"l", "L", 2, "H263+", "H263-1998"},
        {"p", "P", 2, "H263+", "H263-1998"},
        {"ijmqrs", "IJMQRS", 2, "H263+", "H263-1998"},
        {"", "", 1, "H263", "H263"},
    };
    for (const Row& r : rows) {
        auto c = make<H263>();
        // Each row starts from a fresh capability, so the expected level comes from that row's
        // letters alone.
        c->setAnnexes(r.letters, true);
        EXPECT_EQ(str(c->getAnnexes()), r.annexes) << r.letters;
        EXPECT_EQ(c->getLevel(), r.level) << r.letters;
        EXPECT_EQ(str(c->getShortName()), r.shortName) << r.letters;
        EXPECT_EQ(str(c->getSdpEncodingName()), r.sdpName) << r.letters;
    }
    auto c = make<H263>();
    // The single letter L turns on each of the seven picture options checked below.
    c->setAnnexes("l", true);
    for (H263::Option o : {H263::FULL_PICTURE_FREEZE, H263::PARTIAL_PICTURE_FREEZE_AND_RELEASE,
                           H263::RESIZING_PART_PIC_FREEZE_AND_RELEASE, H263::FULL_PICTURE_SNAPSHOT,
                           H263::PARTIAL_PICTURE_SNAPSHOT, H263::VIDEO_SEGMENT_TAGGING, H263::PROGRESSIVE_REFINEMENT})
        EXPECT_TRUE(c->getOption(o));
    // Switching off clears the flags and leaves the level.
    c->setAnnexes("L", false);
    EXPECT_EQ(str(c->getAnnexes()), "");
    EXPECT_EQ(c->getLevel(), 2);

    // An H.263+ text form with annexes D, F, I, J and T.
    auto plus = make<H263>();
    plus->setAnnexes("dfijt", true);
    plus->setQcifMPI(1);
    // rfind with position 0 only tests the prefix; the text after the @ is not fixed here.
    EXPECT_EQ(str(plus->toString()).rfind("H263+/DFIJT@", 0), 0u) << str(plus->toString());
    EXPECT_EQ(str(plus->getParametersString()), " Annex=DFIJT Formats=qcif; ");
}

TEST(H263Capability, NamesAndPayloadTypesByLevelAndRole) {
    auto c = make<H263>();
    c->setPayloadType(96);  // level 1 on a dynamic type needs the 1998 name
    EXPECT_EQ(str(c->getSdpEncodingName()), "H263-1998");
    c->setLevel(2);
    // Above level 1 there is no fixed payload type. The default is 113, and it changes to 123 only
    // for the presentation role.
    EXPECT_EQ(c->getFixedPayloadType(), -1);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 113);
    c->setH239Roles(0);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 113);
    c->setH239Roles(CapabilityVideo::ROLE_PRESENTATION);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 123);
}

TEST(H263Capability, SetLevelOneDropsTheRicherFeatures) {
    auto c = make<H263>();
    c->setAnnexes("di", true);
    ASSERT_TRUE(c->addCustomPictureFormat(sizedEntry(640, 480, 640, 480, 1)));
    c->setLevel(1);
    EXPECT_EQ(str(c->getAnnexes()), "D");
    EXPECT_EQ(c->getCustomPictureFormatCount(), 0);
    EXPECT_EQ(c->getLevel(), 1);
}

TEST(H263Capability, VideoFormatsAndCustomEntries) {
    auto c = make<H263>();
    // The mask sets the MPI of each standard format it names and no custom entry.
    c->setVideoFormats(VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF, 2);
    EXPECT_EQ(c->getQcifMPI(), 2);
    EXPECT_EQ(c->getCifMPI(), 2);
    EXPECT_EQ(c->getSqcifMPI(), 0);
    EXPECT_EQ(c->getCustomPictureFormatCount(), 0);

    // A new mask replaces the old one: QCIF loses its MPI, and VGA, which is not a standard
    // format, becomes an exact 640x480 custom entry.
    c->setVideoFormats(VIDEOFORMAT_VGA, 1);
    EXPECT_EQ(c->getQcifMPI(), 0);
    ASSERT_EQ(c->getCustomPictureFormatCount(), 1);
    H263::CustomPictureFormat vga = c->getCustomPictureFormat(0);
    EXPECT_EQ(vga.maxWidth, 640);
    EXPECT_EQ(vga.minHeight, 480);
    EXPECT_EQ(vga.standardMPI, 1);
    EXPECT_EQ(c->getVideoFormats(), VIDEOFORMAT_VGA);
    EXPECT_TRUE(c->isUsable(0));  // a custom format counts without skip bits
    // An index past the entries returns a default entry, whose maxWidth is -1.
    EXPECT_EQ(c->getCustomPictureFormat(5).maxWidth, -1);

    // A range covers every format inside it.
    c->clearVideoFormats();
    // The range runs from 128x96 to 352x288, so every format sized within it is reported, CGA and
    // QVGA included.
    ASSERT_TRUE(c->addCustomPictureFormat(sizedEntry(128, 96, 352, 288, 1)));
    EXPECT_EQ(c->getVideoFormats(),
              VIDEOFORMAT_SQCIF | VIDEOFORMAT_QCIF | VIDEOFORMAT_CGA | VIDEOFORMAT_QVGA | VIDEOFORMAT_CIF);

    // At most sixteen entries; an entry not in use is refused.
    c->resetCustomPictureFormats();
    EXPECT_FALSE(c->addCustomPictureFormat(H263::CustomPictureFormat()));
    // All formats give five standard MPIs plus fifteen custom entries. The sixteenth entry is
    // accepted and the seventeenth refused.
    c->setVideoFormats(H263::kAllVideoFormats, 1);
    EXPECT_EQ(c->getCustomPictureFormatCount(), 15);  // every format but the five standard ones
    EXPECT_TRUE(c->addCustomPictureFormat(sizedEntry(1, 1, 2, 2, 1)));
    EXPECT_FALSE(c->addCustomPictureFormat(sizedEntry(1, 1, 2, 2, 1)));
    EXPECT_EQ(c->getCif16MPI(), 1);
}

TEST(H263Capability, FrameRatesFromIntervalsAndClocks) {
    auto c = make<H263>();
    c->setQcifMPI(2);
    // An MPI of 2 gives 30000 / (1001 * 2), about 14.985 frames a second; CIF has no MPI, so its
    // rate is 0.
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_QCIF), 30000.0 / 2002);
    EXPECT_EQ(c->getMaxFrameRate(VIDEOFORMAT_CIF), 0.0);

    H263::CustomPictureFormat qcif = sizedEntry(176, 144, 176, 144, 4);
    qcif.customPCFs.push_back({1000, 60, 1});
    ASSERT_TRUE(c->addCustomPictureFormat(qcif));
    // The custom clock entry gives 30.0, above 14.985, and the larger rate is the one reported.
    EXPECT_DOUBLE_EQ(c->getMaxFrameRate(VIDEOFORMAT_QCIF), 30.0);
    EXPECT_EQ(c->getMPIForFormat(VIDEOFORMAT_QCIF), 2);  // 4 is no shorter

    // A covering entry with a shorter interval lowers the MPI.
    ASSERT_TRUE(c->addCustomPictureFormat(sizedEntry(176, 144, 176, 144, 1)));
    EXPECT_EQ(c->getMPIForFormat(VIDEOFORMAT_QCIF), 1);
    EXPECT_EQ(c->getMPIForFormat(VIDEOFORMAT_VGA), 0);

    // Clock entries whose divisions have a zero factor give no rate.
    H263::CustomPictureFormat zero = sizedEntry(1, 1, 10, 10, 0);
    // Each of these entries has a zero in a different field, so none yields a rate.
    zero.customPCFs.push_back({0, 60, 1});
    zero.customPCFs.push_back({1001, 60, 0});
    zero.customPCFs.push_back({1001, 0, 1});
    EXPECT_EQ(zero.getMaxFrameRate(), 0.0);
    EXPECT_EQ(zero.getCustomPCF(1).customMPI, 0);
    // Index 3 is past the three entries and returns the default entry: code 1001, divisor 0, MPI
    // 1.
    H263::CustomPCF outside = zero.getCustomPCF(3);
    EXPECT_EQ(outside.clockConversionCode, 1001);
    EXPECT_EQ(outside.clockDivisor, 0);
    EXPECT_EQ(outside.customMPI, 1);
}

TEST(H263Capability, JsonWritesTrueFlagsOnlyAndReadsTheRest) {
    auto c = make<H263>();
    c->setAnnexes("f", true);
    c->setQcifMPI(1);
    H263::CustomPictureFormat entry = sizedEntry(100, 80, 200, 160, 2);
    entry.customPCFs.push_back({1000, 50, 2});
    entry.pixelAspectCodes = {1, 2};
    entry.extendedPARs = {7};
    entry.anyPixelAspectRatio = false;
    ASSERT_TRUE(c->addCustomPictureFormat(entry));
    JSON_object o = jsonOf(*c);
    // Only flags that are true are written: annex F appears, while unset flags have no key.
    EXPECT_TRUE(o.getBoolForKey("f_advancedPrediction"));
    EXPECT_FALSE(o.hasKey("f_unrestrictedVector"));
    EXPECT_FALSE(o.hasKey("f_h263Options_advancedIntraCodingMode"));
    EXPECT_EQ(str(o.getStringForKey("annexesEnabled")), "F");
    EXPECT_EQ(o.getIntForKey("numCustomPictureFormats"), 1);

    std::vector<std::string> keys = keysOf(o);
    // The first fifteen keys are written before the H.263 ones and are not checked here.
    std::vector<std::string> own(keys.begin() + 15, keys.end());
    EXPECT_EQ(own, (std::vector<std::string>{"h263_level", "f_sqcifMPI", "f_qcifMPI", "f_cifMPI", "f_cif4MPI",
                                             "f_cif16MPI", "f_maxBitRate", "f_hrd_B", "f_bppMaxKb", "annexesEnabled",
                                             "f_advancedPrediction", "numCustomPictureFormats",
                                             "f_h263Options_customPictureFormat"}));
    JSON_object* first = o.getArrayForKey("f_h263Options_customPictureFormat")->getObjectAt(0);
    EXPECT_EQ(keysOf(*first), (std::vector<std::string>{
                                  "f_maxCustomPictureWidth", "f_maxCustomPictureHeight", "f_minCustomPictureWidth",
                                  "f_minCustomPictureHeight", "f_mPI_standardMPI",
                                  "f_pixelAspectInformation_anyPixelAspectRatio", "numCustomPCFs", "f_mPI_customPCF",
                                  "numPixelAspectCodes", "f_pixelAspectInformation_pixelAspectCode", "numExtendedPARs",
                                  "f_pixelAspectInformation_extendedPAR"}));

    // Read back onto a capability with annex D: D stays (its key is absent).
    auto d = make<H263>();
    d->setAnnexes("d", true);
    // Reading sets F from its key. D has no key in the object, so the flag that was already set
    // stays, giving "DF".
    d->fromJSON(o);
    EXPECT_EQ(str(d->getAnnexes()), "DF");
    ASSERT_EQ(d->getCustomPictureFormatCount(), 1);
    EXPECT_TRUE(d->getCustomPictureFormat(0).equals(entry));
    EXPECT_EQ(d->getQcifMPI(), 1);
}

TEST(H263Capability, JsonCountsStayWithinTheArrays) {
    std::string formats;
    for (int i = 0; i < 20; ++i)
        formats += std::string(i ? "," : "") + "{\"f_maxCustomPictureWidth\":" + std::to_string(10 + i) + "}";
    JSON_object o = parseObject(
        "{\"numCustomPictureFormats\":1000,\"f_h263Options_customPictureFormat\":[" + formats +
        "]}");
    auto c = make<H263>();
    c->fromJSON(o);
    // The count of 1000 is cut to the sixteen-entry limit, so entry 15 reads 10 + 15 = 25.
    ASSERT_EQ(c->getCustomPictureFormatCount(), 16);
    EXPECT_EQ(c->getCustomPictureFormat(15).maxWidth, 25);

    // Counts beyond the arrays of an entry are cut; missing elements take
    // their defaults (-1 for codes and ratios).
    JSON_object e = parseObject(
        "{\"numCustomPictureFormats\":2,\"f_h263Options_customPictureFormat\":[{\"f_maxCustomPictureWidth\":50,"
        "\"numCustomPCFs\":99,\"numPixelAspectCodes\":99,\"f_pixelAspectInformation_pixelAspectCode\":[3],"
        "\"numExtendedPARs\":100000}]}");
    c->fromJSON(e);
    ASSERT_EQ(c->getCustomPictureFormatCount(), 2);
    H263::CustomPictureFormat f = c->getCustomPictureFormat(0);
    EXPECT_EQ(f.maxWidth, 50);
    // The count of 99 yields 16 clock entries, filled with defaults whose divisor is 60. 99 codes
    // yield 14 entries, the first taken from the array. 100000 ratios yield 256.
    EXPECT_EQ(f.customPCFs.size(), 16u);
    EXPECT_EQ(f.customPCFs[15].clockDivisor, 60);
    EXPECT_EQ(f.pixelAspectCodes, (std::vector<int32_t>{3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(f.extendedPARs.size(), 256u);
    // The second entry had no element and keeps what it held.
    EXPECT_EQ(c->getCustomPictureFormat(1).maxWidth, 11);
    // Negative counts read as 0.
    c->fromJSON(parseObject("{\"numCustomPictureFormats\":-5}"));
    EXPECT_EQ(c->getCustomPictureFormatCount(), 0);
}

TEST(H263Capability, CompareFieldsAndOptionsAboveLevelOne) {
    auto a = make<H263>();
    auto b = make<H263>();
    // At level 1 this option does not count in compare, so the two sides still compare equal.
    a->setOption(H263::ADVANCED_INTRA_CODING, true);
    EXPECT_EQ(a->compare(b.get(), 0), 0);  // options do not count at level 1
    a->setLevel(2);
    a->setOption(H263::ADVANCED_INTRA_CODING, true);
    b->setLevel(2);
    EXPECT_EQ(a->compare(b.get(), 0), 1);
    EXPECT_EQ(b->compare(a.get(), 0), -1);
    // With bit 35 in the mask, the option difference no longer counts.
    EXPECT_EQ(a->compare(b.get(), uint64_t{1} << 35), 0);

    struct Row {
        const char* what;
        void (*change)(H263&);
        uint64_t skip;
        int expected;
    } rows[] = {
        {"bitrate set is below none", [](H263& c) { c.setMaxBitrateField(5000); }, 0, -1},
        {"bitrate skipped", [](H263& c) { c.setMaxBitrateField(5000); }, H263::SKIP_MAXBITRATE, 0},
        {"level", [](H263& c) { c.setLevel(3); }, 0, 1},
        {"level skipped", [](H263& c) { c.setLevel(3); }, H263::SKIP_LEVEL, 0},
        {"unrestricted vector", [](H263& c) { c.setOption(H263::UNRESTRICTED_VECTOR, true); }, 0, 1},
        {"error compensation", [](H263& c) { c.setOption(H263::ERROR_COMPENSATION, true); }, 0, 1},
        {"error compensation skipped", [](H263& c) { c.setOption(H263::ERROR_COMPENSATION, true); },
         uint64_t{1} << 34, 0},
        {"bad macroblocks skipped", [](H263& c) { c.setOption(H263::VIDEO_BAD_MBS, true); }, uint64_t{1} << 60, 0},
        {"standard format only with its bit", [](H263& c) { c.setCifMPI(1); }, 0, 0},
        {"standard format with its bit", [](H263& c) { c.setCifMPI(1); }, H263::SKIP_CIF, 1},
        {"hrd_B is not compared", [](H263& c) { c.setHrdB(7); }, 0, 0},
    };
    // Both sides start at level 2, so options take part in compare.
    for (const Row& r : rows) {
        auto x = make<H263>();
        auto y = make<H263>();
        x->setLevel(2);
        y->setLevel(2);
        r.change(*x);
        EXPECT_EQ(x->compare(y.get(), r.skip), r.expected) << r.what;
    }

    // Equal largest formats: the faster one is above; a larger one is above.
    auto fast = make<H263>();
    auto slow = make<H263>();
    fast->setQcifMPI(1);
    slow->setQcifMPI(2);
    // Both sides' largest format is QCIF, and fast's MPI of 1 is shorter, so fast ranks above.
    // Once slow adds CIF, slow has the larger format and fast drops to -1.
    EXPECT_EQ(fast->compare(slow.get(), kAllStandard), 1);
    slow->setCifMPI(4);
    EXPECT_EQ(fast->compare(slow.get(), kAllStandard), -1);
    // More in one field and less in another.
    fast->setOption(H263::PB_FRAMES, true);
    // The PB frames option puts fast above in one field while it is below in formats, so the
    // result is -2.
    EXPECT_EQ(fast->compare(slow.get(), kAllStandard), -2);
    // A different class compares as -2.
    EXPECT_EQ(fast->compare(create(CAPCLASS_H261).get(), 0), -2);
}

TEST(H263Capability, UsableAndIntersect) {
    auto c = make<H263>();
    c->setQcifMPI(1);
    // A standard format counts toward usability only when its skip bit is in the mask. Level 4
    // fails until SKIP_LEVEL is added too.
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_TRUE(c->isUsable(H263::SKIP_QCIF));
    c->setLevel(4);
    EXPECT_FALSE(c->isUsable(H263::SKIP_QCIF));
    EXPECT_TRUE(c->isUsable(H263::SKIP_QCIF | H263::SKIP_LEVEL));

    auto a = make<H263>();
    auto b = make<H263>();
    a->setAnnexes("dfi", true);
    b->setAnnexes("fij", true);
    b->setLevel(3);
    a->setQcifMPI(1);
    b->setQcifMPI(2);
    a->setMaxBitrateField(3000);
    b->setMaxBitrateField(2000);
    a->setHrdB(9);
    // Intersect keeps the lower level of 2, the common annexes F and I, the longer QCIF MPI of 2
    // and the lower bitrate of 2000. hrd_B is not intersected, so a keeps its 9.
    a->intersect(b.get(), 0);
    EXPECT_EQ(a->getLevel(), 2);
    EXPECT_EQ(str(a->getAnnexes()), "FI");
    EXPECT_EQ(a->getQcifMPI(), 2);
    EXPECT_EQ(a->getMaxBitrateField(), 2000);
    EXPECT_EQ(a->getHrdB(), 9);

    // At level 1 the options of the richer side are left alone.
    auto low = make<H263>();
    auto rich = make<H263>();
    low->setOption(H263::DEBLOCKING_FILTER, true);
    rich->setLevel(2);
    low->intersect(rich.get(), 0);
    EXPECT_TRUE(low->getOption(H263::DEBLOCKING_FILTER));
    low->setMaxBitrateField(100);
    low->intersect(rich.get(), 0);
    // The richer side has no bitrate (-1), and intersect adopts that over low's 100.
    EXPECT_EQ(low->getMaxBitrateField(), -1);
}

TEST(H263Capability, CloneCopiesEveryField) {
    auto c = make<H263>();
    c->setAnnexes("dfijt", true);
    c->setCifMPI(2);
    c->setHrdB(3);
    c->setBppMaxKb(4);
    c->setMaxBitrateField(1234);
    H263::CustomPictureFormat entry = sizedEntry(100, 80, 200, 160, 2);
    entry.customPCFs.push_back({1000, 50, 2});
    ASSERT_TRUE(c->addCustomPictureFormat(entry));
    // The clone is owned by the UniRef. It matches in compare and writes identical JSON text.
    UniRef<H263> copy(c->clone());
    EXPECT_EQ(copy->compare(c.get(), 0), 0);
    EXPECT_EQ(jsonText(*copy), jsonText(*c));
}
