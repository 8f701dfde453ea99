#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LocalStore.h"
#include "app/platform/AppValue.h"
#include "app/platform/DateFormatter.h"

class ServerQuery;

// The texts a failed pull reports when the server gave none.
inline constexpr const char* kSyncErrorText = "An Error occured.";

// The account's video phones: pulled from "video_phones/index" and merged
// into the local store by server id. Made with std::make_shared: a running
// pull holds the module weakly and does nothing once it is gone. Main
// thread only. A merge does not save the store.
class VideoPhoneModule : public std::enable_shared_from_this<VideoPhoneModule> {
public:
    // Loads every stored phone, sorted by number; no callback runs.
    explicit VideoPhoneModule(std::shared_ptr<LocalStore> store = nullptr);

    std::shared_ptr<LocalStore> localStore;
    // Sorted by phoneNumber.
    std::vector<std::shared_ptr<DBVideoPhone>> videoPhones;
    // "first_logged_in" texts, in UTC.
    DateFormatter formatter{"yyyy-MM-dd'T'HH:mm:ss'Z'", DateFormatter::Zone::UTC};
    std::function<void()> arrayUpdatedAction;
    std::function<void(const std::vector<std::string>& messages)> updateFailureAction;

    void pullVideoPhones();
    // A pull's successful answer: a list is merged; anything else is
    // reported as a failure and changes nothing (it is no "empty list").
    void receiveVideoPhones(const std::optional<AppValue>& response);
    // Updates or inserts each listed phone, deletes the others, sorts, and
    // calls arrayUpdatedAction.
    void syncVideoPhonesWithServerArray(const AppValue& serverArray);
    std::vector<std::shared_ptr<DBVideoPhone>> managableVideoPhones() const;

private:
    void reportFailure(const ServerQuery* query);
};

// The account's registered locations, pulled from "locations/index" and
// merged the same way. The owner sets the store and both callbacks first.
class LocationModule : public std::enable_shared_from_this<LocationModule> {
public:
    std::shared_ptr<LocalStore> localStore;
    // Sorted by zip.
    std::vector<std::shared_ptr<DBLocation>> locations;
    std::function<void()> arrayUpdatedAction;
    std::function<void(const std::vector<std::string>& messages)> updateFailureAction;

    void pullLocations();
    // A pull's successful answer: its "locations" list is merged; an answer
    // without one is reported as a failure and changes nothing.
    void receiveLocations(const std::optional<AppValue>& response);
    void syncLocationsWithServerArray(const AppValue& serverArray);
    // Every stored location, sorted; then arrayUpdatedAction.
    void reset();

private:
    void reportFailure(const ServerQuery* query);
};
