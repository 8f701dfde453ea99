#pragma once

#include <memory>
#include <string>

#include "app/platform/ImageLoading.h"
#include "ios/platform/PlatformObject.h"

// The provider's image host: a setting ("https://" and the host, no path;
// empty by default, when no image is requested). A host of another scheme
// is refused, so nobody on the path can swap the logos.
bool setImageHost(const std::string& host);
std::string imageHost();
// The host followed by path when path is a plain path ("/…": no scheme,
// "@", "..", spaces or control characters) and a host is set; else empty.
std::string imageHostURL(const std::string& path);

// What the application asks for the account's branding.
class BrandingSystem {
public:
    virtual ~BrandingSystem() = default;
    virtual void queryBranding() = 0;
};

// Fetches "branding_info/?device=…", stores the five values in the user
// defaults and posts kChangeNotification (object: this system) when one of
// them changed. Failures and "ERR" answers change nothing. Main thread.
class TevBrandingSystem : public BrandingSystem,
                          public PlatformObject,
                          public std::enable_shared_from_this<TevBrandingSystem> {
public:
    static constexpr const char* kChangeNotification = "QelCore-BrandingInfoChangeNotification";
    // User-defaults key and answer key of each value, in comparison order.
    static constexpr const char* kKeys[5][2] = {
        {"LINK_URL", "link_url"},
        {"MAIN_LOGO_URL", "main_logo_url"},
        {"TEV_BOTTOM_IMAGE_URL", "tev_bottom_image_url"},
        {"TEV_IMAGE_URL", "tev_image_url"},
        {"QEL_LOGO_URL", "qel_logo_url"},
    };

    TevBrandingSystem() : PlatformObject("TevBrandingSystem") {}
    static std::shared_ptr<TevBrandingSystem> create() { return std::make_shared<TevBrandingSystem>(); }

    // "ipad" on a tablet, else "iphone".
    static std::string deviceWord();

    void queryBranding() override;
};

// Shows the branding image of key in view: the placeholder (phone or tablet
// name) at once, then the image from the host when the key holds a path.
void loadBrandingImage(const std::shared_ptr<ImageView>& view, const std::string& key,
                       const std::string& phonePlaceholder, const std::string& tabletPlaceholder);
