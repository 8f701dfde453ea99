/*
 * Places a contact's picture into an image view. A server avatar is fetched with the stored
 * account credentials and the view's size class, and otherwise the contact's local image is set
 * directly.
 */
#include "app/Avatar.h"

#include <algorithm>

#include "app/BrandingSystem.h"
#include "app/ServerQuery.h"
#include "ios/platform/UserDefaults.h"

// Each bound is inclusive: 24 gives "small", 40 gives "medium", 100 gives "retina" and 200 gives
// "DCP".
const char* Avatar::sizeClass(double largerSide) {
    if (largerSide <= 24) return "small";
    if (largerSide <= 48) return "medium";
    if (largerSide <= 73) return "large";
    if (largerSide <= 152) return "retina";
    return "DCP";
}

std::shared_ptr<Avatar> Avatar::initWithLocalImage(std::shared_ptr<const Image> image) {
    auto a = std::make_shared<Avatar>();
    a->localImage = std::move(image);
    return a;
}

std::shared_ptr<Avatar> Avatar::initWithRemoteDatabaseID(std::optional<int64_t> databaseID,
                                                         const std::string& imageURLString) {
    auto a = std::make_shared<Avatar>();
    a->databaseID = databaseID;
    a->remoteImageURLString = imageURLString;
    return a;
}

std::string Avatar::remoteImageURL() const {
    if (remoteImageURLString.empty()) return std::string();
    return imageHostURL(remoteImageURLString);
}

void Avatar::placeOnImageView(const std::shared_ptr<ImageView>& view) const {
    if (!view) return;
    // A remote path takes precedence even when a local image exists; with a path but no database
    // id, placeSizedImageOnImageView returns early and the view is left unchanged.
    if (!remoteImageURLString.empty())
        placeSizedImageOnImageView(view);
    else if (localImage)
        view->setImage(localImage);
}

void Avatar::placeSizedImageOnImageView(const std::shared_ptr<ImageView>& view) const {
    if (!view || !databaseID) return;
    // Uses the larger side, so a 30-by-60 view asks for "large".
    const char* size = sizeClass(std::max(view->width(), view->height()));
    const std::string user = UserDefaults::standard().stringForKey("USER_NAME");
    const auto pass = storedPassword();
    // Without the account's credentials the server would only refuse.
    if (user.empty() || !pass || pass->empty()) return;
    // The path's last component, as a file name: trailing slashes do not count.
    std::string ignore = remoteImageURLString;
    while (ignore.size() > 1 && ignore.back() == '/') ignore.pop_back();
    // "/avatars/12/pic.png/" trims to "/avatars/12/pic.png" and sends "pic.png". A path with no
    // slash is sent unchanged, and "/" alone stays "/".
    size_t slash = ignore.find_last_of('/');
    if (slash != std::string::npos && ignore.size() > 1) ignore = ignore.substr(slash + 1);
    AppValue params = AppValue::object();
    params.set("id", *databaseID);
    params.set("size", size);
    params.set("ignore", ignore);
    auto client = ServerQuery::httpClient();
    HTTPRequest request = client->requestWithMethod("GET", "address_book_entries/avatar", &params);
    request.setBasicAuthorization(user, *pass);
    // Loaded with no placeholder, so the view keeps what it showed until the response arrives.
    ImageLoading::setImageWithRequest(view, request, nullptr);
}
