#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Avatar.h"
#include "app/BrandingSystem.h"
#include "app/platform/Image.h"
#include "app/platform/ImageLoading.h"
#include "app/tests/support/RestFixture.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void setIdiom(DeviceProfile::Idiom idiom) {
    DeviceProfile p;
    p.idiom = idiom;
    Application::shared().setDeviceProfile(p);
}

class BrandingTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        setIdiom(DeviceProfile::IDIOM_UNSPECIFIED);
        for (const auto& k : TevBrandingSystem::kKeys) UserDefaults::standard().remove(k[0]);
        ASSERT_TRUE(setImageHost(stub().origin()));
        OsInfo::setResourceFolder(std::string(VORLIX_TEST_DATA) + "/../../../appdata");
        NotificationCenter::defaultCenter().addObserver(this, TevBrandingSystem::kChangeNotification, nullptr,
                                                        [this](const Notification&) { ++notifications; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

    // Runs one branding query to its end (the stub's record of it and the
    // loop turn that delivers it).
    void query() {
        size_t before = stub().records().size();
        branding->queryBranding();
        ASSERT_TRUE(runUntil([&] { return stub().records().size() > before; }));
        loop().runFor(200);
    }
    void setBranding(const AppValue& iphone) {
        AppValue data = *stub().data();
        AppValue b = data["branding"];
        b.set("iphone", iphone);
        data.set("branding", b);
        stub().setData(data);
    }
    static size_t imageRequests() {
        size_t n = 0;
        for (const auto& r : stub().records()) n += r["command"].asString() == "images";
        return n;
    }

    std::shared_ptr<TevBrandingSystem> branding = TevBrandingSystem::create();
    int notifications = 0;
};

TEST(Image, DecodesPngAndJpegAndRefusesTheRest) {
    const std::string dir = VORLIX_TEST_DATA;
    auto png = Image::decode(readFile(dir + "/red-alpha.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 5);
    EXPECT_EQ(png->height, 3);
    EXPECT_EQ(png->rgba[0], 255);
    EXPECT_NEAR(png->rgba[3], 128, 2);

    auto jpeg = Image::decode(readFile(dir + "/blue.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 6);
    EXPECT_EQ(jpeg->height, 4);
    EXPECT_NEAR(jpeg->rgba[2], 0xc0, 8);
    EXPECT_EQ(jpeg->rgba[3], 255);

    const std::string full = readFile(dir + "/blue.jpg");
    const std::string pngBytes = readFile(dir + "/red-alpha.png");
    for (const std::string& bad : {std::string(), std::string("GIF89a...."), full.substr(0, 40),
                                   pngBytes.substr(0, 30), std::string("\x89PNG\r\n\x1a\n", 8)})
        EXPECT_EQ(Image::decode(bad), nullptr) << bad.size();

    OsInfo::setResourceFolder(dir + "/../../../appdata");
    auto named = Image::named("img-placeholder-iphone.png");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->width, 100);
    EXPECT_EQ(Image::named("img-placeholder-iphone.png"), named);
    EXPECT_EQ(Image::named("no-such.png"), nullptr);
    EXPECT_EQ(Image::named("../appdata/images/img-placeholder-iphone.png"), nullptr);
}

TEST_F(BrandingTest, ImageHostMustBeHttps) {
    for (const char* bad : {"http://127.0.0.1", "ftp://h", "https://h/path", "https://user@h", "https://h\r\n"})
        EXPECT_FALSE(setImageHost(bad)) << bad;
    EXPECT_EQ(imageHost(), "");
    EXPECT_TRUE(setImageHost(stub().origin()));
    // Only a plain path is appended to the host.
    EXPECT_EQ(imageHostURL("/images/a.png"), stub().origin() + "/images/a.png");
    for (const char* bad : {"images/a.png", "//evil.test/a.png", "/a/../b.png", "/x@evil.test", "https://evil.test/a",
                            "/a b.png", "/a\r\nb"})
        EXPECT_EQ(imageHostURL(bad), "") << bad;
}

TEST_F(BrandingTest, StoresTheFiveValuesAndNotifiesOnlyOnAChange) {
    query();
    EXPECT_EQ(notifications, 1) << "first sign-in with nothing stored";
    EXPECT_EQ(UserDefaults::standard().stringForKey("QEL_LOGO_URL"), "/images/qel_iphone.png");
    EXPECT_EQ(UserDefaults::standard().stringForKey("LINK_URL"), "https://example.test/");
    auto records = stub().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["target"].asString(), "/api/branding_info/?device=iphone");

    query();
    EXPECT_EQ(notifications, 1) << "an identical answer posts nothing";

    AppValue changed = (*stub().data())["branding"]["iphone"];
    changed.set("qel_logo_url", "/images/qel_new.png");
    setBranding(changed);
    query();
    EXPECT_EQ(notifications, 2) << "only the last key changed";
    EXPECT_EQ(UserDefaults::standard().stringForKey("QEL_LOGO_URL"), "/images/qel_new.png");

    AppValue missing = changed;
    missing.remove("tev_image_url");
    setBranding(missing);
    query();
    query();
    EXPECT_EQ(notifications, 4) << "a missing key is a change on every query";
    EXPECT_FALSE(UserDefaults::standard().object("TEV_IMAGE_URL").has_value());

    // Failures and "ERR" change nothing.
    for (const char* mode : {"err", "500"}) {
        stub().setModes(std::string("{\"branding_info/\": \"") + mode + "\"}");
        query();
    }
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(UserDefaults::standard().stringForKey("QEL_LOGO_URL"), "/images/qel_new.png");
}

TEST_F(BrandingTest, TabletAsksForItsOwnBranding) {
    setIdiom(DeviceProfile::IDIOM_PAD);
    query();
    EXPECT_EQ(stub().records().back()["target"].asString(), "/api/branding_info/?device=ipad");
    EXPECT_EQ(UserDefaults::standard().stringForKey("MAIN_LOGO_URL"), "/images/main_logo_ipad.png");
}

TEST_F(BrandingTest, LoadsTheImageOrShowsThePlaceholder) {
    auto placeholderPhone = Image::named("img-placeholder-iphone.png");
    auto placeholderPad = Image::named("img-placeholder-ipad.png");
    ASSERT_TRUE(placeholderPhone && placeholderPad);

    struct Case {
        const char* stored;  // nullptr: absent
        bool loads;
    } cases[] = {{nullptr, false}, {"", false}, {"null", false}, {"https://evil.test/x.png", false},
                 {"/images/../x.png", false}, {"/images/tev.png", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        stub().clearRecords();
        if (c.stored)
            UserDefaults::standard().setString("TEV_IMAGE_URL", c.stored);
        else
            UserDefaults::standard().remove("TEV_IMAGE_URL");
        auto view = std::make_shared<ImageView>(100, 40);
        loadBrandingImage(view, "TEV_IMAGE_URL", "img-placeholder-iphone.png", "img-placeholder-ipad.png");
        EXPECT_EQ(view->image(), placeholderPhone);
        if (c.loads) {
            ASSERT_TRUE(runUntil([&] { return view->image() != placeholderPhone; }));
            EXPECT_EQ(view->image()->source, stub().origin() + "/images/tev.png");
            EXPECT_EQ(view->image()->width, 8);
        } else {
            loop().runFor(100);
            EXPECT_EQ(view->image(), placeholderPhone);
            EXPECT_EQ(imageRequests(), 0u);
        }
    }

    // A failed load keeps the placeholder; a tablet gets its own.
    setIdiom(DeviceProfile::IDIOM_PAD);
    stub().setModes("{\"images\": \"500\"}");
    stub().clearRecords();
    auto view = std::make_shared<ImageView>(100, 40);
    loadBrandingImage(view, "TEV_IMAGE_URL", "img-placeholder-iphone.png", "img-placeholder-ipad.png");
    ASSERT_TRUE(runUntil([&] { return imageRequests() == 1 && !ImageLoading::isLoading(*view); }));
    EXPECT_EQ(view->image(), placeholderPad);
}

TEST_F(BrandingTest, ANewerLoadReplacesTheOlder) {
    // The older answer comes last: it must not overwrite the newer one.
    stub().setModes("{\"images/first.png\": \"slow:500\"}");
    auto view = std::make_shared<ImageView>(10, 10);
    ImageLoading::setImageWithURL(view, stub().origin() + "/images/first.png", nullptr);
    ImageLoading::setImageWithURL(view, stub().origin() + "/images/second.png", nullptr);
    ASSERT_TRUE(runUntil([&] { return view->image() != nullptr; }));
    loop().runFor(800);
    EXPECT_EQ(view->image()->source, stub().origin() + "/images/second.png");

    // A view gone before its answer is left alone.
    std::weak_ptr<ImageView> weak;
    {
        auto gone = std::make_shared<ImageView>(10, 10);
        weak = gone;
        ImageLoading::setImageWithURL(gone, stub().origin() + "/images/third.png", nullptr);
    }
    loop().runFor(600);
    EXPECT_TRUE(weak.expired());
}

TEST_F(BrandingTest, AvatarAsksForTheSizeClassOfItsView) {
    struct Case {
        double w, h;
        const char* size;
        int pixels;  // the stub's picture of that size
    } cases[] = {{24, 10, "small", 24},   {48, 30, "medium", 48},  {49, 10, "large", 73}, {73, 73, "large", 73},
                 {10, 152, "retina", 152}, {153, 1, "DCP", 300}, {200, 200, "DCP", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_STREQ(Avatar::sizeClass(std::max(c.w, c.h)), c.size);
        stub().clearRecords();
        auto avatar = Avatar::initWithRemoteDatabaseID(7, "/avatars/7/face-2.png");
        auto view = std::make_shared<ImageView>(c.w, c.h);
        avatar->placeOnImageView(view);
        ASSERT_TRUE(runUntil([&] { return view->image() != nullptr; }));
        EXPECT_EQ(view->image()->width, c.pixels);
        auto records = stub().records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["target"].asString(),
                  std::string("/api/address_book_entries/avatar?id=7&size=") + c.size + "&ignore=face-2.png");
        EXPECT_EQ(records[0]["auth"].asString(), "Basic");
        EXPECT_TRUE(records[0]["auth_ok"].asBool());
    }
    // A trailing slash does not empty the "ignore" value.
    stub().clearRecords();
    auto view = std::make_shared<ImageView>(20, 20);
    Avatar::initWithRemoteDatabaseID(8, "/avatars/8/face/")->placeOnImageView(view);
    ASSERT_TRUE(runUntil([&] { return view->image() != nullptr; }));
    EXPECT_EQ(stub().records().at(0)["target"].asString(),
              "/api/address_book_entries/avatar?id=8&size=small&ignore=face");

    EXPECT_EQ(Avatar::initWithRemoteDatabaseID(7, "/avatars/7/face-2.png")->remoteImageURL(),
              stub().origin() + "/avatars/7/face-2.png");
    EXPECT_EQ(Avatar::initWithRemoteDatabaseID(7, "")->remoteImageURL(), "");
}

TEST_F(BrandingTest, AvatarWithoutARequest) {
    auto local = Image::decode(readFile(std::string(VORLIX_TEST_DATA) + "/blue.jpg"));
    auto other = Image::decode(readFile(std::string(VORLIX_TEST_DATA) + "/red-alpha.png"));

    auto view = std::make_shared<ImageView>(48, 48);
    Avatar::initWithLocalImage(local)->placeOnImageView(view);
    EXPECT_EQ(view->image(), local);

    view->setImage(other);
    Avatar::initWithRemoteDatabaseID(std::nullopt, "")->placeOnImageView(view);
    EXPECT_EQ(view->image(), other) << "neither path nor image leaves the view";

    // No id, or no stored credentials: no request.
    Avatar::initWithRemoteDatabaseID(std::nullopt, "/avatars/x.png")->placeOnImageView(view);
    setStoredPassword(std::nullopt);
    Avatar::initWithRemoteDatabaseID(3, "/avatars/x.png")->placeOnImageView(view);
    loop().runFor(200);
    EXPECT_TRUE(stub().records().empty());
    EXPECT_EQ(view->image(), other);
}

}  // namespace
