#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/AppValue.h"

struct sqlite3;
struct sqlite3_stmt;
class ObjectContext;
class ManagedObject;

// The application's object store: entities of a model kept in SQLite, one
// table per concrete entity, a foreign key per to-one relationship and a
// join table per many-to-many relationship. One context on the main thread
// holds every object it has handed out (an identity map), tracks inserted,
// deleted and changed objects, and writes them with save as one
// transaction. Statements carry only column names from the model and bound
// values, never text from outside.

enum class AttributeType { INTEGER, DOUBLE, BOOLEAN, STRING, DATE };

struct AttributeDescription {
    std::string name;
    AttributeType type;
};

enum class DeleteRule { NULLIFY, CASCADE };

struct RelationshipDescription {
    std::string name;
    std::string destination;
    bool toMany = false;
    std::string inverse;
    // The side that stores the link: every to-one (a column), and one side
    // of a many-to-many (a join table). The other side is read through it.
    bool owner = false;
    DeleteRule deleteRule = DeleteRule::NULLIFY;
};

struct EntityDescription {
    std::string name;
    std::vector<AttributeDescription> attributes;
    std::vector<RelationshipDescription> relationships;
    std::function<std::shared_ptr<ManagedObject>()> factory;

    int attributeIndex(std::string_view key) const;
    int relationshipIndex(std::string_view key) const;
};

struct ObjectModel {
    std::string name;
    std::vector<EntityDescription> entities;
    // Schema steps after the first (which creates the model's tables):
    // step i brings a store from version i + 1 to i + 2.
    std::vector<std::string> migrations;

    const EntityDescription* entity(std::string_view name) const;
    int version() const { return 1 + static_cast<int>(migrations.size()); }
};

struct ObjectID {
    const EntityDescription* entity = nullptr;
    int64_t key = 0;
    explicit operator bool() const { return entity != nullptr && key != 0; }
    bool operator==(const ObjectID&) const = default;
};

using ObjectRef = std::shared_ptr<ManagedObject>;

// A typed condition on attributes, compiled to SQL with bound values and
// evaluated in memory on unsaved objects the same way.
class Predicate {
public:
    // "key == value"; a null value matches objects without one.
    static Predicate equals(std::string key, AppValue value);
    Predicate operator&&(const Predicate& other) const;

private:
    friend class ObjectContext;
    struct Term {
        std::string key;
        AppValue value;
    };
    std::vector<Term> m_terms;
};

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    virtual ~ManagedObject() = default;

    const EntityDescription& entity() const { return *m_entity; }
    ObjectID objectID() const { return {m_entity, m_key}; }
    ObjectContext* context() const { return m_context; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool isUpdated() const { return m_updated; }

    // Attribute value; null when it has none or the key is unknown.
    const AppValue& valueForKey(std::string_view key) const;
    // Stores the value converted to the attribute's type; a value of
    // another kind (or a JSON null) stores no value.
    void setValueForKey(std::string_view key, const AppValue& value);

    ObjectRef toOne(std::string_view relationship) const;
    void setToOne(std::string_view relationship, const ObjectRef& target);
    // Members in the order they were added.
    std::vector<ObjectRef> toMany(std::string_view relationship) const;
    void setToMany(std::string_view relationship, const std::vector<ObjectRef>& targets);

    template <class T> std::shared_ptr<T> toOneAs(std::string_view r) const {
        return std::dynamic_pointer_cast<T>(toOne(r));
    }
    template <class T> std::vector<std::shared_ptr<T>> toManyAs(std::string_view r) const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : toMany(r))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }

protected:
    ManagedObject() = default;

private:
    friend class ObjectContext;
    void markUpdated();

    ObjectContext* m_context = nullptr;
    const EntityDescription* m_entity = nullptr;
    int64_t m_key = 0;
    bool m_inserted = false;
    bool m_deleted = false;
    bool m_updated = false;
    bool m_stored = false;
    std::vector<AppValue> m_values;
    std::vector<int64_t> m_toOne;
    // Owned many-to-many links, read from the join table on first use.
    std::vector<std::optional<std::vector<int64_t>>> m_links;
    std::vector<bool> m_linksChanged;
};

// The one context over an open store.
class ObjectContext {
public:
    ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    const ObjectModel& model() const { return *m_model; }

    // A new object of the entity, registered as inserted; null for an
    // unknown entity.
    ObjectRef insertObject(std::string_view entityName);
    // The entity's objects matching the predicate (all without one),
    // unsaved changes included, deleted objects left out, in store order.
    std::vector<ObjectRef> fetch(std::string_view entityName,
                                 const std::optional<Predicate>& predicate = std::nullopt);
    // The object for an identifier, from memory or the store; null when it
    // is gone.
    ObjectRef objectWithID(const ObjectID& id);
    // Marks the object deleted (an unsaved one is simply dropped) and
    // applies the delete rules of its relationships.
    void deleteObject(const ObjectRef& object);

    bool hasChanges() const;
    std::vector<ObjectRef> insertedObjects() const;
    std::vector<ObjectRef> deletedObjects() const;
    std::vector<ObjectRef> updatedObjects() const;

    // Writes every change in one transaction; on failure nothing is
    // written, the changes stay pending, and the reason is logged.
    bool save(std::string* error = nullptr);
    // Forgets every object of the context (they keep their values but no
    // longer belong to it).
    void reset();

private:
    friend class ObjectStore;
    friend class ManagedObject;
    ObjectContext(sqlite3* db, const ObjectModel* model);

    struct EntityState {
        std::unordered_map<int64_t, ObjectRef> registered;
        int64_t nextKey = 1;
    };
    EntityState& state(const EntityDescription* entity);
    ObjectRef materialize(const EntityDescription* entity, sqlite3_stmt* statement);
    ObjectRef lookup(const EntityDescription* entity, int64_t key);
    const std::vector<int64_t>& links(ManagedObject& object, int relationship);
    std::vector<ObjectRef> inverseMembers(const ManagedObject& object,
                                          const RelationshipDescription& relationship);
    bool matches(const ManagedObject& object, const Predicate& predicate) const;
    void detachFrom(const ManagedObject& deleted);
    void readNextKeys();

    sqlite3_stmt* prepare(const std::string& sql);

    sqlite3* m_db;
    const ObjectModel* m_model;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
    std::unordered_map<const EntityDescription*, EntityState> m_states;
    std::vector<ObjectRef> m_inserted;  // in insertion order
    std::vector<ObjectRef> m_deleted;
    std::vector<ObjectRef> m_updated;
};

class ObjectStore {
public:
    // The model must outlive the store and every object taken from it.
    // Opens (creating when missing, mode 0600) the store at path, or an
    // in-memory one for ":memory:", and brings its schema to the model's
    // version. Null, with the reason in error, when it cannot, also when
    // the file comes from a newer model.
    static std::unique_ptr<ObjectStore> open(const ObjectModel& model, const std::string& path,
                                             std::string* error = nullptr);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    ObjectContext& context() { return *m_context; }
    const std::string& path() const { return m_path; }
    // The schema version recorded in the file.
    int schemaVersion() const;
    // Removes every object from the store and the context.
    bool wipe();

private:
    ObjectStore(sqlite3* db, const ObjectModel& model, std::string path);
    bool migrate(std::string* error);

    sqlite3* m_db;
    const ObjectModel* m_model;
    std::string m_path;
    std::unique_ptr<ObjectContext> m_context;
};

// Name of a many-to-many relationship's join table.
std::string joinTableName(const EntityDescription& owner, const RelationshipDescription& r);
