/*
 * Loads pictures over HTTP into image views, keeping at most one operation per view in a map keyed
 * by the view's address. A new load cancels the view's old one, shows the placeholder, records its
 * operation and starts it. Each completion erases the map entry only if it still holds that same
 * operation, so an older answer cannot remove a newer load's entry.
 */
#include "app/platform/ImageLoading.h"

#include <map>

namespace {

// The running load of each view (main thread only).
std::map<const ImageView*, std::shared_ptr<HTTPRequestOperation>>& loads() {
    static std::map<const ImageView*, std::shared_ptr<HTTPRequestOperation>> m;
    return m;
}

std::shared_ptr<HTTPClient> clientFor(const std::string& url) {
    // One client per scheme and host: the part before the path.
    size_t scheme = url.find("://");
    size_t slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    return HTTPClient::sharedClient(slash == std::string::npos ? url : url.substr(0, slash + 1));
}

}  // namespace

void ImageLoading::setImageWithURL(const std::shared_ptr<ImageView>& view, const std::string& url,
                                   std::shared_ptr<const Image> placeholder) {
    HTTPRequest request;
    request.url = url;
    setImageWithRequest(view, request, std::move(placeholder));
}

void ImageLoading::setImageWithRequest(const std::shared_ptr<ImageView>& view, const HTTPRequest& request,
                                       std::shared_ptr<const Image> placeholder) {
    if (!view) return;
    cancelImageLoad(*view);
    if (placeholder) view->setImage(placeholder);
    // The raw address is the key so the map never keeps a view alive; the view itself is reached
    // only through the weak pointer.
    const ImageView* key = view.get();
    std::weak_ptr<ImageView> weak = view;
    auto client = clientFor(request.url);
    std::string source = request.url;
    auto op = client->operation(
        request,
        [weak, key, source](HTTPRequestOperation& op) {
            auto it = loads().find(key);
            if (it != loads().end() && it->second.get() == &op) loads().erase(it);
            auto v = weak.lock();
            if (!v) return;
            if (auto img = Image::decode(op.responseData(), source)) v->setImage(img);
        },
        [key](HTTPRequestOperation& op) {
            auto it = loads().find(key);
            if (it != loads().end() && it->second.get() == &op) loads().erase(it);
        });
    loads()[key] = op;
    op->start();
}

void ImageLoading::cancelImageLoad(const ImageView& view) {
    auto it = loads().find(&view);
    if (it == loads().end()) return;
    it->second->cancel();
    loads().erase(it);
}

bool ImageLoading::isLoading(const ImageView& view) { return loads().count(&view) != 0; }
