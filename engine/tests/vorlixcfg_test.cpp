/*
 * Tests the VorlixCfg configuration store by writing INI text into a temporary directory, reading
 * it through the object, checking the resulting VorlixCfgParams, and then writing back and
 * inspecting the file. Most tests build a CfgStore, which holds a VorlixCfg (`cfg`), a root path,
 * the config file path and helpers that write, read and query keys in that file. Reads depend on
 * the ProductInfo (provisioned or not, customer edition) and on the permission flags already in
 * the current record. So each test sets those before calling readUserConfig. Writes are checked
 * for key preservation, file modes, removed keys and the absence of secrets in the log.
 */
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/CfgStore.h"

namespace {

// Rereads the reference INI from the VORLIX_TEST_DATA directory on each call, so the tests compare
// against the file on disk and not against a cached copy.
std::string golden() { return TempDir::read(std::string(VORLIX_TEST_DATA) + "/golden.ini"); }

}  // namespace

// Covers two construction paths. A standalone product has its defaults applied at once, while a
// provisioned product keeps empty params until applyDefaults is called.
TEST(VorlixCfg, ConstructionNamesTheFileAndTheModeDefaults) {
    EngineRoot root;
    LogCapture log("VorlixCfg");
    ProductInfo product = loopbackProduct();
    // These two product values reappear as the codec and video-format masks asserted below: 0x4006
    // feeds both capClassesRxEnabled and capClassesTxPreference, and 0x7 feeds
    // videoFormatsTxEnabled.
    product.setValue("codecClasses", "0x4006");
    product.setValue("videoFormats", "0x7");
    RecordingCore core(product);
    VorlixCfg standalone(&core, product);
    // The config path is built under the EngineRoot created above, so the logged path changes with
    // the test root.
    EXPECT_TRUE(log.appender().contains("INFO |Config file is \"" + (root / "Library/Vorlix/cfg/Vorlix.ini") + "\""));
    EXPECT_TRUE(log.appender().contains("INFO |Config section is \"VORLIX\""));
    EXPECT_TRUE(log.appender().contains("INFO |Local IP addresses list: \"127.0.0.1\""));
    EXPECT_EQ(standalone.getNumberOfLines(), 1);
    VorlixCfgParams s = standalone.getParams();  // defaults applied at once
    EXPECT_EQ(s.capClassesRxEnabled, 0x4006);
    EXPECT_EQ(s.capClassesTxPreference, 0x4006);
    EXPECT_EQ(s.videoFormatsTxEnabled, 0x7);
    EXPECT_EQ(s.capClassesH239RxPreference, 0x6000);
    EXPECT_STREQ(s.sip_alias.c_str(), "username");
    EXPECT_STREQ(s.h323Name.c_str(), "username");
    EXPECT_STREQ(s.e164.c_str(), "1234");
    EXPECT_TRUE(s.sip_authPassword.isEmpty());
    EXPECT_TRUE(s.enableH323);

    // Passing true gives the provisioned product, which has its own defaults: H.323, RTSP and
    // H.239 off, and different rate and format masks.
    ProductInfo pxs = loopbackProduct(true);
    VorlixCfg provisioned(&core, pxs);
    // getDefaultParams already holds the filled defaults, but getParams stays untouched until
    // applyDefaults is called, as the empty sip_alias shows.
    VorlixCfgParams d = provisioned.getDefaultParams();
    EXPECT_FALSE(d.enableH323);
    EXPECT_FALSE(d.enableRTSP);
    EXPECT_FALSE(d.enableH239);
    EXPECT_TRUE(d.enableUpgrades);
    EXPECT_EQ(d.maxRateUL, 4096000);
    EXPECT_EQ(d.videoFormatsRxEnabled, 0xEF);
    EXPECT_EQ(d.videoFormatsTxPreference, 0x27);
    // Provisioning applies the defaults once it has filled them.
    EXPECT_TRUE(provisioned.getParams().sip_alias.isEmpty());
    // After this call the provisioned defaults are in the live record: SIP in use and H.323 not in
    // use.
    provisioned.applyDefaults();
    EXPECT_FALSE(provisioned.getParams().useH323);
    EXPECT_TRUE(provisioned.getParams().useSIP);
}

// The file a user already has comes back byte for byte: the same keys in
// the same order, unknown keys kept, the passwords in their stored forms.
TEST(VorlixCfg, GoldenFileReadsAndWritesBackUnchanged) {
    // The default CfgStore uses a non-provisioned loopback product, so none of the
    // provisioning-only read rules apply here.
    CfgStore s;
    TempDir::write(s.path(), golden());
    ASSERT_TRUE(s.cfg->isUserConfigValid());
    ASSERT_TRUE(s.cfg->readUserConfig());
    VorlixCfgParams p = s.cfg->getParams();
    EXPECT_STREQ(p.sip_authPassword.c_str(), "s3cret%pw");
    EXPECT_STREQ(p.http_password.c_str(), "web pass");
    EXPECT_STREQ(p.transit_password.c_str(), "tunnel");
    EXPECT_STREQ(p.h323_authPassword.c_str(), "gkpass");
    EXPECT_STREQ(s.cfg->getCfgAccessPassword().c_str(), "open sesame");
    EXPECT_EQ(p.denoiseValue, 40);
    EXPECT_TRUE(p.gatekeeperAutodiscovery);
    EXPECT_TRUE(p.gatekeeper.isEmpty());
    EXPECT_STREQ(p.videoComposerBackgroundTopLeftColor.toString().c_str(), "010203ff");
    EXPECT_EQ(p.capClassesRxPreference & CAPCLASS_G722, 0);
    EXPECT_NE(p.capClassesTxPreference & CAPCLASS_G722, 0);
    EXPECT_EQ(p.videoFormatsTxPreference, 0x7);
    EXPECT_EQ(p.videoFormatsRxPreference, 0xEF & ~0x10);
    EXPECT_TRUE(p.fullscreenOnCall);
    EXPECT_STREQ(p.noWebcamSlide.c_str(), "nocam.png");
    EXPECT_STREQ(p.ringNotifications.c_str(), "[{\"device\":\"Speaker\",\"resource\":\"ring.wav\"}]");
    EXPECT_TRUE(p.sip_forceRouting);

    // The write goes to the same path that was read, so any reordered, dropped or re-encoded key
    // makes the text differ from golden().
    ASSERT_TRUE(s.cfg->writeUserConfig());
    EXPECT_EQ(s.fileText(), golden());
    // The file is restricted to its owner, and its directory to owner-only access.
    EXPECT_EQ(TempDir::mode(s.path()), 0600);
    EXPECT_EQ(TempDir::mode(s.root / "Library/Vorlix/cfg"), 0700);
    // The atomic save leaves nothing beside the file.
    DIR* d = opendir((s.root / "Library/Vorlix/cfg").c_str());
    ASSERT_NE(d, nullptr);
    // Counts directory entries other than those starting with a dot; an extra entry would be a
    // leftover temporary file from the save.
    int entries = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 2);  // Vorlix.ini and contacts.db
}

// Python's configparser reads what we write and finds the same section,
// keys and values: an independent check of the file form.
TEST(VorlixCfg, ConfigParserReadsTheWrittenFile) {
    // The test is skipped, not failed, on hosts without a Python 3 that can import configparser.
    if (std::system("/usr/bin/python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 with configparser is missing";
    CfgStore s;
    VorlixCfgParams p = s.cfg->getParams();
    p.sip_alias = "alice@example.test";
    // The password carries '%', '=', ';' and '#', each of which an INI reader could treat as
    // interpolation, a delimiter or a comment.
    p.sip_authPassword = "50%=off;#x";
    p.http_password = "h";
    p.noWebcamSlide = "C:/slides/no cam.png";
    ASSERT_EQ(s.cfg->setParams(p, true, true, false), 0);

    const std::string out = s.root / "parsed.txt";
    // interpolation=None stops configparser from expanding '%', and optionxform=str keeps key
    // case. The output is the section names joined by '|', then one key=value line per key.
    // timeout 20 bounds the run.
    const std::string cmd = "timeout 20 /usr/bin/python3 -c \"import configparser,sys\n"
                            "c = configparser.ConfigParser(interpolation=None)\n"
                            "c.optionxform = str\n"
                            "c.read(sys.argv[1])\n"
                            "print('|'.join(c.sections()))\n"
                            "[print(k + '=' + v) for k, v in c['VORLIX'].items()]\n\" '" +
                            s.path() + "' > '" + out + "'";
    // A non-zero status means the parse failed or timed out, and then the output file cannot be
    // trusted.
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // Our own reader parses the same file with digit booleans, so its key order and values form
    // the expected text.
    UniConfigSections ours(false, s.path().c_str(), nullptr, true, UniConfig::BOOL_DIGITS);
    ASSERT_EQ(ours.getLastError(), 0);
    // The file holds one section, so the joined section line is just its name.
    std::string expected = "VORLIX\n";
    for (int i = 0; i < ours.getSectionSize("VORLIX"); ++i) {
        UniStr k, v;
        ASSERT_TRUE(ours.getAt("VORLIX", i, k, v));
        expected += std::string(k.c_str()) + "=" + v.c_str() + "\n";
    }
    // A byte-for-byte match means both readers agree on every key, every value and their order.
    EXPECT_EQ(TempDir::read(out), expected);
    EXPECT_NE(expected.find("curSIP_authPassword=50%=off;#x\n"), std::string::npos);
    EXPECT_NE(expected.find("curSIP_alias=alice@example.test\n"), std::string::npos);
}

TEST(VorlixCfg, KeysAreReadUnderTheirConditions) {
    // Each case has its own product mode, a change to the current record made before the file is
    // written, the file body, and a check that can also write back through the store.
    struct Case {
        const char* name;
        bool provisioned;
        std::function<void(VorlixCfgParams&)> current;
        std::string file;
        std::function<void(const VorlixCfgParams&, CfgStore&)> check;
    };
    const auto none = [](VorlixCfgParams&) {};
    // File bodies use CRLF line endings, and the expected values follow from the reader's rules
    // for each key.
    const Case cases[] = {
        {"missing disableScreensaver reads true", false, none, "topmost = 1\r\n",
         [](const VorlixCfgParams& p, CfgStore&) { EXPECT_TRUE(p.disableScreensaver); EXPECT_TRUE(p.topmost); }},
        {"denoise is read as stored", false, none, "denoiseValue = 40\r\n",
         [](const VorlixCfgParams& p, CfgStore&) { EXPECT_EQ(p.denoiseValue, 40); }},
        {"denoise is clamped", false, none, "denoiseValue = 150\r\n",
         [](const VorlixCfgParams& p, CfgStore&) { EXPECT_EQ(p.denoiseValue, 100); }},
        {"other words keep a boolean's default, numbers read like atoi", false, none,
         "autoanswer = yes\r\ncameraCaptureWidth = abc\r\ncameraCaptureHeight = 480px\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             // "yes" is neither of the accepted boolean forms, so autoanswer keeps its false
             // default. "abc" reads as 0, and "480px" reads as 480 until the mode is normalised.
             EXPECT_FALSE(p.autoanswer);
             EXPECT_EQ(p.cameraCaptureWidth, 0);
             EXPECT_EQ(p.cameraCaptureHeight, 0);  // half a mode normalises to none
             EXPECT_EQ(p.cameraCaptureNsPerFrame, 0);
         }},
        {"capture defaults", false, none, "cameraCaptureWidth = 640\r\ncameraCaptureHeight = 480\r\ncameraCaptureFormat = 16\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             EXPECT_EQ(p.cameraCaptureWidth, 640);
             // Once width and height are both set, the frame period gets its default, and the
             // other defaults in this check fill in too.
             EXPECT_EQ(p.cameraCaptureNsPerFrame, 33366667);
             EXPECT_STREQ(p.aecAlgorithm.c_str(), "illusonic");
             EXPECT_STREQ(p.ringNotifications.c_str(), "[]");
         }},
        {"AUTO in capitals selects automatically", false, none, "curIPlocal = AUTO\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             EXPECT_TRUE(p.autoSelectLocalInterface);
             EXPECT_STREQ(p.ipLocal.c_str(), "127.0.0.1");
         }},
        {"a fixed address with the auto switch is automatic", false, none,
         "curIPlocal = 10.1.2.3\r\ncurAutoSelectLocalInterface = 1\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             EXPECT_TRUE(p.autoSelectLocalInterface);
             EXPECT_STREQ(p.ipLocal.c_str(), "127.0.0.1");
         }},
        {"a fixed address present stays manual", false, none, "curIPlocal = 127.0.0.1\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             EXPECT_FALSE(p.autoSelectLocalInterface);
             EXPECT_STREQ(p.ipLocal.c_str(), "127.0.0.1");
         }},
        {"stored rates have no effect", false, none, "curRateUL = 512000\r\ncurRateDL = 1000\r\n",
         [](const VorlixCfgParams& p, CfgStore&) { EXPECT_EQ(p.rateUL, 4096000); EXPECT_EQ(p.rateDL, 4096000); }},
        {"network keys need the network permission", false,
         [](VorlixCfgParams& p) { p.enableCfgNet = false; },
         "curRateUL = 512000\r\ncurUseSIP = 0\r\ncurIPNAT = 1.2.3.4\r\ncurRTPportLow = 5000\r\n"
         "curE164_MCU0 = 99\r\ncurIPlocal = 127.0.0.1\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // With network permission off, none of these keys is taken from the file. The rate is
             // 1024000, not the stored 512000.
             EXPECT_EQ(p.rateUL, 1024000);
             EXPECT_TRUE(p.useSIP);
             EXPECT_STREQ(p.ipNAT.c_str(), "0.0.0.0");
             EXPECT_STREQ(p.rtpPortLow.c_str(), "4000");
             EXPECT_TRUE(p.e164_MCU0.isEmpty());
             EXPECT_TRUE(p.autoSelectLocalInterface);
             // Writing back replaces the stored network values with the record's own, and the
             // manual address becomes "auto".
             ASSERT_TRUE(s.cfg->writeUserConfig());
             EXPECT_STREQ(s.fileValue("curRateUL").c_str(), "1024000");
             EXPECT_STREQ(s.fileValue("curUseSIP").c_str(), "1");
             EXPECT_STREQ(s.fileValue("curIPNAT").c_str(), "0.0.0.0");
             EXPECT_STREQ(s.fileValue("curRTPportLow").c_str(), "4000");
             EXPECT_STREQ(s.fileValue("curIPlocal").c_str(), "auto");
         }},
        {"empty texts leave a field", false, none, "curSIP_localport = \r\ncurIPNAT = \r\ncurSIP_alias = bob\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             // An empty value counts as absent, so both fields keep their defaults.
             EXPECT_STREQ(p.sip_localport.c_str(), "5060");
             EXPECT_STREQ(p.ipNAT.c_str(), "0.0.0.0");
             EXPECT_STREQ(p.sip_displayName.c_str(), "bob");  // defaults to the alias
         }},
        {"gatekeeper discovery and a named one", false, none, "curGK = Autodiscovery\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // The literal "Autodiscovery" sets the flag, leaves the gatekeeper name empty and is
             // written back in the same form.
             EXPECT_TRUE(p.gatekeeperAutodiscovery);
             EXPECT_TRUE(p.gatekeeper.isEmpty());
             ASSERT_TRUE(s.cfg->writeUserConfig());
             EXPECT_STREQ(s.fileValue("curGK").c_str(), "Autodiscovery");
             // Rereading the same store with a named gatekeeper clears the flag, and the name
             // round-trips unchanged.
             s.writeFile("curGK = gk.example.test\r\n");
             ASSERT_TRUE(s.cfg->readUserConfig());
             EXPECT_FALSE(s.cfg->getParams().gatekeeperAutodiscovery);
             ASSERT_TRUE(s.cfg->writeUserConfig());
             EXPECT_STREQ(s.fileValue("curGK").c_str(), "gk.example.test");
         }},
        {"presence is never read; routing forced outside provisioning", false, none,
         "curSIP_enablePresence = 1\r\ncurSIP_forceRouting = 0\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // The stored presence value 1 is ignored on read and written back as 0. Routing is
             // forced on in memory, but the file keeps its stored 0.
             EXPECT_FALSE(p.sip_EnablePresence);
             EXPECT_TRUE(p.sip_forceRouting);
             ASSERT_TRUE(s.cfg->writeUserConfig());
             EXPECT_STREQ(s.fileValue("curSIP_forceRouting").c_str(), "0");  // not ours to write here
             EXPECT_STREQ(s.fileValue("curSIP_enablePresence").c_str(), "0");
         }},
        {"false flags and empty slides remove their keys", false, none,
         "fullscreenOnCall = 0\r\ndisableAutoUpdate = 1\r\nnoWebcamSlide = a.png\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // setParams with these arguments saves the file; a false flag or an empty slide then
             // removes its key instead of writing a value.
             EXPECT_TRUE(p.disableAutoUpdate);
             VorlixCfgParams q = p;
             q.disableAutoUpdate = false;
             q.noWebcamSlide = "";
             ASSERT_EQ(s.cfg->setParams(q, true, true, false), 0);
             EXPECT_FALSE(s.fileHas("fullscreenOnCall"));
             EXPECT_FALSE(s.fileHas("disableAutoUpdate"));
             EXPECT_FALSE(s.fileHas("noWebcamSlide"));
             EXPECT_FALSE(s.fileHas("cfg_access_password"));
         }},
        {"provisioned: SIP password neither read nor kept", true, none,
         "curSIP_authPassword = stored\r\ncurUseSIP = 0\r\ndisableAutoUpdate = 1\r\ncurSIP_forceRouting = 1\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // In provisioned mode the stored password, curUseSIP = 0 and disableAutoUpdate = 1
             // are all ignored.
             EXPECT_TRUE(p.sip_authPassword.isEmpty());
             EXPECT_TRUE(p.useSIP);
             EXPECT_FALSE(p.disableAutoUpdate);
             EXPECT_TRUE(p.sip_forceRouting);
             VorlixCfgParams q = p;
             q.sip_authPassword = "from-server";
             ASSERT_EQ(s.cfg->setParams(q, true, true, false), 0);
             // A password set in memory is still written as an empty value, while routing is
             // written as 1.
             EXPECT_STREQ(s.fileValue("curSIP_authPassword").c_str(), "");
             EXPECT_STREQ(s.fileValue("curSIP_forceRouting").c_str(), "1");
         }},
        {"codec and format preferences of supported kinds only", false, none,
         "curPreferenceCodec_G722 = 1\r\ncurPreferenceCodec_G729 = 3\r\ncurPreferenceVideoFormat_CIF = 2\r\n"
         "curPreferenceCodec_H239_H264 = 0\r\ncurH239VideoPercentage = 50\r\n",
         [](const VorlixCfgParams& p, CfgStore& s) {
             // A preference of 1 on G722 adds it to the receive preference only, and 2 on CIF adds
             // CIF to the transmit preference only.
             EXPECT_NE(p.capClassesRxPreference & CAPCLASS_G722, 0);
             EXPECT_EQ(p.capClassesTxPreference & CAPCLASS_G722, 0);
             EXPECT_EQ(p.capClassesRxPreference & CAPCLASS_G729, 0);  // not supported
             EXPECT_EQ(p.videoFormatsRxPreference & CFG_VF_CIF, 0);
             EXPECT_NE(p.videoFormatsTxPreference & CFG_VF_CIF, 0);
             // Turning off the H.264 preference for H.239 leaves H.263 as the only receive
             // preference there.
             EXPECT_EQ(p.capClassesH239RxPreference, CAPCLASS_H263);
             EXPECT_EQ(p.videoPercentageH239, 50);
             ASSERT_TRUE(s.cfg->writeUserConfig());
             EXPECT_STREQ(s.fileValue("curPreferenceCodec_G722").c_str(), "1");
             EXPECT_STREQ(s.fileValue("curPreferenceCodec_G729").c_str(), "3");  // unknown to us: left alone
             EXPECT_STREQ(s.fileValue("curPreferenceVideoFormat_CIF").c_str(), "2");
             EXPECT_FALSE(s.fileHas("curPreferenceCodec_AMR"));
         }},
        {"codec keys need the codec permission", false, [](VorlixCfgParams& p) { p.enableCfgCodecs = false; },
         "curPreferenceCodec_G722 = 0\r\ncurUseH239 = 1\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             // With codec permission off, the stored G722 value of 0 does not remove G722, and
             // curUseH239 is not read.
             EXPECT_NE(p.capClassesRxPreference & CAPCLASS_G722, 0);
             EXPECT_FALSE(p.useH239);
         }},
        {"H.323 keys need H.323", false, [](VorlixCfgParams& p) { p.enableCfgH323 = false; },
         "curH323Name = other\r\ncurUseGK = 1\r\n",
         [](const VorlixCfgParams& p, CfgStore&) {
             // With H.323 permission off, the name keeps its "username" default and the gatekeeper
             // switch is not read.
             EXPECT_STREQ(p.h323Name.c_str(), "username");
             EXPECT_FALSE(p.useGatekeeper);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh store, so no case sees files or records left by another.
        CfgStore s(loopbackProduct(c.provisioned));
        s.setCurrent(c.current);
        s.writeFile(c.file);
        ASSERT_TRUE(s.cfg->readUserConfig());
        c.check(s.cfg->getParams(), s);
    }
}

TEST(VorlixCfg, TheCustomerEditionSkipsItsKeys) {
    ProductInfo product = loopbackProduct();
    // A customer-edition value changes which keys are read and written.
    product.setValue("customerEdition", "Tovrin");
    CfgStore s(product);
    EXPECT_FALSE(s.cfg->getParams().useAEC);
    s.writeFile("enableAEC_Tovrin = 1\r\ncurRTPportLow = 6000\r\n");
    ASSERT_TRUE(s.cfg->readUserConfig());
    EXPECT_FALSE(s.cfg->getParams().useAEC);
    // The stored port 6000 is ignored for this edition, and the default 4000 stays.
    EXPECT_STREQ(s.cfg->getParams().rtpPortLow.c_str(), "4000");
    // Replacing the file with an empty one means the write below shows only the keys the writer
    // itself emits.
    std::remove(s.path().c_str());
    TempDir::write(s.path(), "");
    ASSERT_TRUE(s.cfg->writeUserConfig());
    EXPECT_FALSE(s.fileHas("enableAEC_Tovrin"));
    EXPECT_TRUE(s.fileHas("curRTPportLow"));
}

TEST(VorlixCfg, AnUnreadableFileKeepsTheRecord) {
    CfgStore s;
    s.writeFile("curSIP_alias = kept\r\n");
    ASSERT_TRUE(s.cfg->readUserConfig());
    // Removing the file makes it invalid. The read then fails, but the record from the earlier
    // read survives.
    std::remove(s.path().c_str());
    EXPECT_FALSE(s.cfg->isUserConfigValid());
    EXPECT_FALSE(s.cfg->readUserConfig());
    EXPECT_STREQ(s.cfg->getParams().sip_alias.c_str(), "kept");
    // Neither a full write nor setLastUser creates a missing file.
    EXPECT_FALSE(s.cfg->writeUserConfig());
    s.cfg->setLastUser("pxs.example.test");
    EXPECT_FALSE(UniFile(s.path().c_str()).exists());  // nothing created

    // An empty file is a valid, empty configuration.
    TempDir::write(s.path(), "");
    // An empty file is valid, so a write succeeds and puts the kept alias back from memory.
    EXPECT_TRUE(s.cfg->isUserConfigValid());
    EXPECT_TRUE(s.cfg->readUserConfig());
    EXPECT_TRUE(s.cfg->writeUserConfig());
    EXPECT_STREQ(s.fileValue("curSIP_alias").c_str(), "kept");
}

TEST(VorlixCfg, LastUserAndNatAddress) {
    CfgStore s;
    s.writeFile("topmost = 1\r\n");
    // setLastUser writes lastUserPXS to the file at once and keeps the other keys, such as
    // topmost.
    s.cfg->setLastUser("pxs.example.test");
    EXPECT_STREQ(s.fileValue("lastUserPXS").c_str(), "pxs.example.test");
    EXPECT_STREQ(s.cfg->getLastUser().c_str(), "pxs.example.test");
    EXPECT_TRUE(s.fileHas("topmost"));
    // An empty name removes the key instead of storing an empty value.
    s.cfg->setLastUser("");
    EXPECT_FALSE(s.fileHas("lastUserPXS"));

    const std::pair<const char*, uint32_t> nats[] = {
        {"0.0.0.0", 0}, {"192.0.2.7", 0xC0000207u}, {"not an address", 0}, {"", 0}};
    for (const auto& n : nats) {
        VorlixCfgParams p = s.cfg->getParams();
        p.ipNAT = n.first;
        ASSERT_EQ(s.cfg->setParams(p, true, true, false), 0);
        EXPECT_EQ(s.cfg->getNatAddress(), n.second) << n.first;
    }
}

// No password, in the clear or in its stored form, reaches a log line.
TEST(VorlixCfg, PasswordsNeverReachTheLog) {
    // Captures both named loggers, so lines from the configuration code and from the core are
    // searched together.
    LoggersCapture log({"VorlixCfg", "VorlixCore"});
    CfgStore s;
    TempDir::write(s.path(), golden());
    ASSERT_TRUE(s.cfg->readUserConfig());
    VorlixCfgParams p = s.cfg->getParams();
    p.sip_authPassword = "n3w-s1p-pw";
    // Setting a new password through setParams logs the change path while the new value is live.
    ASSERT_EQ(s.cfg->setParams(p, false, false, false), 0);
    // Checking the stacks produces more log output that could include the new credentials.
    s.cfg->checkStacks();
    const std::string all = log.all();
    // Finding this line proves the capture worked, so the absence checks below are not passing on
    // an empty log.
    EXPECT_NE(all.find("Config section is"), std::string::npos);
    for (const char* secret : {"s3cret", "n3w-s1p-pw", "web pass", "d2ViIHBhc3M", "dHVubmVs", "gkpass",
                               "open sesame"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}
