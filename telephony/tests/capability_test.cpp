/*
 * Tests the capability classes: per-bit class tables, text and JSON forms, reading JSON back,
 * comparing, intersecting, cloning and usability. Most tests create capabilities by class bit
 * through `create` or by type through `make`. They then set fields and compare getters,
 * `toString`, or JSON keys and values against fixed expectations. The JSON output is also parsed
 * by an outside Python interpreter, and reading JSON is checked for keys that are derived on
 * output and for values that must stay within a range.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityControl.h"
#include "telephony/capabilities/CapabilityData.h"
#include "telephony/capabilities/CapabilityMultiplexH223.h"
#include "telephony/capabilities/CapabilityUserInput.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoVP8.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

// One row per class bit, so the static name, clock and payload-type lookups and `create` are
// checked together. `-1` means no clock or no payload type.
TEST(CapabilityClassTable, NamesClocksAndPayloadTypesOfEveryBit) {
    struct Row {
        int32_t bit;
        const char *shortName, *jsonName, *longName, *sdpName;
        int clock, fixedPT, defaultPT;
        // `createdClass` is 0 for bits with no concrete class. `create` still returns an object
        // for them, but it reports class 0.
        int32_t createdClass;
    } rows[] = {
        {0x1, "G723", "G7231", "g7231", "G723", 8000, 4, 4, 0x1},
        {0x2, "G711A", "G711A", "g711Alaw64k", "PCMA", 8000, 8, 8, 0x2},
        {0x4, "G711U", "G711U", "g711Ulaw64k", "PCMU", 8000, 0, 0, 0x4},
        {0x8, "GSM", "GSMFR", "gsmFullRate", "GSM", 8000, -1, -1, 0},
        {0x10, "G728", "G728", "g728", "G728", 8000, 15, 15, 0x10},
        {0x20, "G729", "G729", "g729", "G729", 8000, 18, 18, 0x20},
        {0x40, "?", "UNKNOWN", "", "", -1, -1, -1, 0},
        {0x80, "OPUS", "OPUS", "opus", "opus", 48000, -1, 99, 0x80},
        {0x100, "AMR", "AMR", "amr", "AMR", 8000, -1, 100, 0x100},
        {0x200, "G722", "G722-64k", "g722-64k", "G722", 8000, 9, 9, 0x200},
        {0x400, "G7221", "G7221", "g7221", "G7221", 16000, -1, 105, 0x400},
        {0x800, "G7221C", "G7221C", "g7221c", "G7221", 32000, -1, 102, 0x800},
        {0x1000, "H261", "H261", "h261VideoCapability", "H261", 90000, 31, 31, 0x1000},
        {0x2000, "H263", "H263", "h263VideoCapability", "H263", 90000, 34, 34, 0x2000},
        {0x4000, "H264", "H264", "h264VideoCapability", "H264", 90000, -1, 114, 0x4000},
        {0x8000, "RTVIDEO", "RTVIDEO", "rtvideoVideoCapability", "x-rtvc1", 90000, -1, 121, 0x8000},
        {0x10000, "VP8", "VP8", "vp8VideoCapability", "VP8", 90000, -1, 120, 0x10000},
        {0x20000, "?", "UNKNOWN", "ulpfec", "ulpfec", -1, -1, -1, 0},
        {0x40000, "H224", "H224", "h224", "H224", 8000, -1, 96, 0x40000},
        {0x80000, "?", "UNKNOWN", "", "", -1, -1, -1, 0},
        {0x100000, "UI_BASICSTRING", "UI_BASICSTRING", "basicString", "", -1, -1, -1, 0x100000},
        {0x200000, "UI_GENERALSTRING", "UI_GENERALSTRING", "generalString", "", -1, -1, -1, 0x200000},
        {0x400000, "UI_HOOKFLASH", "UI_HOOKFLASH", "hookflash", "", -1, -1, -1, 0x400000},
        {0x800000, "UI_IA5STRING", "UI_IA5STRING", "iA5String", "", -1, -1, -1, 0x800000},
        {0x1000000, "UI_DTMF", "UI_DTMF", "dtmf", "", -1, -1, -1, 0x1000000},
        {0x2000000, "UI_RFC2833", "UI_RFC2833", "RFC2833", "telephone-event", 8000, 101, 101, 0x2000000},
        {0x4000000, "CTRL_H239", "CTRL_H239", "h239ControlCapability", "", -1, -1, -1, 0x4000000},
        {0x8000000, "?", "UNKNOWN", "", "", -1, -1, -1, 0},
        {0x20000000, "?", "MPX_H223 ", "h223Capability ", "", -1, -1, -1, 0x20000000},
        {0x40000000, "?", "MPX_H2250", "h2250Capability", "", -1, -1, -1, 0x40000000},
        {INT32_MIN, "?", "UNKNOWN", "", "", -1, -1, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.jsonName);
        EXPECT_STREQ(Capability::getClassName(r.bit), r.shortName);
        EXPECT_STREQ(Capability::getJSONClassName(r.bit), r.jsonName);
        EXPECT_STREQ(Capability::getLongName(r.bit), r.longName);
        EXPECT_STREQ(Capability::getSdpNameOfClass(r.bit), r.sdpName);
        EXPECT_EQ(Capability::getDefaultClockRateOfClass(r.bit), r.clock);
        // The reference count of 1 shows that the caller holds the only reference to a freshly
        // created capability.
        UniRef<Capability> c = create(r.bit);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->getClass(), r.createdClass);
        EXPECT_EQ(c->getRefCount(), 1);
        // Instance getters are only meaningful for real classes, so rows with class 0 stop after
        // the static checks.
        if (r.createdClass == 0) continue;
        EXPECT_EQ(c->getFixedPayloadType(), r.fixedPT);
        EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), r.defaultPT);
        EXPECT_EQ(c->getDefaultClockRate(), r.clock);
        EXPECT_EQ(str(c->getName()), r.longName);
        EXPECT_EQ(str(c->getEncodingName()), r.sdpName);
    }
    // GSM has no class, but its static payload type is still known by bit.
    Capability gsm(CAPCLASS_GSMFR);
    // A null capability gives -1, as an unknown payload type does.
    EXPECT_EQ(Capability::getDefaultPayloadType(&gsm), 3);
    EXPECT_EQ(Capability::getDefaultPayloadType(nullptr), -1);
}

// Each media-type mask is the OR of its class bits from the table above. Audio is 0x1 through
// 0x800 without the unused 0x40, so 0xFFF minus 0x40 gives 0xFBF. Video is 0x1000 through 0x10000,
// giving 0x1F000.
TEST(CapabilityClassTable, ClassMasksOfMediaTypes) {
    EXPECT_EQ(Capability::getClassMaskForMediaType(CAPMEDIA_AUDIO), 0xFBF);
    EXPECT_EQ(Capability::getClassMaskForMediaType(CAPMEDIA_VIDEO), 0x1F000);
    EXPECT_EQ(Capability::getClassMaskForMediaType(CAPMEDIA_DATA), 0x40000);
    EXPECT_EQ(Capability::getClassMaskForMediaType(CAPMEDIA_USERINPUT), 0x3F00000);
    EXPECT_EQ(Capability::getClassMaskForMediaType(CAPMEDIA_CONTROL), 0x4000000);
    // Values that are not one of the five media types, including 0, give an empty mask.
    for (uint32_t other : {0u, 1u, 16u, 128u}) EXPECT_EQ(Capability::getClassMaskForMediaType(other), 0);
    // Every created capability's class lies in the mask of its media type.
    for (int32_t bit : concreteClasses()) {
        UniRef<Capability> c = create(bit);
        uint32_t type = c->getMediaType();
        // The multiplex classes report media type 0, so they have no mask to lie in.
        if (type == 0) continue;  // the multiplexes
        EXPECT_TRUE(Capability::getClassMaskForMediaType(type) & bit) << bit;
    }
}

TEST(CapabilityClassTable, MediaTypeAndDirectionNames) {
    struct {
        uint32_t type;
        const char *json, *sdp;
    } types[] = {{0, "UNKNOWN", ""},           {1, "GENERIC", ""},          {2, "AUDIO", "audio"},
                 {4, "VIDEO", "video"},        {8, "DATA", "application"}, {16, "NONSTANDARD", "nonstandard"},
                 {32, "USERINPUT", "userinput"}, {64, "CONTROL", ""},      {3, "UNKNOWN", ""}};
    // 3 combines two type bits and is not a single type, so it has no name and gives `UNKNOWN`.
    for (const auto& t : types) {
        EXPECT_STREQ(Capability::getJSONMediaTypeName(t.type), t.json);
        EXPECT_STREQ(Capability::getSdpMediaTypeName(t.type), t.sdp);
    }
    EXPECT_EQ(Capability::getMediaTypeOfJSONName("VIDEO"), CAPMEDIA_VIDEO);
    // The lookup by JSON name is case-sensitive: lower-case `video` gives 0.
    EXPECT_EQ(Capability::getMediaTypeOfJSONName("video"), 0u);
    struct {
        uint32_t dir;
        const char *json, *shortName;
    } dirs[] = {{0, "UNKNOWN", ""},  {1, "RECEIVE", "RX"}, {2, "TRANSMIT", "TX"}, {3, "RECEIVE_AND_TRANSMIT", "RX&TX"},
                {4, "INACTIVE", ""}, {5, "UNKNOWN", ""}};
    for (const auto& d : dirs) {
        EXPECT_STREQ(Capability::getJSONDirectionName(d.dir), d.json);
        EXPECT_STREQ(Capability::getShortDirectionName(d.dir), d.shortName);
        // Only 0 through 4 round-trip through their JSON names. 5 prints as `UNKNOWN`, which reads
        // back as 0.
        if (d.dir <= 4) {
            EXPECT_EQ(Capability::getDirectionOfJSONName(d.json), d.dir);
        }
    }
}

TEST(CapabilityNames, ExplicitNamesOverrideTheClassNames) {
    auto c = make<CapabilityAudioG711A>();
    EXPECT_EQ(str(c->getName()), "g711Alaw64k");
    EXPECT_EQ(str(c->getEncodingName()), "PCMA");
    EXPECT_EQ(str(c->getMediaTypeName()), "audio");
    // The explicit name replaces both the name and the encoding name, and the explicit media-type
    // name replaces the class one.
    c->setName("alaw");
    c->setMediaTypeName("nonstandard");
    EXPECT_EQ(str(c->getName()), "alaw");
    EXPECT_EQ(str(c->getEncodingName()), "alaw");
    EXPECT_EQ(str(c->getMediaTypeName()), "nonstandard");
    // The SDP encoding name still comes from the class, whatever name was set.
    EXPECT_EQ(str(c->getSdpEncodingName()), "PCMA");
}

// Checks the short form (class, suffixes, `@`, then a value and `H`) and the verbose form, which
// adds direction, payload type, clock, RTCP and crypto parts.
TEST(CapabilityText, ShortAndVerboseForms) {
    auto g711 = make<CapabilityAudioG711A>();
    g711->setDirection(CAPDIR_RECEIVE);
    auto vp8 = make<CapabilityVideoVP8>();
    auto h261 = make<CapabilityVideoH261>();
    h261->setQcifMPI(1);
    auto h261d = make<CapabilityVideoH261>();
    h261d->setStillImageTransmission(true);
    auto g729 = make<CapabilityAudioG729>();
    g729->setAnnexes("AB", true);
    auto rfc2833 = make<CapabilityUserInputRFC2833>();
    auto mpx = make<CapabilityMultiplexH223>();
    auto ctrl = make<CapabilityControlH239>();
    auto slides = make<CapabilityVideoVP8>();
    slides->setH239Roles(1);
    auto live = make<CapabilityVideoH261>();
    live->setH239Roles(3);
    auto none = make<CapabilityVideoH261>();
    none->setH239Roles(0);
    auto rich = make<CapabilityAudioG711U>();
    rich->setDirection(CAPDIR_RECEIVE_AND_TRANSMIT);
    // A clock that is not a whole number of kHz is printed in Hz, so `44100Hz` is expected instead
    // of a `KHz` value.
    rich->setClockRate(44100);
    // 0x80 has no RTCP flag name and is printed as `RTCP_FLAG_?` after the named flags.
    rich->setRtcpFlags(0x1 | 0x10 | 0x80);
    rich->setCryptoSuites(0x2 | 0x4);
    rich->setPayloadType(96);
    auto odd = make<CapabilityAudioG711U>();
    // Direction 9 has no name, so the verbose text omits both the short direction and the
    // `dir[...]` part.
    odd->setDirection(9);
    // Class bit 0x80000 has no concrete class. It prints `?` and has no clock, so the clock part
    // is absent.
    auto plain = UniRef<Capability>(new Capability(0x80000));

    struct {
        const Capability* cap;
        int verbose;
        const char* text;
    } cases[] = {
        {g711.get(), 0, "G711A@640H"},
        {g711.get(), 1, "G711A@640H RX PT=8 8KHz dir[RECEIVE] crypt=UNKNOWN"},
        {vp8.get(), 1, "VP8@-1H PT=dyn 90KHz dir[UNKNOWN] crypt=UNKNOWNmax-fr=60 max-fs=3600"},
        {h261.get(), 0, "H261@-1H"},
        {h261d.get(), 0, "H261/D@-1H"},
        {g729.get(), 0, "G729/AB@80H"},
        {rfc2833.get(), 0, "UI_RFC2833@-1H"},
        {mpx.get(), 0, "?@-1H"},
        {ctrl.get(), 0, "H239P-CONTROL@0H"},
        {slides.get(), 0, "H239P-VP8@-1H"},
        {live.get(), 0, "H239LP-H261@-1H"},
        {none.get(), 0, "H239-H261@-1H"},
        {rich.get(), 1,
         "G711U@640H RX&TX PT=96 44100Hz dir[RECEIVE_AND_TRANSMIT] RTCP=FB_NACK,RSIZE,RTCP_FLAG_? "
         "crypt=AES_CM_128_HMAC_SHA1_80,AES_CM_128_HMAC_SHA1_32"},
        {odd.get(), 1, "G711U@640H PT=0 8KHz crypt=UNKNOWN"},
        {plain.get(), 1, "?@-1H PT=dyn dir[UNKNOWN] crypt=UNKNOWN"},
    };
    // Verbose level 0 gives the short form and 1 gives the long form.
    for (const auto& c : cases) EXPECT_EQ(str(c.cap->toString(c.verbose)), c.text);
}

// Every class writes the same 13 base keys in a fixed order, followed by its own keys in their own
// order. The expected list is built by appending each row's keys to the base list.
TEST(CapabilityJSON, KeyOrderOfEveryClass) {
    const std::vector<std::string> base = {"name",          "class",       "type",           "dir",
                                           "rtcpFlags",     "sdpMediatype", "payloadType",    "clockRate",
                                           "defaultClockRate", "programID", "controlURL",     "minBandwidthBps",
                                           "maxBandwidthBps"};
    // The video classes write these two keys first among their own. RTVIDEO writes nothing else.
    const std::vector<std::string> video = {"chosenVideoFormat", "h239Roles"};
    struct Row {
        int32_t bit;
        std::vector<std::string> own;
    } rows[] = {
        {0x1, {"f_maxAl_sduAudioFrames", "f_silenceSuppression"}},
        {0x2, {"value"}},
        {0x4, {"value"}},
        {0x10, {"value"}},
        {0x20, {"f_annexA", "f_annexB", "value"}},
        {0x80, {}},
        {0x100,
         {"f_maxAl_sduAudioFrames", "f_bitRate", "f_gsmAmrComfortNoise", "f_gsmEfrComfortNoise",
          "f_is_641ComfortNoise", "f_pdcEFRComfortNoise"}},
        {0x200, {"value"}},
        {0x400, {"f_maxBitRate", "f_maxFramesPerPacket"}},
        {0x800, {"f_maxFramesPerPacket", "f_supportedExtendedModes"}},
        {0x1000,
         {"chosenVideoFormat", "h239Roles", "f_qcifMPI", "f_cifMPI", "f_temporalSpatialTradeOffCapability",
          "f_maxBitRate", "f_stillImageTransmission"}},
        {0x2000,
         {"chosenVideoFormat", "h239Roles", "h263_level", "f_sqcifMPI", "f_qcifMPI", "f_cifMPI", "f_cif4MPI",
          "f_cif16MPI", "f_maxBitRate", "f_hrd_B", "f_bppMaxKb", "annexesEnabled", "numCustomPictureFormats"}},
        {0x4000,
         {"chosenVideoFormat", "h239Roles", "f_maxBitRate", "f_profile", "f_level", "f_profileIOP", "f_customMaxMBPS",
          "f_customMaxFS", "f_customMaxDPB_bytes", "f_customMaxCPB", "f_customMaxBR", "f_maxStaticMBPS",
          "f_packetizationMode", "f_additionalModesSupported", "f_mstMode"}},
        {0x8000, video},
        {0x10000, {"chosenVideoFormat", "h239Roles", "f_maxBitRate", "f_max_fr", "f_max_fs"}},
        {0x40000, {"f_maxBitRate"}},
        {0x100000, {}},
        {0x200000, {}},
        {0x400000, {}},
        {0x800000, {}},
        {0x1000000, {}},
        {0x2000000, {}},
        {0x4000000, {}},
        {0x20000000,
         {"h223MultiplexTableCapability", "enableField_bitRate", "transportWithIFrames", "dataWithAL1", "dataWithAL2",
          "dataWithAL3", "audioWithAL1", "audioWithAL2", "audioWithAL3", "videoWithAL1", "videoWithAL2",
          "videoWithAL3", "maximumAl2SDUSize", "maximumAl3SDUSize", "maximumDelayJitter", "maxMUXPDUSizeCapability",
          "nsrpSupport", "bitRate"}},
        {0x40000000, {}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), r.own.begin(), r.own.end());
        EXPECT_EQ(keysOf(jsonOf(*create(r.bit))), expected) << Capability::getJSONClassName(r.bit);
    }
}

// Checks the values written for a G711A capability and that a large bitrate field is written
// without overflow.
TEST(CapabilityJSON, ValuesWritten) {
    auto g711 = make<CapabilityAudioG711A>();
    JSON_object o = jsonOf(*g711);
    EXPECT_EQ(str(o.getStringForKey("class")), "G711A");
    EXPECT_EQ(str(o.getStringForKey("type")), "AUDIO");
    EXPECT_EQ(str(o.getStringForKey("dir")), "UNKNOWN");
    EXPECT_EQ(str(o.getStringForKey("sdpMediatype")), "audio");
    EXPECT_EQ(o.getIntForKey("payloadType"), 8);  // the fixed type stands in
    EXPECT_EQ(o.getIntForKey("clockRate"), 8000);
    EXPECT_EQ(o.getIntForKey("programID"), -1);
    // For G711A both bandwidth bounds are 64000.
    EXPECT_EQ(o.getIntForKey("minBandwidthBps"), 64000);
    EXPECT_EQ(o.getIntForKey("maxBandwidthBps"), 64000);
    EXPECT_EQ(o.getIntForKey("value"), 20);

    // A bitrate too large for an int as bit/s is still written exactly.
    auto h261 = make<CapabilityVideoH261>();
    // Judging by the expected text, the bitrate field is written multiplied by 100: 30000000 × 100
    // = 3000000000, which is above `INT32_MAX` and must appear in full.
    h261->setMaxBitrateField(30000000);
    EXPECT_NE(jsonText(*h261).find("\"maxBandwidthBps\":3000000000"), std::string::npos);
    // An unset bitrate field is written as -1.
    EXPECT_EQ(jsonOf(*make<CapabilityVideoH261>()).getIntForKey("maxBandwidthBps"), -1);
}

// Writes one JSON line per concrete class, plus an H.223 multiplex with its optional parts
// present, and has `python3` parse every line. This checks that strings with quotes, backslashes
// and control characters are escaped so that a standard parser accepts them.
TEST(CapabilityJSON, EveryClassWritesJsonThatPythonAccepts) {
    // The test is skipped, rather than failed, on machines with no `python3`.
    if (std::system("/usr/bin/python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    TempDir dir;
    std::string lines;
    for (int32_t bit : concreteClasses()) {
        UniRef<Capability> c = create(bit);
        // The name holds a quote, a backslash, the control character 0x01 and a tab, each of which
        // must be escaped in JSON.
        c->setName("quote \" back\\slash \x01 tab\t");
        c->setControlURL("rtsp://host/a?b=\"c\"");
        lines += jsonText(*c) + "\n";
    }
    // These flags switch on extra H.223 parts, so their output is parsed too.
    auto mpx = make<CapabilityMultiplexH223>();
    mpx->setAnnexCPresent(true);
    mpx->setMobileOperationTransmitPresent(true);
    mpx->setMobileMultilinkFramePresent(true);
    mpx->setName("quote \" all parts");
    lines += jsonText(*mpx) + "\n";
    TempDir::write(dir / "caps.jsonl", lines);
    std::string script = dir / "check.py";
    TempDir::write(script,
                   "import json, sys\n"
                   "n = 0\n"
                   "for line in open(sys.argv[1]):\n"
                   "    o = json.loads(line)\n"
                   "    assert isinstance(o, dict) and o['name'].startswith('quote \"'), line\n"
                   "    n += 1\n"
                   "print(n)\n");
    // `timeout 20` limits the run, and the script's line count goes to a file that is read back
    // below.
    std::string cmd = "timeout 20 /usr/bin/python3 " + script + " " + (dir / "caps.jsonl") + " > " + (dir / "out");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "out");
    int n = 0;
    out >> n;
    // One line per concrete class plus the extra H.223 line. A parse failure would fail the
    // assertion in the script and give a nonzero exit status.
    EXPECT_EQ(n, static_cast<int>(concreteClasses().size()) + 1);
}

// Checks which keys `fromJSON` reads: present keys are read, missing optional keys leave fields
// alone, and name, type and direction are always reset.
TEST(CapabilityJSON, ReadsWhatIsPresentAndNeverTheDerivedKeys) {
    auto c = make<CapabilityAudioG711U>();
    c->setClockRate(16000);
    c->setPayloadType(97);
    c->setProgramID(5);
    JSON_object written = jsonOf(*c);

    // The written "clockRate" is not read back: the rate set before stays.
    auto target = make<CapabilityAudioG711U>();
    target->setClockRate(12345);
    // The payload type and program id are read back, but the derived `clockRate` is not. The
    // result only compares equal with `SKIP_CLOCKRATE`.
    target->fromJSON(written);
    EXPECT_EQ(target->getClockRateField(), 12345);
    EXPECT_EQ(target->getPayloadTypeField(), 97);
    EXPECT_EQ(target->getProgramID(), 5);
    EXPECT_EQ(target->compare(c.get(), Capability::SKIP_CLOCKRATE), 0);

    // `clockRate_` is the key that sets the clock field. A string where a number is expected is
    // ignored.
    target->fromJSON(parseObject(R"({"clockRate_": 8000, "dir": "TRANSMIT", "type": "VIDEO", "payloadType": "x"})"));
    EXPECT_EQ(target->getClockRateField(), 8000);
    EXPECT_EQ(target->getDirection(), CAPDIR_TRANSMIT);
    EXPECT_EQ(target->getMediaType(), CAPMEDIA_VIDEO);
    EXPECT_EQ(target->getPayloadTypeField(), 97);  // another type: unchanged
    EXPECT_EQ(str(target->getName()), "g711Ulaw64k");

    // name, type and dir are always assigned, missing or not.
    target->setName("x");
    // With no keys, the name falls back to the class name, type and direction go to 0, and the
    // clock set by the previous object is kept.
    target->fromJSON(parseObject("{}"));
    EXPECT_EQ(str(target->getName()), "g711Ulaw64k");
    EXPECT_EQ(target->getMediaType(), 0u);
    EXPECT_EQ(target->getDirection(), 0u);
    EXPECT_EQ(target->getClockRateField(), 8000);
}

// Checks that values which index or size something are taken only when in range, and that
// otherwise the previous value is kept.
TEST(CapabilityJSON, ValuesThatIndexOrSizeAreRangeChecked) {
    auto c = make<CapabilityVideoH261>();
    c->setQcifMPI(1);
    c->setPayloadType(31);
    c->fromJSON(parseObject(
        R"({"payloadType": 300, "chosenVideoFormat": 3, "h239Roles": 7, "f_qcifMPI": 99, "f_cifMPI": -2})"));
    // Payload type 300 is out of range, so 31 stays. In the next object, -1 is accepted.
    EXPECT_EQ(c->getPayloadTypeField(), 31);
    EXPECT_EQ(c->getChosenVideoFormat(), VIDEOFORMAT_QCIF);  // only one format: still derived
    // Roles 7 and MPI values 99 and -2 are refused, so the previous -1, 1 and 0 remain.
    EXPECT_EQ(c->getH239Roles(), -1);
    EXPECT_EQ(c->getQcifMPI(), 1);
    EXPECT_EQ(c->getCifMPI(), 0);
    // With a CIF MPI of 4 now set, chosen format 16 is not taken. The test expects
    // `VIDEOFORMAT_CIF` as the chosen format.
    c->fromJSON(parseObject(R"({"payloadType": -1, "chosenVideoFormat": 16, "h239Roles": 2, "f_cifMPI": 4})"));
    EXPECT_EQ(c->getPayloadTypeField(), -1);
    EXPECT_EQ(c->getChosenVideoFormat(), VIDEOFORMAT_CIF);
    EXPECT_EQ(c->getH239Roles(), 2);
    EXPECT_EQ(c->getCifMPI(), 4);

    auto g711 = make<CapabilityAudioG711A>();
    // A packet time of 100000000 is refused, and the default 20 stays.
    g711->fromJSON(parseObject(R"({"value": 100000000})"));
    EXPECT_EQ(g711->getPacketTime(), 20);
    auto g7221c = make<CapabilityAudioG7221C>();
    // 128 is outside the accepted modes, so 0x70 stays, and -1 frames per packet leaves 1.
    g7221c->fromJSON(parseObject(R"({"f_supportedExtendedModes": 128, "f_maxFramesPerPacket": -1})"));
    EXPECT_EQ(g7221c->getSupportedModes(), 0x70);
    EXPECT_EQ(g7221c->getMaxFramesPerPacket(), 1);
}

// Checks each base field in `compare`: 0 is equal, 1 and -1 mean one side orders above or below
// the other, and -2 means the two cannot be ordered. Each case is also compared with that field's
// skip bit, which must give 0.
TEST(CapabilityCompare, EachBaseFieldAndItsSkipBit) {
    struct Case {
        const char* what;
        void (*mine)(Capability&);
        void (*other)(Capability&);
        int result;
        // Skip bits used: 0x1 clock, 0x2 direction, 0x4 payload type, 0x8 program id, 0x10 control
        // URL, 0x20 RTCP, 0x40 crypto. The "both marks" case combines 0x1 and 0x4 into 0x5.
        uint64_t skip;
    } cases[] = {
        {"equal", [](Capability&) {}, [](Capability&) {}, 0, 0x1},
        {"clock higher", [](Capability& c) { c.setClockRate(16000); }, [](Capability&) {}, 1, 0x1},
        {"clock lower", [](Capability& c) { c.setClockRate(4000); }, [](Capability&) {}, -1, 0x1},
        {"dir rx vs tx", [](Capability& c) { c.setDirection(1); }, [](Capability& c) { c.setDirection(2); }, 0, 0x2},
        {"dir rx vs rx&tx", [](Capability& c) { c.setDirection(1); }, [](Capability& c) { c.setDirection(3); }, 1,
         0x2},
        {"dir rx&tx vs tx", [](Capability& c) { c.setDirection(3); }, [](Capability& c) { c.setDirection(2); }, -1,
         0x2},
        {"pt higher", [](Capability& c) { c.setPayloadType(9); }, [](Capability&) {}, 1, 0x4},
        {"program id", [](Capability& c) { c.setProgramID(2); }, [](Capability&) {}, -2, 0x8},
        {"url case", [](Capability& c) { c.setControlURL("a"); }, [](Capability& c) { c.setControlURL("A"); }, -2,
         0x10},
        {"rtcp subset", [](Capability& c) { c.setRtcpFlags(1); }, [](Capability& c) { c.setRtcpFlags(3); }, 1, 0x20},
        {"crypto superset", [](Capability& c) { c.setCryptoSuites(6); }, [](Capability& c) { c.setCryptoSuites(2); },
         -1, 0x40},
        {"both marks", [](Capability& c) { c.setClockRate(16000); },
         [](Capability& c) { c.setPayloadType(9); }, -2, 0x5},
    };
    // "both marks" yields -2: the clock makes `a` higher while the payload type makes `b` higher,
    // so the two orders conflict.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = make<CapabilityAudioG711A>();
        auto b = make<CapabilityAudioG711A>();
        c.mine(*a);
        c.other(*b);
        EXPECT_EQ(a->compare(b.get(), 0), c.result);
        EXPECT_EQ(a->compare(b.get(), c.skip), 0);
    }
    // Another class is another format, whatever the fields say.
    EXPECT_EQ(make<CapabilityAudioG711A>()->compare(make<CapabilityAudioG711U>().get(), 0), -2);
    // A different class or a null capability always gives -2.
    EXPECT_EQ(make<CapabilityAudioG711A>()->compare(nullptr, 0), -2);
}

// Checks that `intersect` narrows the base fields of the receiver against the other capability,
// and that skip bits leave fields alone.
TEST(CapabilityIntersect, BaseFieldsNarrow) {
    auto a = make<CapabilityAudioG711A>();
    auto b = make<CapabilityAudioG711A>();
    b->setClockRate(-1);
    a->setDirection(CAPDIR_RECEIVE_AND_TRANSMIT);
    b->setDirection(CAPDIR_TRANSMIT);
    a->setRtcpFlags(0x7);
    b->setRtcpFlags(0x12);
    a->setCryptoSuites(0x6);
    b->setCryptoSuites(0x4);
    a->setPayloadType(96);
    b->setPayloadType(97);
    a->setName("mine");
    // Traced: RTCP 0x7 & 0x12 = 0x2, crypto 0x6 & 0x4 = 0x4, RX&TX narrowed by TX gives TX, and
    // the other side's clock of -1 is taken over. The receiver keeps its own payload type and
    // name.
    a->intersect(b.get(), 0);
    EXPECT_EQ(a->getClockRateField(), -1);
    EXPECT_EQ(a->getDirection(), CAPDIR_TRANSMIT);
    EXPECT_EQ(a->getRtcpFlags(), 0x2u);
    EXPECT_EQ(a->getCryptoSuites(), 0x4u);
    EXPECT_EQ(a->getPayloadTypeField(), 96);
    EXPECT_EQ(str(a->getName()), "mine");

    auto c = make<CapabilityAudioG711A>();
    c->setDirection(CAPDIR_RECEIVE);
    // With both skip bits, the clock of 8000 and the RX direction are kept, although `b` has -1
    // and TX.
    c->intersect(b.get(), Capability::SKIP_CLOCKRATE | Capability::SKIP_DIRECTION);
    EXPECT_EQ(c->getClockRateField(), 8000);
    EXPECT_EQ(c->getDirection(), CAPDIR_RECEIVE);
}

// Checks that `clone` keeps the dynamic type and all fields, comparing with `compare` and with the
// JSON text, and that `copyTo` fills a target of another class.
TEST(CapabilityCopy, ClonesAreEqualAndOfTheSameClass) {
    for (int32_t bit : concreteClasses()) {
        UniRef<Capability> c = create(bit);
        c->setDirection(CAPDIR_RECEIVE);
        c->setPayloadType(100);
        c->setClockRate(12000);
        c->setProgramID(3);
        c->setControlURL("trackID=1");
        c->setRtcpFlags(0x3);
        c->setCryptoSuites(0x2);
        c->setName("n");
        c->setMediaTypeName("m");
        UniRef<Capability> copy(c->clone());
        ASSERT_TRUE(copy);
        const Capability& copied = *copy;
        const Capability& original = *c;
        // `typeid` of the dereferenced objects tests the dynamic class, not the static
        // `Capability` type.
        EXPECT_EQ(typeid(copied), typeid(original));
        EXPECT_EQ(copy->compare(c.get(), 0), 0) << bit;
        EXPECT_EQ(jsonText(*copy), jsonText(*c)) << bit;
    }
    // A target of another class gets the shared fields.
    auto from = make<CapabilityAudioG711A>();
    from->setPayloadType(99);
    from->setPacketTime(30);
    auto to = make<CapabilityAudioG729>();
    // `copyTo` carries the class along as well, so the G729 object reports G711A afterwards. The
    // packet time of 30 reads back on it as 2 frames per packet.
    from->copyTo(to.get());
    EXPECT_EQ(to->getPayloadTypeField(), 99);
    EXPECT_EQ(to->getClass(), CAPCLASS_G711A);
    EXPECT_EQ(to->getFramesPerPacket(), 2);
}

// At the base level, usability depends on the clock rate alone, unless that check is skipped.
TEST(CapabilityUsable, ClockRateDecidesAtThisLevel) {
    Capability plain;
    // A default capability and one with clock 0 are not usable. Setting 8000, or passing
    // `SKIP_CLOCKRATE`, makes it usable.
    EXPECT_FALSE(plain.isUsable(0));
    EXPECT_TRUE(plain.isUsable(Capability::SKIP_CLOCKRATE));
    plain.setClockRate(8000);
    EXPECT_TRUE(plain.isUsable(0));
    plain.setClockRate(0);
    EXPECT_FALSE(plain.isUsable(0));
}

}  // namespace
