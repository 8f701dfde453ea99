/*
 * Pulls the account's video phones and locations from the server and merges them into the local
 * store by server id. A pull goes out through sendPull with stored credentials; a success reaches
 * receiveVideoPhones or receiveLocations, which check the answer's shape before syncing, and a
 * failure reaches reportFailure, which turns the response's "context" into message texts for
 * updateFailureAction. A sync updates or inserts each listed object, deletes the stored objects
 * that were not listed, sorts, and then calls arrayUpdatedAction. Both modules share the helpers
 * in the anonymous namespace.
 */
#include "app/VideoPhoneModule.h"

#include <algorithm>

#include "app/ServerQuery.h"
#include "base/logging/UniLogger.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("VideoPhoneModule"); }

// Gives the answer's "context" value, or null when there is no query or no response; the shape
// checks pass a null query, so they always end in kSyncErrorText.
const AppValue* errorContext(const ServerQuery* query) {
    if (!query || !query->response()) return nullptr;
    return nilIfNull(query->response()->find("context"));
}

// Strings are used as they are; any other value is first tried as JSON text, so the integer,
// number and bool forms are used only when that fails, and a value none of them handles gives
// kSyncErrorText.
std::string textOf(const AppValue& v) {
    if (v.isString()) return v.asString();
    if (auto json = JSONString(v)) return *json;
    if (v.isInteger()) return std::to_string(v.asInteger());
    if (v.isNumber()) return std::to_string(v.asDouble());
    if (v.isBool()) return v.asBool() ? "true" : "false";
    return kSyncErrorText;
}

// One message per array item, in order; an empty array gives no messages at all, so
// updateFailureAction then gets an empty list.
std::vector<std::string> listOf(const AppValue& context) {
    std::vector<std::string> out;
    for (auto& item : context.asArray()) out.push_back(textOf(item));
    return out;
}

// New contact objects for the listed addresses; the replaced ones go.
template <class T>
void replaceContacts(LocalStore& store, DBVideoPhone& phone, const char* relationship, const AppValue& addresses) {
    // Every contact already on the relationship is deleted first, so the phone ends with exactly
    // the objects made from this answer; non-string addresses are skipped, and an empty list
    // leaves the relationship empty.
    for (auto& old : phone.toMany(relationship)) store.deleteEntity(old);
    std::vector<ObjectRef> contacts;
    for (auto& a : addresses.asArray()) {
        if (!a.isString()) continue;
        auto c = store.insertEntityForClass<T>();
        c->setAddress(a.asString());
        contacts.push_back(c);
    }
    phone.setToMany(relationship, contacts);
}

// Sends a pull whose outcome reaches the module only while it lives.
template <class M>
void sendPull(const char* command, const std::shared_ptr<M>& module,
              void (M::*received)(const std::optional<AppValue>&), void (M::*failed)(const ServerQuery*)) {
    // Both callbacks hold the module weakly, so an answer that arrives after the module is
    // destroyed does nothing; the same failure callback is passed for both failure arguments.
    std::weak_ptr<M> weak = module;
    auto failure = [weak, failed](ServerQuery* q) {
        if (auto self = weak.lock()) (self.get()->*failed)(q);
    };
    sendStoredCredentialQuery(
        command, AppValue(), false,
        [weak, received](ServerQuery* q) {
            if (auto self = weak.lock()) (self.get()->*received)(q->response());
        },
        failure, failure);
}

// stable_sort keeps the earlier order among equal keys; for example, two phones with the same
// number stay in the order they were fetched or listed.
template <class T, class Key> void sortBy(std::vector<std::shared_ptr<T>>& list, Key key) {
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(*a) < key(*b); });
}

}  // namespace

// ---- VideoPhoneModule ----

VideoPhoneModule::VideoPhoneModule(std::shared_ptr<LocalStore> store) : localStore(std::move(store)) {
    // Without a store the list stays empty and every later sync returns at once.
    if (!localStore) return;
    videoPhones = localStore->fetchEntities<DBVideoPhone>();
    sortBy(videoPhones, [](const DBVideoPhone& p) { return p.phoneNumber(); });
}

// An array context gives one message per item and a string context one message; any other context,
// such as a number or an object, or none at all, gives kSyncErrorText alone.
void VideoPhoneModule::reportFailure(const ServerQuery* query) {
    const AppValue* context = errorContext(query);
    std::vector<std::string> messages;
    if (context && context->isArray()) messages = listOf(*context);
    else if (context && context->isString()) messages = {context->asString()};
    else messages = {kSyncErrorText};
    if (updateFailureAction) updateFailureAction(messages);
}

void VideoPhoneModule::pullVideoPhones() {
    // shared_from_this needs the module to be owned by a shared_ptr already; on a module that is
    // not, it throws std::bad_weak_ptr.
    sendPull("video_phones/index", shared_from_this(), &VideoPhoneModule::receiveVideoPhones,
             &VideoPhoneModule::reportFailure);
}

void VideoPhoneModule::receiveVideoPhones(const std::optional<AppValue>& response) {
    // Anything but a list would read as "no phones" and delete them all.
    if (!response || !response->isArray()) {
        logger()->error("video_phones/index answered without a list");
        // A null query means reportFailure finds no context and reports kSyncErrorText.
        reportFailure(nullptr);
        return;
    }
    syncVideoPhonesWithServerArray(*response);
}

void VideoPhoneModule::syncVideoPhonesWithServerArray(const AppValue& serverArray) {
    // Without a store nothing is merged and arrayUpdatedAction is not called.
    if (!localStore) return;
    LocalStore& store = *localStore;
    std::vector<std::shared_ptr<DBVideoPhone>> kept;
    for (const AppValue& item : serverArray.asArray()) {
        const AppValue& id = item["id"];
        if (!item.isObject() || !id.isNumber()) {
            logger()->warn("video phone without an id left out");
            continue;
        }
        // Stays null when "location_id" is absent or not a number, so setLocation then clears any
        // earlier link.
        std::shared_ptr<DBLocation> location;
        if (const AppValue& lid = item["location_id"]; lid.isNumber())
            location = store.getEntityOfClass<DBLocation>(lid, "databaseID");
        // Looked up by server id in "databaseID"; per the module's contract, the phone is updated
        // if stored and inserted otherwise.
        auto phone = store.getEntityOfClass<DBVideoPhone>(id, "databaseID");
        phone->setValueForKey("announcementTypeID", item["announcement_type_id"]);
        phone->setValueForKey("answeringMachineGreeting", item["answering_machine_greeting"]);
        phone->setValueForKey("companyName", item["company_name"]);
        const AppValue& first = item["first_logged_in"];
        // A missing, non-string or unparsable "first_logged_in" stores an empty value, clearing
        // the field rather than keeping the old date.
        std::optional<double> date = first.isString() ? formatter.dateFromString(first.asString()) : std::nullopt;
        phone->setValueForKey("firstLoggedIn", date ? AppValue(*date) : AppValue());
        phone->setValueForKey("friendlyName", item["friendly_name"]);
        phone->setValueForKey("languagePreferenceID", item["language_preference_id"]);
        phone->setLocation(location);
        phone->setValueForKey("pxsAddressVerified", item["pxs_address_verified"]);
        replaceContacts<DBMailContact>(store, *phone, "myMailContacts", item["my_mail_contacts"]);
        phone->setValueForKey("phoneNumber", item["phone_number"]);
        phone->setValueForKey("smsNumber", item["sms_number"]);
        phone->setValueForKey("userCanManage", item["user_can_manage"]);
        phone->setValueForKey("vcoCallbackNumber", item["vco_callback_number"]);
        phone->setValueForKey("vcoPreferenceID", item["vco_preference_id"]);
        phone->setValueForKey("vcoTypeID", item["vco_type_id"]);
        phone->setValueForKey("videoMailPin", item["video_mail_pin"]);
        phone->setValueForKey("videoPhoneType", item["videophone_type"]);
        replaceContacts<DBQelAlertContact>(store, *phone, "qelAlertContacts", item["qelalert_contacts"]);
        phone->setValueForKey("qelconnectIPAddress", item["qelconnect_ip_address"]);
        // A duplicated id yields the same object again: it is updated a second time, so the later
        // item's values win, and it is listed once.
        if (std::find(kept.begin(), kept.end(), phone) == kept.end()) kept.push_back(phone);
    }
    // Every stored phone the answer did not list is deleted, so an empty server list deletes them
    // all.
    for (auto& p : store.fetchEntities<DBVideoPhone>())
        if (std::find(kept.begin(), kept.end(), p) == kept.end()) store.deleteEntity(p);
    sortBy(kept, [](const DBVideoPhone& p) { return p.phoneNumber(); });
    // The list is replaced before the callback runs, so arrayUpdatedAction sees the merged, sorted
    // phones.
    videoPhones = std::move(kept);
    if (arrayUpdatedAction) arrayUpdatedAction();
}

std::vector<std::shared_ptr<DBVideoPhone>> VideoPhoneModule::managableVideoPhones() const {
    std::vector<std::shared_ptr<DBVideoPhone>> out;
    // Keeps the order of videoPhones, so the result is sorted by number as well.
    for (auto& p : videoPhones)
        if (p->userCanManage()) out.push_back(p);
    return out;
}

// ---- LocationModule ----

void LocationModule::reportFailure(const ServerQuery* query) {
    // Unlike the video-phone version, any non-array context becomes one message through textOf, so
    // a number or object context is shown as text instead of being replaced by kSyncErrorText.
    const AppValue* context = errorContext(query);
    std::vector<std::string> messages;
    if (context && context->isArray()) messages = listOf(*context);
    else if (context) messages = {textOf(*context)};
    else messages = {kSyncErrorText};
    if (updateFailureAction) updateFailureAction(messages);
}

void LocationModule::pullLocations() {
    sendPull("locations/index", shared_from_this(), &LocationModule::receiveLocations,
             &LocationModule::reportFailure);
}

void LocationModule::receiveLocations(const std::optional<AppValue>& response) {
    // The locations sit under "locations" in the answer rather than being the answer itself; no
    // response or no such key is a failure.
    const AppValue* list = response ? response->find("locations") : nullptr;
    if (!list || !list->isArray()) {
        logger()->error("locations/index answered without a list");
        reportFailure(nullptr);
        return;
    }
    syncLocationsWithServerArray(*list);
}

void LocationModule::syncLocationsWithServerArray(const AppValue& serverArray) {
    if (!localStore) return;
    LocalStore& store = *localStore;
    std::vector<std::shared_ptr<DBLocation>> kept;
    for (const AppValue& item : serverArray.asArray()) {
        const AppValue& id = item["id"];
        if (!item.isObject() || !id.isNumber()) {
            logger()->warn("location without an id left out");
            continue;
        }
        auto loc = store.getEntityOfClass<DBLocation>(id, "databaseID");
        loc->setValueForKey("label", item["label"]);
        loc->setValueForKey("street", item["street"]);
        loc->setValueForKey("streetTwo", item["street_two"]);
        loc->setValueForKey("city", item["city"]);
        loc->setValueForKey("state", item["state"]);
        loc->setValueForKey("zip", item["zip"]);
        // A duplicated id is updated twice, the later item winning, and listed once.
        if (std::find(kept.begin(), kept.end(), loc) == kept.end()) kept.push_back(loc);
    }
    // Unlisted locations are deleted from the store, so an empty list removes every stored
    // location.
    for (auto& l : store.fetchEntities<DBLocation>())
        if (std::find(kept.begin(), kept.end(), l) == kept.end()) store.deleteEntity(l);
    sortBy(kept, [](const DBLocation& l) { return l.zip(); });
    locations = std::move(kept);
    if (arrayUpdatedAction) arrayUpdatedAction();
}

void LocationModule::reset() {
    // Rebuilds the list from the store without asking the server; with no store the list empties,
    // and the callback still runs either way.
    locations = localStore ? localStore->fetchEntities<DBLocation>() : std::vector<std::shared_ptr<DBLocation>>{};
    sortBy(locations, [](const DBLocation& l) { return l.zip(); });
    if (arrayUpdatedAction) arrayUpdatedAction();
}
