// H.261 / H.263 fmtp parameters to and from capabilities.
#include <gtest/gtest.h>

#include "base/core/UniRef.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPVideoFormatH26x.h"
#include "sdp/tests/support/SdpLine.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

namespace {

// One row per fmtp text: whether parseText accepts it, the format it reads, the bitrate (-1 where
// the text gives none), the intervals of the five picture sizes in the order the loop checks them,
// the count of custom formats kept, and the text getParamsText must give back, where nullptr skips
// that check.
struct ParseCase {
    const char* text;
    bool valid;
    const char* format;
    int maxBitrate;
    int sqcif, qcif, cif, cif4, cif16;
    int customCount;
    const char* params;  // what writeTo gives back
};

}  // namespace

TEST(SDPVideoFormatH26x, ParsesAndWritesBack) {
    // Traced from the rows: bare F and J come back as F=1 and J=1; bitrate=384000 gives the same
    // 3840 as MaxBR=3840; where only a bitrate or a custom format is given, SQCIF, QCIF and CIF
    // read 1; F=10 fails the parse but CIF=1 stays; F=0 is accepted and not written; N=2 is
    // written as N=1; malformed or unknown entries are dropped without failing; of ten CUSTOM
    // entries, one of them of width 0, eight are kept.
    const ParseCase cases[] = {
        {"34 CIF=1;QCIF=2;F;J", true, "34", -1, 0, 2, 1, 0, 0, 0, "CIF=1;QCIF=2;F=1;J=1"},
        {"31", true, "31", -1, 0, 0, 0, 0, 0, 0, ""},
        {"34 MaxBR=3840", true, "34", 3840, 1, 1, 1, 0, 0, 0, "CIF=1;QCIF=1;SQCIF=1"},
        {"34 bitrate=384000", true, "34", 3840, 1, 1, 1, 0, 0, 0, "CIF=1;QCIF=1;SQCIF=1"},
        {"96 CUSTOM=640,480,2", true, "96", -1, 1, 1, 1, 0, 0, 1, "CUSTOM=640,480,1;CIF=1;QCIF=1;SQCIF=1"},
        {"34 CIF=1;F=10", false, "34", -1, 0, 0, 1, 0, 0, 0, "CIF=1"},
        {"34 CIF=1;F=0", true, "34", -1, 0, 0, 1, 0, 0, 0, "CIF=1"},
        {"34 CIF=1;N=2", true, "34", -1, 0, 0, 1, 0, 0, 0, "CIF=1;N=1"},
        // RFC 4629 §8.1.1 examples, names in any case.
        {"96 cif=1;qcif=1;cif4=2;cif16=4;maxbr=4000", true, "96", 4000, 0, 1, 1, 2, 4, 0,
         "CIF16=4;CIF4=2;CIF=1;QCIF=1"},
        {"34 CIF=x;QCIF=1;?=3;zz=1", true, "34", -1, 0, 1, 0, 0, 0, 0, "QCIF=1"},
        {"96 CUSTOM=1,1,1;CUSTOM=2,2,1;CUSTOM=3,3,1;CUSTOM=4,4,1;CUSTOM=5,5,1;CUSTOM=6,6,1;CUSTOM=7,7,1;"
         "CUSTOM=8,8,1;CUSTOM=9,9,1;CUSTOM=0,5,1;CIF=1",
         true, "96", -1, 0, 0, 1, 0, 0, 8, nullptr},
    };
    for (const ParseCase& c : cases) {
        SDPVideoFormatH26x f;
        EXPECT_EQ(f.parseText(UniStr(c.text)), c.valid) << c.text;
        EXPECT_STREQ(f.getFormat().c_str(), c.format) << c.text;
        EXPECT_EQ(f.getMaxBitrate(), c.maxBitrate) << c.text;
        const int mpi[5] = {c.sqcif, c.qcif, c.cif, c.cif4, c.cif16};
        // Indexes 0 to 4 run SQCIF, QCIF, CIF, CIF4, CIF16, as in mpi; getPictureSizeName only
        // labels a failure.
        for (int s = 0; s < 5; ++s) EXPECT_EQ(f.getMPI(s), mpi[s]) << c.text << " " << f.getPictureSizeName(s);
        EXPECT_EQ(f.getCustomFormatCount(), c.customCount) << c.text;
        if (c.params) {
            // Written order, as the rows show: CUSTOM entries first, then the sizes from CIF16
            // down to SQCIF, then the option letters.
            EXPECT_STREQ(f.getParamsText().c_str(), c.params) << c.text;
        }
    }
    SDPVideoFormatH26x f;
    f.parseText(UniStr("34 CIF=1;QCIF=2;F;J"));
    // Option letters are found regardless of case: 'j' finds the J given, and D was never given.
    EXPECT_TRUE(f.getOption('F') && f.getOption('j') && !f.getOption('D'));
    // An index past the five sizes is named "?".
    EXPECT_STREQ(SDPVideoFormatH26x::getPictureSizeName(5), "?");
}

TEST(SDPVideoFormatH26x, CustomFormatsFromClocksAndFormats) {
    SDPVideoFormatH26x f;
    // The mask 0x12 at interval 2 must set QCIF and CIF to 2 and add two custom formats, the first
    // CIF-sized and the second 176 wide with interval 2.
    EXPECT_TRUE(f.fillFromFormats(CAPCLASS_H263, 0x12, 2));
    EXPECT_EQ(f.getMPI(H26X_QCIF), 2);
    EXPECT_EQ(f.getMPI(H26X_CIF), 2);
    ASSERT_EQ(f.getCustomFormatCount(), 2);
    EXPECT_EQ(f.getCustomFormat(0).maxWidth, 352);
    EXPECT_EQ(f.getCustomFormat(0).maxHeight, 288);
    EXPECT_EQ(f.getCustomFormat(1).maxWidth, 176);
    EXPECT_EQ(f.getCustomFormat(1).standardMPI, 2);
    // H.264 is refused here.
    EXPECT_FALSE(f.fillFromFormats(CAPCLASS_H264, 0x12, 2));
    // f is reused: filling it for H.261 leaves no custom formats from the H.263 fill, and SQCIF
    // stays 0 under mask 0x13.
    EXPECT_TRUE(f.fillFromFormats(CAPCLASS_H261, 0x13, 3));
    EXPECT_EQ(f.getMPI(H26X_SQCIF), 0);
    EXPECT_EQ(f.getMPI(H26X_QCIF), 3);
    EXPECT_EQ(f.getCustomFormatCount(), 0);

    // A custom format without its own interval takes it from its clock:
    // 1800000 / (60 × 1001) = 29.97 pictures per second gives 1; a divisor
    // of 120 halves the rate and gives 2.
    UniRef<CapabilityVideoH263> cap(new CapabilityVideoH263());
    cap->setPayloadType(96);
    CapabilityVideoH263::CustomPictureFormat custom;
    custom.minWidth = custom.maxWidth = 640;
    custom.minHeight = custom.maxHeight = 480;
    custom.standardMPI = 0;
    custom.customPCFs.push_back({1001, 120, 1});
    ASSERT_TRUE(cap->addCustomPictureFormat(custom));
    cap->setCifMPI(1);
    SDPVideoFormatH26x g;
    g.fillFromCapability(cap.get());
    // The custom entry comes before CIF and takes its interval 2 from its clock.
    EXPECT_STREQ(g.getParamsText().c_str(), "CUSTOM=640,480,2;CIF=1");
}

TEST(SDPVideoFormatH26x, CapabilityRoundTrip) {
    UniRef<SDPFieldA_fmtp> line = sdpLineAs<SDPFieldA_fmtp>("a=fmtp:34 CIF=1;QCIF=2;MaxBR=3840;D;F", 1);
    SDPVideoFormatH26x in;
    ASSERT_TRUE(in.parse(line.get()));
    UniRef<CapabilityVideoH263> h263(new CapabilityVideoH263());
    in.applyToCapability(h263.get());
    EXPECT_EQ(h263->getCifMPI(), 1);
    EXPECT_EQ(h263->getQcifMPI(), 2);
    EXPECT_EQ(h263->getMaxBitrateField(), 3840);
    EXPECT_EQ(h263->getPayloadType(), 34);
    // Annex letters are kept in the order of the fmtp text, D then F.
    EXPECT_STREQ(h263->getAnnexes().c_str(), "DF");

    SDPVideoFormatH26x out;
    out.fillFromCapability(h263.get());
    UniRef<SDPFieldA_fmtp> written(new SDPFieldA_fmtp(1));
    out.writeTo(written.get());
    // MaxBR is held on the capability (3840 above) but is not written back; only the sizes and
    // option letters are.
    EXPECT_STREQ(written->toString().c_str(), "a=fmtp:34 CIF=1;QCIF=2;D=1;F=1");

    UniRef<CapabilityVideoH261> h261(new CapabilityVideoH261());
    SDPVideoFormatH26x h;
    h.parseText(UniStr("31 CIF=2;QCIF=1;MaxBR=2000"));
    h.applyToCapability(h261.get());
    EXPECT_EQ(h261->getCifMPI(), 2);
    EXPECT_EQ(h261->getQcifMPI(), 1);
    EXPECT_EQ(h261->getMaxBitrateField(), 2000);
    SDPVideoFormatH26x back;
    back.fillFromCapability(h261.get());
    // The same holds for H.261: 2000 stays on the capability, and the text carries only CIF and
    // QCIF, CIF first as on input.
    EXPECT_STREQ(back.getParamsText().c_str(), "CIF=2;QCIF=1");
}
