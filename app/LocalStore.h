#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/StoreEntities.h"
#include "app/platform/ObjectStore.h"

// The application's local store: the "QelCore" model over one store file
// in the root folder, with one context used from the main thread. None of
// the operations saves; changes reach the file at the next save.
class LocalStore {
public:
    static constexpr const char* kModelName = "QelCore";
    static constexpr const char* kStoreFileName = "QelCore.binary";

    // The entities, attributes and relationships of the "QelCore" model.
    static const ObjectModel& model();

    // Opens the model's store file in the root folder (mode 0600); null,
    // logged, when it cannot be opened.
    static std::shared_ptr<LocalStore> open(const std::string& modelName, const std::string& fileName);
    // The same over an explicit path, ":memory:" for a store in memory.
    static std::shared_ptr<LocalStore> openAtPath(const std::string& path);

    ObjectContext& managedObjectContext() { return m_store->context(); }
    ObjectStore& objectStore() { return *m_store; }

    // Writes the pending changes as one transaction; false (logged) when
    // that fails.
    bool save();
    // Removes every object.
    bool wipe();

    std::vector<ObjectRef> fetch(std::string_view entity, const std::optional<Predicate>& predicate = std::nullopt);

    ObjectRef insertEntity(std::string_view entity);
    // The first object whose attribute equals the value; further matches
    // are deleted.
    ObjectRef findEntity(std::string_view entity, const AppValue& value, std::string_view attribute);
    ObjectRef findEntityWithID(const ObjectID& id);
    // findEntity, else a new object with the attribute set to the value.
    ObjectRef getEntity(std::string_view entity, const AppValue& value, std::string_view attribute);
    void deleteEntity(const ObjectRef& object);
    void deleteEntities(std::string_view entity, const std::optional<Predicate>& predicate = std::nullopt);

    template <class T> std::shared_ptr<T> insertEntityForClass() {
        return std::static_pointer_cast<T>(insertEntity(T::kEntity));
    }
    template <class T> std::vector<std::shared_ptr<T>> fetchEntities() { return cast<T>(fetch(T::kEntity)); }
    template <class T> std::vector<std::shared_ptr<T>> fetchEntities(const Predicate& predicate) {
        return cast<T>(fetch(T::kEntity, predicate));
    }
    template <class T>
    std::shared_ptr<T> findEntityOfClass(const AppValue& value, std::string_view attribute) {
        return std::static_pointer_cast<T>(findEntity(T::kEntity, value, attribute));
    }
    template <class T>
    std::shared_ptr<T> getEntityOfClass(const AppValue& value, std::string_view attribute) {
        return std::static_pointer_cast<T>(getEntity(T::kEntity, value, attribute));
    }
    template <class T> void deleteEntitiesOfClass() { deleteEntities(T::kEntity); }
    template <class T> void deleteEntitiesOfClass(const Predicate& predicate) {
        deleteEntities(T::kEntity, predicate);
    }

private:
    explicit LocalStore(std::unique_ptr<ObjectStore> store) : m_store(std::move(store)) {}
    template <class T> static std::vector<std::shared_ptr<T>> cast(const std::vector<ObjectRef>& in) {
        std::vector<std::shared_ptr<T>> out;
        out.reserve(in.size());
        for (auto& o : in) out.push_back(std::static_pointer_cast<T>(o));
        return out;
    }

    std::unique_ptr<ObjectStore> m_store;
};
