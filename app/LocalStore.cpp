/*
 * Builds the object model for the store in code and wraps an ObjectStore opened from it with
 * helpers that all work through the store's one context. The model is built on the first call of
 * model() and shared by every store opened afterwards. open checks the model and file names and
 * joins the name to the root folder, and openAtPath does the opening. findEntity and getEntity
 * together give find-or-create with deduplication: extra matches are deleted as a side effect of a
 * lookup. Nothing here saves, so those deletions and inserts stay pending until save().
 */
#include "app/LocalStore.h"

#include "base/logging/UniLogger.h"
#include "base/platform/OsInfo.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("LocalStore"); }

// Each call of the returned lambda makes a fresh default-constructed T, so the model holds only a
// way to make an entity's objects, never an instance.
template <class T> std::function<std::shared_ptr<ManagedObject>()> make() {
    return [] { return std::make_shared<T>(); };
}

// Each relationship names its inverse, and the target entity must list a relationship of that name
// pointing back (DBVideoPhone.location with DBLocation.videoPhones, and so on); keep both sides in
// step when editing one.
ObjectModel buildModel() {
    using A = AttributeType;
    ObjectModel m;
    m.name = LocalStore::kModelName;
    m.entities.push_back({"DBVideoPhone",
                          {{"databaseID", A::INTEGER},
                           {"announcementTypeID", A::INTEGER},
                           {"answeringMachineGreeting", A::STRING},
                           {"companyName", A::STRING},
                           {"firstLoggedIn", A::DATE},
                           {"friendlyName", A::STRING},
                           {"languagePreferenceID", A::INTEGER},
                           {"pxsAddressVerified", A::INTEGER},
                           {"phoneNumber", A::STRING},
                           {"smsNumber", A::STRING},
                           {"userCanManage", A::BOOLEAN},
                           {"vcoCallbackNumber", A::STRING},
                           {"vcoPreferenceID", A::INTEGER},
                           {"vcoTypeID", A::INTEGER},
                           {"videoMailPin", A::STRING},
                           {"videoPhoneType", A::STRING},
                           {"qelconnectIPAddress", A::STRING}},
                          {{"location", "DBLocation", false, "videoPhones", true},
                           // The contacts belong to their phone: a merge makes new ones each time.
                           {"myMailContacts", "DBMailContact", true, "videoPhones", true, DeleteRule::CASCADE},
                           {"qelAlertContacts", "DBQelAlertContact", true, "videoPhones", true,
                            DeleteRule::CASCADE}},
                          make<DBVideoPhone>()});
    m.entities.push_back({"DBLocation",
                          {{"databaseID", A::INTEGER},
                           {"label", A::STRING},
                           {"street", A::STRING},
                           {"streetTwo", A::STRING},
                           {"city", A::STRING},
                           {"state", A::STRING},
                           {"zip", A::STRING}},
                          {{"videoPhones", "DBVideoPhone", true, "location", false}},
                          make<DBLocation>()});
    // The common parent of the two contact kinds; each kind has its table.
    m.entities.push_back({"DBEmailAddress", {{"address", A::STRING}}, {}, nullptr});
    m.entities.push_back({"DBMailContact",
                          {{"address", A::STRING}},
                          {{"videoPhones", "DBVideoPhone", true, "myMailContacts", false}},
                          make<DBMailContact>()});
    m.entities.push_back({"DBQelAlertContact",
                          {{"address", A::STRING}},
                          {{"videoPhones", "DBVideoPhone", true, "qelAlertContacts", false}},
                          make<DBQelAlertContact>()});
    // This entity and DBCallHistoryEntry have empty relationship lists, so they link to no other
    // entity in this model.
    m.entities.push_back({"DBAddressBookEntry",
                          {{"databaseID", A::INTEGER},
                           {"address", A::STRING},
                           {"addressTypeID", A::INTEGER},
                           {"avatarURLString", A::STRING},
                           {"dialString", A::STRING},
                           {"favorite", A::BOOLEAN},
                           {"nimbrelID", A::INTEGER},
                           {"hasAvatar", A::INTEGER},
                           {"label", A::STRING},
                           {"tevAlternateLabel", A::STRING},
                           {"tevDemoURLString", A::STRING},
                           {"tevIconID", A::INTEGER},
                           {"readOnly", A::BOOLEAN},
                           {"displayOrder", A::INTEGER}},
                          {},
                          make<DBAddressBookEntry>()});
    // The call dates are STRING attributes, not DATE like firstLoggedIn, so sorting or comparing
    // them goes by text.
    m.entities.push_back({"DBCallHistoryEntry",
                          {{"calledNumber", A::STRING},
                           {"callType", A::STRING},
                           {"startDate", A::STRING},
                           {"endDate", A::STRING},
                           {"remoteParty", A::STRING}},
                          {},
                          make<DBCallHistoryEntry>()});
    return m;
}

}  // namespace

const ObjectModel& LocalStore::model() {
    // A function-local static, built once and shared, with its initialisation made thread-safe by
    // the language.
    static const ObjectModel m = buildModel();
    return m;
}

std::shared_ptr<LocalStore> LocalStore::open(const std::string& modelName, const std::string& fileName) {
    // Only the model built in this file can be opened; any other name is logged and gives null
    // before any file is touched.
    if (modelName != kModelName) {
        logger()->error("no model %s", modelName.c_str());
        return nullptr;
    }
    // The file name is ours, never from outside; it must stay in the root.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        logger()->error("bad store file name %s", fileName.c_str());
        return nullptr;
    }
    // For example, kStoreFileName joins to rootFolder()/QelCore.binary.
    return openAtPath(OsInfo::rootFolder() + "/" + fileName);
}

std::shared_ptr<LocalStore> LocalStore::openAtPath(const std::string& path) {
    auto store = ObjectStore::open(model(), path);
    // A failed open gives null here too, and a LocalStore is only ever built around a store that
    // opened, so the methods below can dereference m_store.
    if (!store) return nullptr;
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<LocalStore>(new LocalStore(std::move(store)));
}

bool LocalStore::save() { return m_store->context().save(); }

bool LocalStore::wipe() { return m_store->wipe(); }

std::vector<ObjectRef> LocalStore::fetch(std::string_view entity, const std::optional<Predicate>& predicate) {
    return m_store->context().fetch(entity, predicate);
}

ObjectRef LocalStore::insertEntity(std::string_view entity) { return m_store->context().insertObject(entity); }

ObjectRef LocalStore::findEntity(std::string_view entity, const AppValue& value, std::string_view attribute) {
    // All matches of attribute == value are fetched, the first in fetch order is kept and each
    // later one is deleted. For example, three objects with databaseID 7 give back the first, and
    // the other two are marked deleted until the next save writes that out.
    auto found = fetch(entity, Predicate::equals(std::string(attribute), value));
    if (found.empty()) return nullptr;
    for (size_t i = 1; i < found.size(); ++i) deleteEntity(found[i]);
    return found.front();
}

ObjectRef LocalStore::findEntityWithID(const ObjectID& id) { return m_store->context().objectWithID(id); }

ObjectRef LocalStore::getEntity(std::string_view entity, const AppValue& value, std::string_view attribute) {
    // An existing match wins. Otherwise only the key attribute is set on the new object, and the
    // caller fills the rest; a null from insertEntity is returned as is.
    if (auto o = findEntity(entity, value, attribute)) return o;
    auto o = insertEntity(entity);
    if (o) o->setValueForKey(attribute, value);
    return o;
}

void LocalStore::deleteEntity(const ObjectRef& object) { m_store->context().deleteObject(object); }

void LocalStore::deleteEntities(std::string_view entity, const std::optional<Predicate>& predicate) {
    // The loop walks the vector that fetch returned by value, so the deletions do not change the
    // list being walked.
    for (auto& o : fetch(entity, predicate)) deleteEntity(o);
}
