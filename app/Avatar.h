#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/Image.h"
#include "app/platform/ImageLoading.h"

// A contact's picture: a server avatar (the address-book entry's id and
// its avatar path on the image host) or a device contact's own image.
class Avatar {
public:
    // The "size" word for the larger side of an image view, in points.
    static const char* sizeClass(double largerSide);

    static std::shared_ptr<Avatar> initWithLocalImage(std::shared_ptr<const Image> image);
    static std::shared_ptr<Avatar> initWithRemoteDatabaseID(std::optional<int64_t> databaseID,
                                                            const std::string& imageURLString);

    std::optional<int64_t> databaseID;
    std::string remoteImageURLString;
    std::shared_ptr<const Image> localImage;

    // The image host followed by the path; empty for no path.
    std::string remoteImageURL() const;
    // The server avatar when there is a path, else the local image, else
    // nothing.
    void placeOnImageView(const std::shared_ptr<ImageView>& view) const;
    // Requests the server avatar in the view's size class.
    void placeSizedImageOnImageView(const std::shared_ptr<ImageView>& view) const;
};
