/*
 * Tests how VorlixCore turns numeric path and file type codes into locations under the test root
 * that EngineRoot provides. It also covers how a whitelabel file renames the product folders, what
 * a first start creates (with its modes and log lines), the error bits createPathsAndFiles returns
 * and the removal of the startup flag file. A last test has ProductInfo read product.ini. Each
 * test writes any whitelabel file before it constructs the core, because a fresh core picks the
 * file up without loadWhiteLabel being called.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"

namespace {

// The temporary folders carry the user id, so uid 501 gives tmp/Vorlix_501/.
std::string uidText() { return std::to_string(getuid()); }

}  // namespace

TEST(VorlixCore, FoldersAndFilesFollowTheTables) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    const std::string lib = root / "Library/Vorlix/";
    const std::string tmp = root / ("tmp/Vorlix_" + uidText() + "/");
    // Code 3 is left out because it has no folder, as the loop at 57 shows. Codes 6 and 7 both
    // resolve to the root itself, and codes 0 and 1 share the Library folder.
    const std::pair<int, std::string> paths[] = {
        {0, lib},
        {1, lib},
        {2, root / "appdata/Vorlix/Resources/"},
        {4, lib + "cfg/"},
        {5, lib + "log/"},
        {6, root.str() + "/"},
        {7, root.str() + "/"},
        {8, tmp + "updates/"},
        {9, tmp + "temp/"},
        {10, lib + "history_gui/"},
        {11, lib + "cache/"},
    };
    for (const auto& p : paths) EXPECT_STREQ(core.getPath(p.first).c_str(), p.second.c_str()) << p.first;

    // Codes 0, 1 and 11 have no file, as the loop at 61 shows.
    const std::pair<int, std::string> files[] = {
        {2, root / "appdata/Vorlix/Resources/prov.cfg"},
        {3, lib + "cfg/Vorlix.ini"},
        {4, lib + "cfg/aec.ini"},
        {5, lib + "cfg/gui.ini"},
        {6, lib + "cfg/app.ini"},
        {7, lib + "cfg/starting.tmp"},
        {8, lib + "cfg/contacts.db"},
        {9, lib + "log/log.db"},
        {10, tmp + "temp/update.msi"},
    };
    for (const auto& f : files) {
        EXPECT_STREQ(core.getFile(f.first).getFullPath().c_str(), f.second.c_str()) << f.first;
        // getFile only computes a location, and nothing has been created yet, so none of these
        // files exists.
        EXPECT_FALSE(core.getFile(f.first).exists());
    }
    EXPECT_STREQ(core.getFileName(3).c_str(), "Vorlix.ini");
    EXPECT_STREQ(core.getFileName(7).c_str(), "starting.tmp");

    LogCapture log("VorlixCore");
    // The gap at 3 and the out-of-range codes -1 and 12 each give an empty path and an ERROR line
    // that names the code.
    for (int bad : {3, -1, 12}) {
        EXPECT_TRUE(core.getPath(bad).toString().isEmpty());
        EXPECT_TRUE(log.appender().contains("ERROR|Unknown PATH_TYPE_" + std::to_string(bad)));
    }
    // These codes name a folder but no file, so both the full path and the bare file name come
    // back empty.
    for (int bad : {0, 1, 11}) {
        EXPECT_TRUE(core.getFile(bad).getFullPath().isEmpty()) << bad;
        EXPECT_TRUE(core.getFileName(bad).isEmpty()) << bad;
    }
}

TEST(VorlixCore, WhiteLabelRenamesTheFolders) {
    EngineRoot root;
    // The leading "# ours" line is skipped as a comment, and the spaces around "=" are trimmed
    // away.
    TempDir::write(root / "whitelabel", "# ours\nproductName = Acme\ncompanyName = Acme Corp\n");
    VorlixCore core("Vorlix", ProductInfo());
    EXPECT_STREQ(core.getWhiteLabelProductName().c_str(), "Acme");
    // With no skinProductName given, it follows productName. skinName falls back to "default".
    EXPECT_STREQ(core.getWhiteLabelSkinProductName().c_str(), "Acme");
    EXPECT_STREQ(core.getWhiteLabelCompanyName().c_str(), "Acme Corp");
    EXPECT_STREQ(core.getWhiteLabelSkinName().c_str(), "default");
    // The product name replaces Vorlix in every folder and file name, so code 3 becomes Acme.ini.
    EXPECT_STREQ(core.getPath(4).c_str(), (root / "Library/Acme/cfg/").c_str());
    EXPECT_STREQ(core.getFileName(3).c_str(), "Acme.ini");
    EXPECT_STREQ(core.getPath(9).c_str(), (root / ("tmp/Acme_" + uidText() + "/temp/")).c_str());
}

TEST(VorlixCore, WhiteLabelLookupOrderAndDefaults) {
    EngineRoot root;
    {
        VorlixCore core("Vorlix", ProductInfo());  // no file anywhere
        // With no whitelabel file anywhere, loadWhiteLabel returns false and the company and
        // product defaults stay in place.
        EXPECT_FALSE(core.loadWhiteLabel());
        EXPECT_STREQ(core.getWhiteLabelCompanyName().c_str(), "Brantel");
        EXPECT_STREQ(core.getWhiteLabelProductName().c_str(), "Vorlix");
        EXPECT_STREQ(core.getWhiteLabelSkinProductName().c_str(), "Vorlix");
    }
    // appdata does not exist under a fresh root, so the test creates it before writing the file
    // there.
    ASSERT_EQ(mkdir((root / "appdata").c_str(), 0700), 0);
    TempDir::write(root / "appdata/whitelabel", "productName=FromAppdata\nskinProductName=Skinny\nskinName=dark\n");
    {
        VorlixCore core("Vorlix", ProductInfo());
        EXPECT_STREQ(core.getWhiteLabelProductName().c_str(), "FromAppdata");
        EXPECT_STREQ(core.getWhiteLabelSkinProductName().c_str(), "Skinny");
        EXPECT_STREQ(core.getWhiteLabelSkinName().c_str(), "dark");
    }
    // A whitelabel file at the root takes precedence over the one in appdata.
    TempDir::write(root / "whitelabel", "productName=FromDocuments\n");
    VorlixCore core("Vorlix", ProductInfo());
    EXPECT_STREQ(core.getWhiteLabelProductName().c_str(), "FromDocuments");
}

// The product name becomes a folder name: nothing that could leave the
// engine's folders is taken, and the value itself is never echoed.
TEST(VorlixCore, WhiteLabelRefusesNamesThatLeaveTheFolders) {
    EngineRoot root;
    // Each name either climbs out of a folder, contains a separator, is absolute, names a drive or
    // carries a control character.
    const char* bad[] = {"../evil", "a/b", "/abs", "a\\b", "C:x", "..", "bell\x07"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        TempDir::write(root / "whitelabel", std::string("productName = ") + name + "\nskinName = ok\n");
        LogCapture log("VorlixCore");
        VorlixCore core("Vorlix", ProductInfo());
        EXPECT_STREQ(core.getWhiteLabelProductName().c_str(), "Vorlix");
        EXPECT_STREQ(core.getWhiteLabelSkinProductName().c_str(), "Vorlix");
        // Only productName is refused. skinName from the same file is still taken.
        EXPECT_STREQ(core.getWhiteLabelSkinName().c_str(), "ok");
        EXPECT_TRUE(log.appender().contains("WARN |White label \"productName\" refused"));
        // The warning names the key but never the rejected value.
        EXPECT_FALSE(log.appender().contains(name));
        EXPECT_STREQ(core.getPath(0).c_str(), (root / "Library/Vorlix/").c_str());
    }
}

TEST(VorlixCore, FirstStartCreatesFoldersAndEmptyFiles) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    LogCapture log("VorlixCore");
    // The configuration file is created empty, so the first start already reports it as missing.
    EXPECT_EQ(core.createPathsAndFiles(), CORE_RESULT_ERR_MISSING_MANDATORY_CFG);

    const std::string lib = root / "Library/Vorlix";
    const std::string tmp = root / ("tmp/Vorlix_" + uidText());
    // Every folder the start creates gets mode 0700.
    for (const std::string& d : {lib, lib + "/cfg", lib + "/history_gui", lib + "/log", lib + "/cache",
                                 tmp + "/updates", tmp + "/temp"})
        EXPECT_EQ(TempDir::mode(d), 0700) << d;
    // The created files are empty and get mode 0600.
    for (const std::string& f : {lib + "/cfg/Vorlix.ini", lib + "/cfg/contacts.db", lib + "/log/log.db"}) {
        EXPECT_EQ(TempDir::mode(f), 0600) << f;
        EXPECT_EQ(TempDir::read(f), "") << f;
    }
    const std::string cfg = lib + "/cfg/Vorlix.ini";
    // Each location is named and then created only if it is absent. The recording path is the
    // root, so it is named but never created.
    const std::vector<std::string> expected = {
        "INFO |Vorlix user settings path: \"" + lib + "/\"",
        "INFO |Creating Vorlix user settings path: \"" + lib + "/\"",
        "INFO |Vorlix cfg path: \"" + lib + "/cfg/\"",
        "INFO |Creating Vorlix cfg path: \"" + lib + "/cfg/\"",
        "INFO |Vorlix cfg file: \"" + cfg + "\"",
        "WARN |Vorlix cfg dosn't exists.",
        "INFO |Creating Vorlix cfg file: \"" + cfg + "\"",
        "INFO |Vorlix addressbook file: \"" + lib + "/cfg/contacts.db\"",
        "INFO |Creating Vorlix addressbook file: \"" + lib + "/cfg/contacts.db\"",
        "INFO |Vorlix calls log path: \"" + lib + "/log/\"",
        "INFO |Creating Vorlix calls log path: \"" + lib + "/log/\"",
        "INFO |Vorlix calls log file: \"" + lib + "/log/log.db\"",
        "INFO |Creating Vorlix calls log file: \"" + lib + "/log/log.db\"",
        "INFO |Vorlix default rec path: \"" + root.str() + "/\"",
        "INFO |Vorlix updates path: \"" + tmp + "/updates/\"",
        "INFO |Creating Vorlix updates path: \"" + tmp + "/updates/\"",
        "INFO |Vorlix cache path: \"" + lib + "/cache/\"",
        "INFO |Creating Vorlix cache path: \"" + lib + "/cache/\"",
        "INFO |Vorlix temp path: \"" + tmp + "/temp/\"",
        "INFO |Creating Vorlix temp path: \"" + tmp + "/temp/\"",
    };
    EXPECT_EQ(log.appender().lines(), expected);

    // Still empty: the configuration counts as missing.
    log.appender().clear();
    // An existing but empty configuration still counts as missing, and the log gives its zero
    // length as the reason.
    EXPECT_EQ(core.createPathsAndFiles(), CORE_RESULT_ERR_MISSING_MANDATORY_CFG);
    EXPECT_TRUE(log.appender().contains("WARN |Vorlix cfg is 0 length."));

    // A second start with a real configuration only names what is there.
    TempDir::write(cfg, "[VORLIX]\r\ntopmost = 1\r\n");
    log.appender().clear();
    // A configuration with content leaves no error bits set.
    EXPECT_EQ(core.createPathsAndFiles(), 0u);
    // On the second run only the temp folder is logged as created again, even though it exists.
    const std::vector<std::string> second = {
        "INFO |Vorlix user settings path: \"" + lib + "/\"",
        "INFO |Vorlix cfg path: \"" + lib + "/cfg/\"",
        "INFO |Vorlix cfg file: \"" + cfg + "\"",
        "INFO |Vorlix addressbook file: \"" + lib + "/cfg/contacts.db\"",
        "INFO |Vorlix calls log path: \"" + lib + "/log/\"",
        "INFO |Vorlix calls log file: \"" + lib + "/log/log.db\"",
        "INFO |Vorlix default rec path: \"" + root.str() + "/\"",
        "INFO |Vorlix updates path: \"" + tmp + "/updates/\"",
        "INFO |Vorlix cache path: \"" + lib + "/cache/\"",
        "INFO |Vorlix temp path: \"" + tmp + "/temp/\"",
        "INFO |Creating Vorlix temp path: \"" + tmp + "/temp/\"",
    };
    EXPECT_EQ(log.appender().lines(), second);
}

// A plain file named Library blocks every folder and file beneath it.
TEST(VorlixCore, UncreatableFoldersAddTheirBitsAndTheRestGoesOn) {
    EngineRoot root;
    // A plain file where the Library folder should be.
    TempDir::write(root / "Library", "x");
    VorlixCore core("Vorlix", ProductInfo());
    LogCapture log("VorlixCore");
    const uint64_t r = core.createPathsAndFiles();
    // A root user may get past the obstacle. If only the missing-configuration bit comes back, the
    // test is skipped.
    if (getuid() == 0 && r == CORE_RESULT_ERR_MISSING_MANDATORY_CFG) GTEST_SKIP() << "root ignores the obstacle";
    // The failures are ORed into one result instead of stopping the sequence.
    EXPECT_EQ(r, CORE_RESULT_ERR_CREATING_VORLIX_PATH | CORE_RESULT_ERR_CREATING_VORLIX_FILE |
                     CORE_RESULT_ERR_MISSING_MANDATORY_CFG);
    EXPECT_TRUE(log.appender().contains("FATAL|Cannot create Vorlix user settings path (check permissions)"));
    EXPECT_TRUE(log.appender().contains("FATAL|Cannot create Vorlix cfg file (check permissions)"));
    EXPECT_TRUE(log.appender().contains("FATAL|Cannot create Vorlix calls log file (check permissions)"));
    // The temporary folders do not depend on Library.
    EXPECT_EQ(TempDir::mode(root / ("tmp/Vorlix_" + uidText() + "/temp")), 0700);
}

TEST(VorlixCore, StartupFlagFileIsDeleted) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    // A flag file that does not exist counts as deleted.
    EXPECT_TRUE(core.deleteStartupFlagFile());  // nothing to delete
    core.createPathsAndFiles();
    UniFile flag = core.getFile(VorlixCore::FILE_STARTUP_FLAG);
    ASSERT_TRUE(flag.create(false));
    EXPECT_TRUE(core.deleteStartupFlagFile());
    EXPECT_FALSE(flag.exists());

    // A folder in its place cannot be removed as a file.
    ASSERT_EQ(mkdir(flag.fullPath().c_str(), 0700), 0);
    TempDir::write(flag.fullPath() + "/x", "x");
    LogCapture log("VorlixCore");
    EXPECT_FALSE(core.deleteStartupFlagFile());
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot destroy startup flag file \"" + flag.fullPath() + "\"."));
}

TEST(ProductInfo, ReadsTheInstallationFile) {
    EngineRoot root;
    // Without product.ini the mode is standalone.
    EXPECT_EQ(ProductInfo::loadInstalled().mode(), ProductInfo::MODE_STANDALONE);
    TempDir::write(root / "product.ini",
                   "pxsMode = 1\ncodecClasses = 0x4006\nvideoFormats = 7\ncustomerEdition = Tovrin\n"
                   "localAddresses = loopback\nmodelText = VX-1\n");
    ProductInfo p = ProductInfo::loadInstalled();
    // pxsMode = 1 selects provisioned mode, and the hexadecimal codecClasses is parsed as 0x4006.
    EXPECT_EQ(p.mode(), ProductInfo::MODE_PROVISIONED);
    EXPECT_EQ(p.supportedCodecClasses(), 0x4006);
    EXPECT_EQ(p.supportedVideoFormats(), 7);
    EXPECT_TRUE(p.isEdition(ProductInfo::kEditionTovrin));
    EXPECT_TRUE(p.usesLoopbackAddresses());
    EXPECT_STREQ(p.getValue("modelText", "").c_str(), "VX-1");
    EXPECT_STREQ(p.getValue("missing", "d").c_str(), "d");
    // broadcastMode set at run time overrides the PXS setting.
    p.setValue("broadcastMode", "1");  // broadcast wins over PXS
    EXPECT_EQ(p.mode(), ProductInfo::MODE_BROADCAST);
    // A codecClasses value that cannot be parsed falls back to kDefaultCodecClasses.
    p.setValue("codecClasses", "lots");
    EXPECT_EQ(p.supportedCodecClasses(), ProductInfo::kDefaultCodecClasses);
}
