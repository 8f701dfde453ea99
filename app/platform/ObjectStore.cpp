#include "app/platform/ObjectStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/logging/UniLogger.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("LocalStore"); }

// Identifiers are always double-quoted, so a name that is also an SQL keyword still works as a
// table or column.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// BOOLEAN is stored as 0 or 1 and DATE as a REAL; any enum value not listed gets BLOB.
const char* columnType(AttributeType type) {
    switch (type) {
    case AttributeType::INTEGER:
    case AttributeType::BOOLEAN: return "INTEGER";
    case AttributeType::DOUBLE:
    case AttributeType::DATE: return "REAL";
    case AttributeType::STRING: return "TEXT";
    }
    return "BLOB";
}

// A value as the attribute's type; null when it is of another kind.
AppValue coerce(const AppValue& v, AttributeType type) {
    switch (type) {
    case AttributeType::INTEGER:
        if (v.isInteger()) return v;
        if (v.isNumber() && std::isfinite(v.asDouble())) return AppValue(static_cast<int64_t>(v.asDouble()));
        if (v.isBool()) return AppValue(static_cast<int64_t>(v.asBool()));
        return {};
    case AttributeType::DOUBLE:
    case AttributeType::DATE:
        if (v.isNumber()) return AppValue(v.asDouble());
        if (v.isBool()) return AppValue(v.asBool() ? 1.0 : 0.0);
        return {};
    case AttributeType::BOOLEAN:
        if (v.isBool()) return v;
        if (v.isNumber()) return AppValue(v.asDouble() != 0);
        return {};
    case AttributeType::STRING:
        if (v.isString()) return v;
        // A number sent for a text field keeps its decimal form.
        if (v.isInteger()) return AppValue(std::to_string(v.asInteger()));
        return {};
    }
    return {};
}

// Bool is tested before integer and integer before other numbers, so each value binds as the
// narrowest SQLite type; SQLITE_TRANSIENT makes SQLite copy the text, so the string need not
// outlive the statement. Null and any other kind bind NULL.
void bindValue(sqlite3_stmt* st, int index, const AppValue& v) {
    if (v.isBool()) sqlite3_bind_int64(st, index, v.asBool() ? 1 : 0);
    else if (v.isInteger()) sqlite3_bind_int64(st, index, v.asInteger());
    else if (v.isNumber()) sqlite3_bind_double(st, index, v.asDouble());
    else if (v.isString()) {
        const std::string& s = v.asString();
        sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else sqlite3_bind_null(st, index);
}

// Every stored value passes through coerce again, so a stored 1 in a BOOLEAN column reads as true
// and text in an INTEGER column reads as null. Blobs fall into the default branch and are read as
// text.
AppValue columnValue(sqlite3_stmt* st, int col, AttributeType type) {
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: {
        int64_t n = sqlite3_column_int64(st, col);
        return coerce(AppValue(n), type);
    }
    case SQLITE_FLOAT: return coerce(AppValue(sqlite3_column_double(st, col)), type);
    default: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        int n = sqlite3_column_bytes(st, col);
        return coerce(AppValue(std::string(p ? p : "", static_cast<size_t>(n))), type);
    }
    }
}

// Entities without a factory have no table; schema creation, fetch, insert, lookup, key reading
// and wipe all skip them.
bool hasTable(const EntityDescription& e) { return static_cast<bool>(e.factory); }

// The attributes, then the to-one columns, in model order.
std::string valueColumns(const EntityDescription& e) {
    std::string s;
    for (auto& a : e.attributes) s += (s.empty() ? "" : ", ") + quoted(a.name);
    for (auto& r : e.relationships)
        if (r.owner && !r.toMany) s += (s.empty() ? "" : ", ") + quoted(r.name);
    return s;
}

// "id" always comes first because materialize reads the key from column 0. Example: attributes
// name and age plus an owned to-one owner give "id", "name", "age", "owner".
std::string columnList(const EntityDescription& e) {
    std::string v = valueColumns(e);
    return v.empty() ? "\"id\"" : "\"id\", " + v;
}

// One for "id", one per attribute and one per owned to-one; the example above gives 4, the number
// of placeholders an INSERT needs.
int columnCount(const EntityDescription& e) {
    int n = 1 + static_cast<int>(e.attributes.size());
    for (auto& r : e.relationships)
        if (r.owner && !r.toMany) ++n;
    return n;
}

// sqlite3_exec's own message is preferred, else the connection's last error; the message is freed
// on every failure path.
bool exec(sqlite3* db, const std::string& sql, std::string* error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

// To-one columns reference the destination with ON DELETE SET NULL and join rows cascade on either
// side's deletion; all these checks are DEFERRABLE INITIALLY DEFERRED, so they run at COMMIT and
// save may write rows in any order inside its transaction. The join table's primary key (owner,
// member) allows a member once per owner, which setToMany keeps by removing duplicates.
std::string createSchema(const ObjectModel& model) {
    std::string sql;
    for (auto& e : model.entities) {
        if (!hasTable(e)) continue;
        sql += "CREATE TABLE " + quoted(e.name) + " (\"id\" INTEGER PRIMARY KEY";
        for (auto& a : e.attributes) sql += ", " + quoted(a.name) + " " + columnType(a.type);
        for (auto& r : e.relationships) {
            if (!r.owner || r.toMany) continue;
            sql += ", " + quoted(r.name) + " INTEGER REFERENCES " + quoted(r.destination) +
                   "(\"id\") ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED";
        }
        sql += ");\n";
        for (auto& r : e.relationships) {
            if (!r.owner) continue;
            if (!r.toMany) {
                sql += "CREATE INDEX " + quoted(e.name + "_" + r.name) + " ON " + quoted(e.name) + "(" +
                       quoted(r.name) + ");\n";
                continue;
            }
            const std::string jt = joinTableName(e, r);
            sql += "CREATE TABLE " + quoted(jt) + " (\"owner\" INTEGER NOT NULL REFERENCES " + quoted(e.name) +
                   "(\"id\") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, \"member\" INTEGER NOT NULL "
                   "REFERENCES " + quoted(r.destination) +
                   "(\"id\") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, \"position\" INTEGER NOT NULL, "
                   "PRIMARY KEY (\"owner\", \"member\"));\n";
            // Lets the database find an object's join rows by member, as the cascade on member
            // deletion needs.
            sql += "CREATE INDEX " + quoted(jt + "_member") + " ON " + quoted(jt) + "(\"member\");\n";
        }
    }
    return sql;
}

}  // namespace

// Owner entity name, an underscore and the relationship name; "Team" with "players" gives
// "Team_players".
std::string joinTableName(const EntityDescription& owner, const RelationshipDescription& r) {
    return owner.name + "_" + r.name;
}

// Linear search by name; -1 when the entity has no such attribute.
int EntityDescription::attributeIndex(std::string_view key) const {
    for (size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].name == key) return static_cast<int>(i);
    return -1;
}

int EntityDescription::relationshipIndex(std::string_view key) const {
    for (size_t i = 0; i < relationships.size(); ++i)
        if (relationships[i].name == key) return static_cast<int>(i);
    return -1;
}

const EntityDescription* ObjectModel::entity(std::string_view n) const {
    for (auto& e : entities)
        if (e.name == n) return &e;
    return nullptr;
}

// ---- Predicate ----

Predicate Predicate::equals(std::string key, AppValue value) {
    // A predicate is a list of equality terms; && appends the other's terms, and fetch and matches
    // require every term to hold.
    Predicate p;
    p.m_terms.push_back({std::move(key), std::move(value)});
    return p;
}

Predicate Predicate::operator&&(const Predicate& other) const {
    Predicate p = *this;
    p.m_terms.insert(p.m_terms.end(), other.m_terms.begin(), other.m_terms.end());
    return p;
}

// ---- ManagedObject ----

namespace {
const AppValue kNull;
}

// An unknown key, or an object with no entity, answers a shared null value.
const AppValue& ManagedObject::valueForKey(std::string_view key) const {
    int i = m_entity ? m_entity->attributeIndex(key) : -1;
    return i < 0 ? kNull : m_values[static_cast<size_t>(i)];
}

// The value is coerced before the comparison, so setting 3.0 on an INTEGER attribute that already
// holds 3 changes nothing and marks nothing; a value of another kind stores null.
void ManagedObject::setValueForKey(std::string_view key, const AppValue& value) {
    int i = m_entity ? m_entity->attributeIndex(key) : -1;
    if (i < 0) {
        logger()->error("%s has no attribute %.*s", m_entity ? m_entity->name.c_str() : "?",
                        static_cast<int>(key.size()), key.data());
        return;
    }
    AppValue v = coerce(value, m_entity->attributes[static_cast<size_t>(i)].type);
    if (m_values[static_cast<size_t>(i)] == v) return;
    m_values[static_cast<size_t>(i)] = std::move(v);
    markUpdated();
}

// Inserted objects are written whole by save and deleted ones not at all, so neither joins the
// updated list; the flag keeps each object in it once. shared_from_this requires the object to be
// owned by a shared_ptr, as the factory's objects are.
void ManagedObject::markUpdated() {
    if (!m_context || m_inserted || m_deleted || m_updated) return;
    m_updated = true;
    m_context->m_updated.push_back(shared_from_this());
}

// Only owned to-one relationships hold a key here; a stored 0 means none, and lookup answers null
// for a deleted or missing row.
ObjectRef ManagedObject::toOne(std::string_view relationship) const {
    int i = m_entity->relationshipIndex(relationship);
    if (i < 0 || !m_context) return nullptr;
    auto& r = m_entity->relationships[static_cast<size_t>(i)];
    if (r.toMany || !r.owner) return nullptr;
    return m_context->lookup(m_context->m_model->entity(r.destination), m_toOne[static_cast<size_t>(i)]);
}

// A null target stores 0, which save binds as NULL.
void ManagedObject::setToOne(std::string_view relationship, const ObjectRef& target) {
    int i = m_entity->relationshipIndex(relationship);
    if (i < 0) return;
    auto& r = m_entity->relationships[static_cast<size_t>(i)];
    if (r.toMany || !r.owner) return;
    int64_t key = target ? target->m_key : 0;
    if (m_toOne[static_cast<size_t>(i)] == key) return;
    m_toOne[static_cast<size_t>(i)] = key;
    markUpdated();
}

// The owned side reads its member keys, loading them on first use; the other side is worked out by
// scanning the destination entity. Keys whose objects are deleted or gone are skipped.
std::vector<ObjectRef> ManagedObject::toMany(std::string_view relationship) const {
    std::vector<ObjectRef> out;
    int i = m_entity->relationshipIndex(relationship);
    if (i < 0 || !m_context) return out;
    auto& r = m_entity->relationships[static_cast<size_t>(i)];
    if (!r.toMany) return out;
    if (!r.owner) return m_context->inverseMembers(*this, r);
    const EntityDescription* dest = m_context->m_model->entity(r.destination);
    // links caches the loaded keys in the object itself, hence the const_cast.
    for (int64_t key : m_context->links(const_cast<ManagedObject&>(*this), i))
        if (auto o = m_context->lookup(dest, key)) out.push_back(std::move(o));
    return out;
}

// On the owned side the whole list is replaced in target order with nulls and duplicates dropped:
// targets A, B, A, null store keys A, B at positions 0 and 1. On the other side each current
// member's inverse to-one is cleared and each target's is set.
void ManagedObject::setToMany(std::string_view relationship, const std::vector<ObjectRef>& targets) {
    int i = m_entity->relationshipIndex(relationship);
    if (i < 0 || !m_context) return;
    auto& r = m_entity->relationships[static_cast<size_t>(i)];
    if (!r.toMany) return;
    if (!r.owner) {
        // Set through the members' to-one side.
        for (auto& o : toMany(relationship)) o->setToOne(r.inverse, nullptr);
        for (auto& t : targets) t->setToOne(r.inverse, shared_from_this());
        return;
    }
    std::vector<int64_t> keys;
    for (auto& t : targets)
        if (t && std::find(keys.begin(), keys.end(), t->m_key) == keys.end()) keys.push_back(t->m_key);
    m_links[static_cast<size_t>(i)] = std::move(keys);
    // Marks this list for rewriting, so save deletes and reinserts only changed join rows.
    m_linksChanged[static_cast<size_t>(i)] = true;
    markUpdated();
}

// ---- ObjectContext ----

ObjectContext::ObjectContext(sqlite3* db, const ObjectModel* model) : m_db(db), m_model(model) {
    // Keys are handed out in memory, so the next free key of each table is needed before the first
    // insert.
    readNextKeys();
}

// reset detaches every registered object before the cached statements are finalized, so objects
// held elsewhere no longer point at this context.
ObjectContext::~ObjectContext() {
    reset();
    for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
}

// Statements are cached by their SQL text; a cached one is reset and its bindings cleared, so each
// caller starts fresh. Since the same SQL returns the same statement, a caller must finish
// stepping one before asking for the same SQL again.
sqlite3_stmt* ObjectContext::prepare(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        logger()->error("cannot prepare %s: %s", sql.c_str(), sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return nullptr;
    }
    m_statements.emplace(sql, st);
    return st;
}

// operator[] creates an empty state for an entity on first use.
ObjectContext::EntityState& ObjectContext::state(const EntityDescription* entity) { return m_states[entity]; }

// The next key is MAX("id") + 1; an empty table gives NULL, which column_int64 reads as 0, so the
// first key is 1.
void ObjectContext::readNextKeys() {
    for (auto& e : m_model->entities) {
        if (!hasTable(e)) continue;
        int64_t next = 1;
        if (sqlite3_stmt* st = prepare("SELECT MAX(\"id\") FROM " + quoted(e.name))) {
            if (sqlite3_step(st) == SQLITE_ROW) next = sqlite3_column_int64(st, 0) + 1;
            sqlite3_reset(st);
        }
        state(&e).nextKey = next;
    }
}

// The key is reserved now, so the object has its final id before save and lookup finds it through
// the registry. Its link lists start loaded and empty rather than unloaded, so links never queries
// the database for an unsaved owner.
ObjectRef ObjectContext::insertObject(std::string_view entityName) {
    const EntityDescription* e = m_model->entity(entityName);
    if (!e || !hasTable(*e)) {
        logger()->error("no entity %.*s to insert", static_cast<int>(entityName.size()), entityName.data());
        return nullptr;
    }
    ObjectRef o = e->factory();
    o->m_context = this;
    o->m_entity = e;
    auto& st = state(e);
    o->m_key = st.nextKey++;
    o->m_inserted = true;
    o->m_values.assign(e->attributes.size(), AppValue());
    o->m_toOne.assign(e->relationships.size(), 0);
    o->m_links.assign(e->relationships.size(), std::vector<int64_t>{});
    o->m_linksChanged.assign(e->relationships.size(), false);
    st.registered.emplace(o->m_key, o);
    m_inserted.push_back(o);
    return o;
}

// When the key is already registered, that object is returned and the row is ignored, so unsaved
// changes in memory are never overwritten by stored values. A NULL to-one column reads as 0,
// meaning none; link lists start unloaded.
ObjectRef ObjectContext::materialize(const EntityDescription* e, sqlite3_stmt* st) {
    int64_t key = sqlite3_column_int64(st, 0);
    auto& es = state(e);
    if (auto it = es.registered.find(key); it != es.registered.end()) return it->second;
    ObjectRef o = e->factory();
    o->m_context = this;
    o->m_entity = e;
    o->m_key = key;
    o->m_stored = true;
    o->m_values.reserve(e->attributes.size());
    int col = 1;
    for (auto& a : e->attributes) o->m_values.push_back(columnValue(st, col++, a.type));
    o->m_toOne.assign(e->relationships.size(), 0);
    for (size_t i = 0; i < e->relationships.size(); ++i) {
        auto& r = e->relationships[i];
        if (r.owner && !r.toMany) o->m_toOne[i] = sqlite3_column_int64(st, col++);
    }
    o->m_links.assign(e->relationships.size(), std::nullopt);
    o->m_linksChanged.assign(e->relationships.size(), false);
    es.registered.emplace(key, o);
    return o;
}

// Key 0 stands for no object; a registered but deleted object is hidden; anything else
// unregistered is read with a one-row query.
ObjectRef ObjectContext::lookup(const EntityDescription* e, int64_t key) {
    if (!e || key == 0 || !hasTable(*e)) return nullptr;
    auto& es = state(e);
    if (auto it = es.registered.find(key); it != es.registered.end())
        return it->second->m_deleted ? nullptr : it->second;
    sqlite3_stmt* st = prepare("SELECT " + columnList(*e) + " FROM " + quoted(e->name) + " WHERE \"id\" = ?");
    if (!st) return nullptr;
    sqlite3_bind_int64(st, 1, key);
    ObjectRef o;
    if (sqlite3_step(st) == SQLITE_ROW) o = materialize(e, st);
    sqlite3_reset(st);
    return o;
}

// The entity is found again by name in this context's model, so the ID's description need not be
// the same object as the context's.
ObjectRef ObjectContext::objectWithID(const ObjectID& id) {
    if (!id) return nullptr;
    return lookup(m_model->entity(id.entity->name), id.key);
}

// The first call loads the member keys ordered by position into the object's cache; later calls
// return that cache, unsaved edits included.
const std::vector<int64_t>& ObjectContext::links(ManagedObject& o, int i) {
    auto& slot = o.m_links[static_cast<size_t>(i)];
    if (!slot) {
        slot.emplace();
        auto& r = o.m_entity->relationships[static_cast<size_t>(i)];
        sqlite3_stmt* st = prepare("SELECT \"member\" FROM " + quoted(joinTableName(*o.m_entity, r)) +
                                   " WHERE \"owner\" = ? ORDER BY \"position\"");
        if (st) {
            sqlite3_bind_int64(st, 1, o.m_key);
            while (sqlite3_step(st) == SQLITE_ROW) slot->push_back(sqlite3_column_int64(st, 0));
            sqlite3_reset(st);
        }
    }
    return *slot;
}

// Fetches every destination object, unsaved ones included, and keeps those whose inverse to-one
// holds this key or whose inverse list contains it, so its cost grows with the whole destination
// table.
std::vector<ObjectRef> ObjectContext::inverseMembers(const ManagedObject& o, const RelationshipDescription& r) {
    std::vector<ObjectRef> out;
    const EntityDescription* dest = m_model->entity(r.destination);
    if (!dest) return out;
    int inv = dest->relationshipIndex(r.inverse);
    if (inv < 0) return out;
    bool toOne = !dest->relationships[static_cast<size_t>(inv)].toMany;
    for (auto& m : fetch(dest->name)) {
        if (toOne) {
            if (m->m_toOne[static_cast<size_t>(inv)] == o.m_key) out.push_back(m);
            continue;
        }
        auto& keys = links(*m, inv);
        if (std::find(keys.begin(), keys.end(), o.m_key) != keys.end()) out.push_back(m);
    }
    return out;
}

// The in-memory counterpart of fetch's WHERE clause: the same coercion, a value of another kind
// never matches, and null matches null.
bool ObjectContext::matches(const ManagedObject& o, const Predicate& p) const {
    for (auto& t : p.m_terms) {
        int i = o.m_entity->attributeIndex(t.key);
        if (i < 0) return false;
        AppValue v = coerce(t.value, o.m_entity->attributes[static_cast<size_t>(i)].type);
        if (v.isNull() && !t.value.isNull()) return false;
        if (!(o.m_values[static_cast<size_t>(i)] == v)) return false;
    }
    return true;
}

// Results come from two sources: stored rows found by SQL, then registered unsaved objects the
// query did not return. Both are filtered by the predicate and merged in key order.
std::vector<ObjectRef> ObjectContext::fetch(std::string_view entityName, const std::optional<Predicate>& p) {
    std::vector<ObjectRef> out;
    const EntityDescription* e = m_model->entity(entityName);
    if (!e || !hasTable(*e)) {
        logger()->error("no entity %.*s to fetch", static_cast<int>(entityName.size()), entityName.data());
        return out;
    }
    std::string sql = "SELECT " + columnList(*e) + " FROM " + quoted(e->name);
    std::vector<AppValue> binds;
    if (p) {
        std::string where;
        for (auto& t : p->m_terms) {
            int i = e->attributeIndex(t.key);
            if (i < 0) {
                logger()->error("%s has no attribute %s to match", e->name.c_str(), t.key.c_str());
                return out;
            }
            AppValue v = coerce(t.value, e->attributes[static_cast<size_t>(i)].type);
            // A value of another kind equals nothing stored.
            if (v.isNull() && !t.value.isNull()) return out;
            where += where.empty() ? " WHERE " : " AND ";
            // SQL's "= NULL" is never true, so null terms need IS NULL and no binding.
            if (v.isNull()) where += quoted(t.key) + " IS NULL";
            else {
                where += quoted(t.key) + " = ?";
                binds.push_back(std::move(v));
            }
        }
        sql += where;
    }
    sql += " ORDER BY \"id\"";
    sqlite3_stmt* st = prepare(sql);
    if (!st) return out;
    // Placeholders are numbered from 1 in the order the terms added them.
    for (size_t k = 0; k < binds.size(); ++k) bindValue(st, static_cast<int>(k + 1), binds[k]);
    std::vector<ObjectRef> rows;
    while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(materialize(e, st));
    sqlite3_reset(st);
    // Stored rows answer for what is saved; unsaved changes are judged in
    // memory.
    for (auto& o : rows) {
        if (o->m_deleted) continue;
        // The SQL judged a changed object's saved values. Example: saved with name "a" and changed
        // to "b" in memory, fetching name "a" returns its row but matches drops it; fetching name
        // "b" misses it in SQL and the loop below adds it.
        if ((o->m_updated || o->m_inserted) && p && !matches(*o, *p)) continue;
        out.push_back(o);
    }
    std::unordered_set<int64_t> fromRows;
    for (auto& o : rows) fromRows.insert(o->m_key);
    for (auto& [key, o] : state(e).registered) {
        if (o->m_deleted || !(o->m_updated || o->m_inserted)) continue;
        if (fromRows.count(key)) continue;
        if (!p || matches(*o, *p)) out.push_back(o);
    }
    // Unsaved objects were appended after the rows, so sorting restores one key order.
    std::sort(out.begin(), out.end(), [](const ObjectRef& a, const ObjectRef& b) { return a->m_key < b->m_key; });
    return out;
}

// Removes a deleted object's key from every registered object of entities that own a relationship
// to its entity: to-one keys become 0 and loaded lists lose the key. Unloaded lists and
// unregistered rows are left to the foreign keys' ON DELETE actions when save deletes the row.
void ObjectContext::detachFrom(const ManagedObject& gone) {
    for (auto& e : m_model->entities) {
        for (size_t i = 0; i < e.relationships.size(); ++i) {
            auto& r = e.relationships[i];
            if (!r.owner || r.destination != gone.m_entity->name) continue;
            for (auto& [key, o] : state(&e).registered) {
                if (o->m_deleted) continue;
                if (!r.toMany) {
                    if (o->m_toOne[i] == gone.m_key) {
                        o->m_toOne[i] = 0;
                        o->markUpdated();
                    }
                    continue;
                }
                auto& slot = o->m_links[i];
                if (!slot) continue;
                auto it = std::find(slot->begin(), slot->end(), gone.m_key);
                if (it == slot->end()) continue;
                slot->erase(it);
                o->m_linksChanged[i] = true;
                o->markUpdated();
            }
        }
    }
}

// Cascade targets are gathered before detachFrom runs, because detaching clears the inverse to-one
// keys that a non-owned to-many reads its members from. The recursion stops on objects already
// marked deleted, so cycles end.
void ObjectContext::deleteObject(const ObjectRef& o) {
    if (!o || o->m_context != this || o->m_deleted) return;
    std::vector<ObjectRef> cascade;
    for (auto& r : o->m_entity->relationships) {
        if (r.deleteRule != DeleteRule::CASCADE) continue;
        if (r.toMany) {
            auto members = o->toMany(r.name);
            cascade.insert(cascade.end(), members.begin(), members.end());
        } else if (auto t = o->toOne(r.name)) {
            cascade.push_back(std::move(t));
        }
    }
    o->m_deleted = true;
    // A never-saved object has nothing to write; it leaves the inserted list and the registry and
    // loses its context. A stored one waits in the deleted list for save.
    if (o->m_inserted) {
        m_inserted.erase(std::find(m_inserted.begin(), m_inserted.end(), o));
        state(o->m_entity).registered.erase(o->m_key);
        o->m_context = nullptr;
    } else {
        m_deleted.push_back(o);
    }
    detachFrom(*o);
    for (auto& c : cascade) deleteObject(c);
}

bool ObjectContext::hasChanges() const { return !m_inserted.empty() || !m_deleted.empty() || !m_updated.empty(); }
std::vector<ObjectRef> ObjectContext::insertedObjects() const { return m_inserted; }
std::vector<ObjectRef> ObjectContext::deletedObjects() const { return m_deleted; }

// An object deleted after being changed may still be in the updated list, so it is filtered out
// here, as save also does.
std::vector<ObjectRef> ObjectContext::updatedObjects() const {
    std::vector<ObjectRef> out;
    for (auto& o : m_updated)
        if (!o->m_deleted) out.push_back(o);
    return out;
}

// Deletes, inserts and updates are written in that order inside one transaction. On any failure it
// rolls back and leaves every flag and list as it was, so the same changes can be saved again;
// only after COMMIT are the flags cleared.
bool ObjectContext::save(std::string* error) {
    if (!hasChanges()) return true;
    std::string why;
    // Builds the reason with the connection's error and returns false, so each step can end with
    // return fail(...).
    auto fail = [&](const std::string& what) {
        why = what + ": " + sqlite3_errmsg(m_db);
        return false;
    };
    // Resets at once so the cached statement is ready for its next use; only SQLITE_DONE counts as
    // success.
    auto step = [&](sqlite3_stmt* st) {
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE;
    };
    // For a new object (clearFirst false) every loaded owned list is inserted; for an updated one
    // only changed lists are deleted and rewritten. Positions 0, 1, 2 follow list order.
    auto writeLinks = [&](ManagedObject& o, bool clearFirst) {
        for (size_t i = 0; i < o.m_entity->relationships.size(); ++i) {
            auto& r = o.m_entity->relationships[i];
            if (!r.owner || !r.toMany || !o.m_links[i]) continue;
            if (clearFirst && !o.m_linksChanged[i]) continue;
            const std::string jt = quoted(joinTableName(*o.m_entity, r));
            if (clearFirst) {
                sqlite3_stmt* del = prepare("DELETE FROM " + jt + " WHERE \"owner\" = ?");
                if (!del) return fail("delete links");
                sqlite3_bind_int64(del, 1, o.m_key);
                if (!step(del)) return fail("delete links");
            }
            sqlite3_stmt* ins =
                prepare("INSERT INTO " + jt + " (\"owner\", \"member\", \"position\") VALUES (?, ?, ?)");
            if (!ins) return fail("insert links");
            int pos = 0;
            for (int64_t m : *o.m_links[i]) {
                sqlite3_bind_int64(ins, 1, o.m_key);
                sqlite3_bind_int64(ins, 2, m);
                sqlite3_bind_int64(ins, 3, pos++);
                if (!step(ins)) return fail("insert links");
            }
        }
        return true;
    };
    // Binds the values, then the owned to-one keys (0 as NULL), then the key last, which fits both
    // the INSERT column order and the UPDATE's WHERE. Example: two attributes and one to-one bind
    // ?1 and ?2, ?3 for the to-one, ?4 for the key.
    auto bindRow = [&](sqlite3_stmt* st, ManagedObject& o) {
        int k = 1;
        for (auto& v : o.m_values) bindValue(st, k++, v);
        for (size_t i = 0; i < o.m_entity->relationships.size(); ++i) {
            auto& r = o.m_entity->relationships[i];
            if (!r.owner || r.toMany) continue;
            if (o.m_toOne[i]) sqlite3_bind_int64(st, k++, o.m_toOne[i]);
            else sqlite3_bind_null(st, k++);
        }
        sqlite3_bind_int64(st, k, o.m_key);
    };
    auto writeAll = [&]() {
        for (auto& o : m_deleted) {
            if (!o->m_stored) continue;
            sqlite3_stmt* st = prepare("DELETE FROM " + quoted(o->m_entity->name) + " WHERE \"id\" = ?");
            if (!st) return fail("delete");
            sqlite3_bind_int64(st, 1, o->m_key);
            if (!step(st)) return fail("delete " + o->m_entity->name);
        }
        for (auto& o : m_inserted) {
            const EntityDescription& e = *o->m_entity;
            // Values first and the key last, as in the update below.
            std::string cols = valueColumns(e);
            cols += cols.empty() ? "\"id\"" : ", \"id\"";
            std::string marks = "?";
            // One placeholder per column, for example four columns give "?, ?, ?, ?".
            for (int i = 1; i < columnCount(e); ++i) marks += ", ?";
            sqlite3_stmt* st = prepare("INSERT INTO " + quoted(e.name) + " (" + cols + ") VALUES (" + marks + ")");
            if (!st) return fail("insert");
            bindRow(st, *o);
            if (!step(st)) return fail("insert " + e.name);
            if (!writeLinks(*o, false)) return false;
        }
        for (auto& o : m_updated) {
            if (o->m_deleted) continue;
            const EntityDescription& e = *o->m_entity;
            // An entity with only "id" has nothing to SET, but its link lists are still written.
            if (columnCount(e) > 1) {
                std::string sets;
                for (auto& a : e.attributes) sets += (sets.empty() ? "" : ", ") + quoted(a.name) + " = ?";
                for (auto& r : e.relationships)
                    if (r.owner && !r.toMany) sets += (sets.empty() ? "" : ", ") + quoted(r.name) + " = ?";
                sqlite3_stmt* st = prepare("UPDATE " + quoted(e.name) + " SET " + sets + " WHERE \"id\" = ?");
                if (!st) return fail("update");
                bindRow(st, *o);
                if (!step(st)) return fail("update " + e.name);
            }
            if (!writeLinks(*o, true)) return false;
        }
        return true;
    };

    // BEGIN IMMEDIATE takes the write lock before any statement runs, so a database held by
    // another connection fails here after the busy time-out.
    bool ok = exec(m_db, "BEGIN IMMEDIATE", &why) && writeAll();
    if (ok) {
        std::string commitError;
        // Deferred foreign key checks run at COMMIT, so a violation shows up here rather than in
        // writeAll.
        ok = exec(m_db, "COMMIT", &commitError);
        if (!ok) why = commitError;
    }
    if (!ok) {
        exec(m_db, "ROLLBACK", nullptr);
        logger()->error("save failed: %s", why.c_str());
        if (error) *error = why;
        return false;
    }
    // Inserted and updated objects now count as saved with their link lists unchanged; deleted
    // ones leave the registry and their context, so a later lookup reads the database and finds
    // nothing.
    for (auto& o : m_inserted) {
        o->m_inserted = false;
        o->m_stored = true;
        std::fill(o->m_linksChanged.begin(), o->m_linksChanged.end(), false);
    }
    for (auto& o : m_updated) {
        o->m_updated = false;
        std::fill(o->m_linksChanged.begin(), o->m_linksChanged.end(), false);
    }
    for (auto& o : m_deleted) {
        state(o->m_entity).registered.erase(o->m_key);
        o->m_context = nullptr;
        o->m_stored = false;
    }
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    return true;
}

// Drops every registered object and pending change without writing anything; objects still held
// elsewhere lose their context. Next keys are read again, so keys of discarded inserts are handed
// out anew.
void ObjectContext::reset() {
    for (auto& [e, es] : m_states)
        for (auto& [key, o] : es.registered) o->m_context = nullptr;
    for (auto& o : m_deleted) o->m_context = nullptr;
    m_states.clear();
    m_inserted.clear();
    m_deleted.clear();
    m_updated.clear();
    readNextKeys();
}

// ---- ObjectStore ----

ObjectStore::ObjectStore(sqlite3* db, const ObjectModel& model, std::string path)
    : m_db(db), m_model(&model), m_path(std::move(path)) {}

// The context goes first because it finalizes its cached statements; sqlite3_close does not close
// a connection with statements still open.
ObjectStore::~ObjectStore() {
    m_context.reset();
    sqlite3_close(m_db);
}

// ":memory:" skips the file step. A file is created with owner-only rights, and fchmod narrows a
// file that already existed.
std::unique_ptr<ObjectStore> ObjectStore::open(const ObjectModel& model, const std::string& path,
                                               std::string* error) {
    const bool memory = path == ":memory:";
    if (!memory) {
        // Created private; an older file with wider rights is narrowed.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            if (fd >= 0) ::close(fd);
            if (error) *error = "cannot create " + path;
            logger()->error("cannot open store %s", path.c_str());
            return nullptr;
        }
        ::close(fd);
    }
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can return a handle even when it fails, so the message is taken from it and
    // the handle closed.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : "out of memory";
        logger()->error("cannot open store %s", path.c_str());
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 2000 ms for another connection's lock before reporting SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    std::unique_ptr<ObjectStore> store(new ObjectStore(db, model, path));
    std::string why;
    // Foreign keys are enforced only when switched on for the connection, and the ON DELETE
    // actions rely on them. The migration runs before the context exists, because the context
    // reads MAX("id") from every table. On failure the returned store is dropped, and its
    // destructor closes the connection.
    if (!exec(db, "PRAGMA foreign_keys = ON", &why) || !store->migrate(&why)) {
        logger()->error("cannot open store %s: %s", path.c_str(), why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    store->m_context.reset(new ObjectContext(db, store->m_model));
    return store;
}

int ObjectStore::schemaVersion() const {
    sqlite3_stmt* st = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
}

// A new file gets the schema at version 1, then each migration runs in order, each in its own
// transaction with its version bump, so a failure leaves the last good version. Example: model
// version 3 on a new file runs the schema, migrations[0] to 2 and migrations[1] to 3; a file at 2
// runs only migrations[1].
bool ObjectStore::migrate(std::string* error) {
    int v = schemaVersion();
    if (v < 0) {
        if (error) *error = sqlite3_errmsg(m_db);
        return false;
    }
    // A file written by a newer model is refused rather than read with the wrong schema.
    if (v > m_model->version()) {
        if (error)
            *error = "schema version " + std::to_string(v) + " is newer than this program's " +
                     std::to_string(m_model->version());
        return false;
    }
    auto step = [&](const std::string& sql, int to) {
        if (!exec(m_db, "BEGIN IMMEDIATE", error)) return false;
        if (!exec(m_db, sql + ";\nPRAGMA user_version = " + std::to_string(to), error)) {
            exec(m_db, "ROLLBACK", nullptr);
            return false;
        }
        return exec(m_db, "COMMIT", error);
    };
    if (v == 0) {
        if (!step(createSchema(*m_model), 1)) return false;
        v = 1;
    }
    for (; v < m_model->version(); ++v)
        if (!step(m_model->migrations[static_cast<size_t>(v - 1)], v + 1)) return false;
    return true;
}

// Join tables are emptied before their entity tables, all in one transaction. The context is reset
// whether or not this worked, so unsaved changes are dropped; after success the next keys start
// again at 1.
bool ObjectStore::wipe() {
    std::string sql;
    for (auto& e : m_model->entities) {
        if (!hasTable(e)) continue;
        for (auto& r : e.relationships)
            if (r.owner && r.toMany) sql += "DELETE FROM " + quoted(joinTableName(e, r)) + ";\n";
        sql += "DELETE FROM " + quoted(e.name) + ";\n";
    }
    std::string why;
    bool ok = exec(m_db, "BEGIN IMMEDIATE", &why) && exec(m_db, sql, &why) && exec(m_db, "COMMIT", &why);
    if (!ok) {
        exec(m_db, "ROLLBACK", nullptr);
        logger()->error("wipe failed: %s", why.c_str());
    }
    m_context->reset();
    return ok;
}
