// The JSON document model: members, elements, typed getters.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"
#include "base/containers/UniStrArray.h"

// GCC 12 at -O1 inlines the class's operator new into the clones and then
// reports the class's own operator delete on their clean-up paths as a
// mismatch with the ::operator new inside it: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

using namespace jsontext;

namespace {

// 16 bytes fit the longest int, "-2147483648", with its NUL.
std::string formatInt(int v) {
    char buf[16];
    int len = std::snprintf(buf, sizeof buf, "%d", v);
    return std::string(buf, static_cast<size_t>(len));
}

// 24 bytes fit the 20 digits of the largest unsigned long long plus the NUL.
std::string formatUnsigned(unsigned long long v) {
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "%llu", v);
    return std::string(buf, static_cast<size_t>(len));
}

}  // namespace

// ---- node storage -------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolNodes = false;  // let the sanitizer see every node
#else
constexpr bool kPoolNodes = true;
#endif

// Freed nodes kept per thread and size class (16-byte steps up to 128).
// A node freed on another thread simply joins that thread's cache.
class NodeCache {
public:
    // Sizes 1 to 16 fall in class 0 and 113 to 128 in class 7; larger nodes bypass the cache.
    static constexpr size_t kClasses = 8;
    // Past this many blocks in a class, freed blocks go straight back to the global operator
    // delete.
    static constexpr size_t kMaxPerClass = 8192;

    // Runs at thread exit: cached blocks return to the global allocator, and s_dead then keeps
    // later frees on this thread away from the destroyed cache.
    ~NodeCache() {
        for (auto& list : m_free) {
            while (list.head) {
                Node* n = list.head;
                list.head = n->next;
                ::operator delete(n);
            }
        }
        s_dead = true;
    }

    // Rounds up to a 16-byte step: size 40 gives (55/16)-1 = 2, which is a 48-byte block.
    static size_t classOf(size_t size) noexcept { return (size + 15) / 16 - 1; }

    // Last freed, first reused; null when the class is empty, so the caller allocates instead.
    void* take(size_t cls) noexcept {
        List& l = m_free[cls];
        Node* n = l.head;
        if (!n) return nullptr;
        l.head = n->next;
        --l.count;
        return n;
    }

    // The link is stored in the freed block's own first bytes, which every block, being at least
    // 16 bytes, has room for; false when the class is full.
    bool give(void* p, size_t cls) noexcept {
        List& l = m_free[cls];
        if (l.count >= kMaxPerClass) return false;
        Node* n = static_cast<Node*>(p);
        n->next = l.head;
        l.head = n;
        ++l.count;
        return true;
    }

    static thread_local bool s_dead;

private:
    struct Node {
        Node* next;
    };
    struct List {
        Node* head = nullptr;
        size_t count = 0;
    };
    List m_free[kClasses];
};

thread_local bool NodeCache::s_dead = false;
// One cache per thread, so take and give run without locks.
thread_local NodeCache t_nodeCache;

}  // namespace

// Nodes of up to 128 bytes come from the calling thread's cache when that cache is alive and holds
// a block of the class; otherwise a fresh block of the full class size is allocated.
void* JSON_abstract::operator new(std::size_t size) {
    if (kPoolNodes && size <= NodeCache::kClasses * 16) {
        // Always the whole class size: any thread's cache may take the
        // block back and hand it out for the largest node of its class.
        size_t cls = NodeCache::classOf(size);
        if (!NodeCache::s_dead) {
            if (void* p = t_nodeCache.take(cls)) return p;
        }
        // For a size of 40 this allocates 48 bytes.
        return ::operator new((cls + 1) * 16);
    }
    return ::operator new(size);
}

// The sized form must receive the size the node was allocated with, so that classOf picks the
// block's class; a full class or a dead cache frees the block at once.
void JSON_abstract::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (kPoolNodes && size <= NodeCache::kClasses * 16) {
        if (!NodeCache::s_dead && t_nodeCache.give(p, NodeCache::classOf(size))) return;
        ::operator delete(p);
        return;
    }
    ::operator delete(p);
}

// ---- objects ------------------------------------------------------------------

JSON_object::Pair::Pair(JSONTextRef key, JSON_abstract* value, KeyForm form) noexcept
    : m_key(std::move(key)), m_value(value), m_form(form) {}

// Deep copy: each value is cloned, while keys and their form are copied as they are.
JSON_object::JSON_object(const JSON_object& other) : JSON_abstract(other) {
    m_members.reserve(other.m_members.size());
    for (const Pair& p : other.m_members) m_members.emplace_back(p.m_key, p.m_value->clone(), p.m_form);
}

JSON_object& JSON_object::operator=(const JSON_object& other) {
    if (this == &other) return *this;
    JSON_object copy(other);  // the other may live inside this tree
    clear();
    m_members.swap(copy.m_members);
    return *this;
}

// Assigning a node of another type leaves this object unchanged.
JSON_abstract& JSON_object::operator=(const JSON_abstract& other) {
    if (other.getType() == JSONTYPE_OBJECT) *this = static_cast<const JSON_object&>(other);
    return *this;
}

JSON_object::~JSON_object() { clear(); }

JSON_object* JSON_object::clone() const { return new JSON_object(*this); }

// Members are destroyed last to first.
void JSON_object::clear() {
    while (!m_members.empty()) m_members.pop_back();
    m_input.reset();  // after the members that borrowed from it
}

// Counts compact text. 1 + size covers the braces and commas, and each member adds its key plus 3
// for two quotes and a colon, so {"a":1} gives 1+1+(1+3+1) = 7.
int JSON_object::getTextLength() const {
    int len = 1 + size();
    for (const Pair& p : m_members) len += static_cast<int>(p.m_key.size()) + 3 + p.m_value->getTextLength();
    return len;
}

// Keys come out in insertion order, spelled as stored.
UniStrArray JSON_object::keys() const {
    UniStrArray out;
    for (const Pair& p : m_members) out.add(UniStr(p.m_key.view()));
    return out;
}

// Trims spaces and strips one pair of enclosing quotes, so ' "id" ' becomes id; a lone quote
// stays.
std::string_view JSON_object::normalizeKey(std::string_view key) noexcept {
    key = trimSpace(key);
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    return key;
}

// Linear scan in insertion order. The type filter is applied before the case-insensitive key
// comparison, so the first member matching both wins, and JSONTYPE_ANY accepts every type.
const JSON_object::Pair* JSON_object::findPair(std::string_view key, JSONType type) const noexcept {
    for (const Pair& p : m_members) {
        if (type != JSONTYPE_ANY && p.m_value->getType() != type) continue;
        if (equalsIgnoreCase(p.m_key, key)) return &p;
    }
    return nullptr;
}

// Reuses the const lookup; the result points into m_members and is only valid until the members
// change.
JSON_object::Pair* JSON_object::findPair(std::string_view key, JSONType type) noexcept {
    return const_cast<Pair*>(static_cast<const JSON_object*>(this)->findPair(key, type));
}

// Takes ownership of value. An existing key of any type, compared without case, has its value
// replaced in place, keeping the stored spelling and position; otherwise the member is appended
// and marked plain or raw by isPlain.
void JSON_object::setOwned(std::string_view key, JSON_abstract* value) {
    key = normalizeKey(key);
    if (Pair* p = findPair(key, JSONTYPE_ANY)) {
        p->m_value.reset(value);
        return;
    }
    m_members.emplace_back(JSONTextRef(key), value, isPlain(key) ? Pair::KEY_PLAIN : Pair::KEY_RAW);
}

// The value is cloned, so the caller keeps its own; every set overload returns 1.
int JSON_object::set(JSONKey key, const JSON_abstract& value) {
    setOwned(key.view(), value.clone());
    return 1;
}

int JSON_object::set(JSONKey key, const char* value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::set(JSONKey key, const UniStrAbstract& value) {
    setOwned(key.view(), new JSON_primitive(value.view()));
    return 1;
}

int JSON_object::set(JSONKey key, std::string_view value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::set(JSONKey key, int value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::set(JSONKey key, unsigned int value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::set(JSONKey key, unsigned long long value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::set(JSONKey key, bool value) {
    setOwned(key.view(), new JSON_primitive(value));
    return 1;
}

int JSON_object::setUndefined(JSONKey key) {
    setOwned(key.view(), new JSON_primitive(JSON_primitive::UndefinedTag{}));
    return 1;
}

// Scans from the back and erases only the last member whose key matches.
bool JSON_object::remove(JSONKey key) {
    std::string_view k = normalizeKey(key.view());
    for (size_t i = m_members.size(); i-- > 0;) {
        if (equalsIgnoreCase(m_members[i].m_key, k)) {
            m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool JSON_object::hasKey(JSONKey key, JSONType type) const {
    return findPair(normalizeKey(key.view()), type) != nullptr;
}

// The returned node stays owned by this object.
JSON_abstract* JSON_object::getValuePtrForKey(JSONKey key, JSONType type) const {
    const Pair* p = findPair(normalizeKey(key.view()), type);
    return p ? p->m_value.get() : nullptr;
}

// The cast holds because the lookup only matches primitives.
JSON_primitive* JSON_object::getPrimitivePtrForKey(JSONKey key) const {
    return static_cast<JSON_primitive*>(getValuePtrForKey(key, JSONTYPE_PRIMITIVE));
}

namespace {

inline void setOk(bool* ok, bool value) {
    if (ok) *ok = value;
}

}  // namespace

JSON_object* JSON_object::emptyObject() {
    // Never destroyed, so getters stay usable during static destruction.
    static JSON_object* const empty = new JSON_object();
    return empty;
}

// On a miss the shared empty object is returned, never null, so chained lookups need no checks;
// only ok tells the cases apart.
JSON_object* JSON_object::getObjectForKey(JSONKey key, bool* ok) const {
    auto* v = static_cast<JSON_object*>(getValuePtrForKey(key, JSONTYPE_OBJECT));
    setOk(ok, v != nullptr);
    return v ? v : emptyObject();
}

JSON_array* JSON_object::getArrayForKey(JSONKey key, bool* ok) const {
    auto* v = static_cast<JSON_array*>(getValuePtrForKey(key, JSONTYPE_ARRAY));
    setOk(ok, v != nullptr);
    return v ? v : JSON_array::emptyArray();
}

// A primitive that is not a quoted string, such as 42 or true, fails and leaves the result empty.
UniStr JSON_object::getStringForKey(JSONKey key, bool* ok) const {
    UniStr out;  // left empty on failure
    const JSON_primitive* p = getPrimitivePtrForKey(key);
    setOk(ok, p && p->getString(out));
    return out;
}

bool JSON_object::getBoolForKey(JSONKey key, bool* ok) const {
    bool out = false;
    const JSON_primitive* p = getPrimitivePtrForKey(key);
    bool good = p && p->getBool(out);
    setOk(ok, good);
    return good ? out : false;
}

// -1 is also returned on failure, so only ok distinguishes a stored -1.
int JSON_object::getIntForKey(JSONKey key, bool* ok) const {
    int out = -1;
    const JSON_primitive* p = getPrimitivePtrForKey(key);
    bool good = p && p->getInt(out);
    setOk(ok, good);
    return good ? out : -1;
}

// 0 on failure, which without ok cannot be told from a stored 0.
unsigned int JSON_object::getUnsignedIntForKey(JSONKey key, bool* ok) const {
    unsigned int out = 0;
    const JSON_primitive* p = getPrimitivePtrForKey(key);
    bool good = p && p->getUnsignedInt(out);
    setOk(ok, good);
    return good ? out : 0;
}

int64_t JSON_object::getINT64_TForKey(JSONKey key, bool* ok) const {
    int64_t out = -1;
    const JSON_primitive* p = getPrimitivePtrForKey(key);
    bool good = p && p->getINT64_T(out);
    setOk(ok, good);
    return good ? out : -1;
}

// ---- arrays -------------------------------------------------------------------

JSON_array::JSON_array(const JSON_array& other) : JSON_abstract(other) {
    // Deep copy by cloning each element.
    m_elements.reserve(other.m_elements.size());
    for (const auto& e : other.m_elements) m_elements.emplace_back(e->clone());
}

// The copy is built before clearing so that an element of this array can be the source.
JSON_array& JSON_array::operator=(const JSON_array& other) {
    if (this == &other) return *this;
    JSON_array copy(other);
    clear();
    m_elements.swap(copy.m_elements);
    return *this;
}

JSON_abstract& JSON_array::operator=(const JSON_abstract& other) {
    if (other.getType() == JSONTYPE_ARRAY) *this = static_cast<const JSON_array&>(other);
    return *this;
}

JSON_array::~JSON_array() { clear(); }

JSON_array* JSON_array::clone() const { return new JSON_array(*this); }

void JSON_array::clear() {
    while (!m_elements.empty()) m_elements.pop_back();
    m_input.reset();  // after the elements that borrowed from it
}

// 1 + size covers the brackets and commas, so [1,2] gives 1+2+1+1 = 5.
int JSON_array::getTextLength() const {
    int len = 1 + size();
    for (const auto& e : m_elements) len += e->getTextLength();
    return len;
}

// Shared by every miss, like emptyObject.
JSON_array* JSON_array::emptyArray() {
    static JSON_array* const empty = new JSON_array();
    return empty;
}

// Negative or too large indexes give null instead of reading out of range.
JSON_abstract* JSON_array::getAt(int index) const {
    if (index < 0 || index >= size()) return nullptr;
    return m_elements[static_cast<size_t>(index)].get();
}

JSON_abstract* JSON_array::getAt(int index, JSONType type) const {
    JSON_abstract* e = getAt(index);
    return (e && e->getType() == type) ? e : nullptr;
}

// Null for an index out of range or for an element that is not a primitive.
JSON_primitive* JSON_array::primitiveAt(int index) const noexcept {
    if (index < 0 || index >= size()) return nullptr;
    JSON_abstract* e = m_elements[static_cast<size_t>(index)].get();
    return e->getType() == JSONTYPE_PRIMITIVE ? static_cast<JSON_primitive*>(e) : nullptr;
}

// An undefined primitive is skipped yet still reported as 1.
int JSON_array::append(const JSON_abstract& node) {
    if (node.getType() == JSONTYPE_PRIMITIVE && static_cast<const JSON_primitive&>(node).isUndefined()) return 1;
    m_elements.emplace_back(node.clone());
    return 1;
}

int JSON_array::append(const char* text) {
    m_elements.emplace_back(new JSON_primitive(text));
    return 1;
}

int JSON_array::append(const UniStrAbstract& text) {
    m_elements.emplace_back(new JSON_primitive(text.view()));
    return 1;
}

int JSON_array::append(std::string_view text) {
    m_elements.emplace_back(new JSON_primitive(text));
    return 1;
}

int JSON_array::append(int value) {
    m_elements.emplace_back(new JSON_primitive(value));
    return 1;
}

// A null entry becomes an empty string, so the array grows by exactly texts.size() elements.
int JSON_array::append(const UniStrArray& texts) {
    for (int i = 0; i < texts.size(); ++i) {
        const UniStr* s = texts.getPtr(i);
        m_elements.emplace_back(new JSON_primitive(s ? s->view() : std::string_view()));
    }
    return 1;
}

JSON_object* JSON_array::getObjectAt(int index, bool* ok) const {
    auto* v = static_cast<JSON_object*>(getAt(index, JSONTYPE_OBJECT));
    setOk(ok, v != nullptr);
    return v ? v : JSON_object::emptyObject();
}

UniStr JSON_array::getStringAt(int index, bool* ok) const {
    UniStr out;  // left empty on failure
    const JSON_primitive* p = primitiveAt(index);
    setOk(ok, p && p->getString(out));
    return out;
}

bool JSON_array::getBoolAt(int index, bool* ok) const {
    bool out = false;
    const JSON_primitive* p = primitiveAt(index);
    bool good = p && p->getBool(out);
    setOk(ok, good);
    return good ? out : false;
}

int JSON_array::getIntAt(int index, bool* ok) const {
    int out = -1;
    const JSON_primitive* p = primitiveAt(index);
    bool good = p && p->getInt(out);
    setOk(ok, good);
    return good ? out : -1;
}

// Quoted strings come out decoded; other primitives such as numbers, true or null come out as
// their raw text, and objects and arrays through toString.
UniStrArray JSON_array::toStringArray() const {
    UniStrArray out;
    for (const auto& e : m_elements) {
        if (e->getType() == JSONTYPE_PRIMITIVE) {
            const auto* p = static_cast<const JSON_primitive*>(e.get());
            std::string decoded;
            if (p->getString(decoded)) {
                out.add(UniStr(std::string_view(decoded)));
            } else {
                out.add(UniStr(p->getText()));
            }
        } else {
            out.add(e->toString());
        }
    }
    return out;
}

// ---- primitives ---------------------------------------------------------------

JSON_primitive::JSON_primitive() : JSON_abstract(JSONTYPE_PRIMITIVE), m_text("null"), m_form(FORM_VALID) {}

JSON_primitive::JSON_primitive(const char* text) : JSON_abstract(JSONTYPE_PRIMITIVE) {
    setValue(text);
}

JSON_primitive::JSON_primitive(const UniStrAbstract& text) : JSON_abstract(JSONTYPE_PRIMITIVE) {
    setValue(text.view());
}

JSON_primitive::JSON_primitive(std::string_view text) : JSON_abstract(JSONTYPE_PRIMITIVE) { setValue(text); }

JSON_primitive::JSON_primitive(bool value)
    : JSON_abstract(JSONTYPE_PRIMITIVE), m_text(value ? "true" : "false"), m_form(FORM_VALID) {}

JSON_primitive::JSON_primitive(int value)
    : JSON_abstract(JSONTYPE_PRIMITIVE), m_text(formatInt(value)), m_form(FORM_VALID) {}

JSON_primitive::JSON_primitive(unsigned int value)
    : JSON_abstract(JSONTYPE_PRIMITIVE), m_text(formatUnsigned(value)), m_form(FORM_VALID) {}

JSON_primitive::JSON_primitive(unsigned long long value)
    : JSON_abstract(JSONTYPE_PRIMITIVE), m_text(formatUnsigned(value)), m_form(FORM_VALID) {}

JSON_primitive::JSON_primitive(UndefinedTag)
    : JSON_abstract(JSONTYPE_PRIMITIVE), m_text("undefined"), m_form(FORM_REPAIR) {}

JSON_primitive& JSON_primitive::operator=(const JSON_primitive& other) {
    if (this != &other) {
        m_text = other.m_text;
        m_form = other.m_form;
    }
    return *this;
}

JSON_abstract& JSON_primitive::operator=(const JSON_abstract& other) {
    if (other.getType() == JSONTYPE_PRIMITIVE) *this = static_cast<const JSON_primitive&>(other);
    return *this;
}

JSON_primitive* JSON_primitive::clone() const { return new JSON_primitive(*this); }

// With the text empty, getString and getBool fail until a new value is set.
void JSON_primitive::clear() {
    m_text.assign({});
    m_form = FORM_REPAIR;
}

void JSON_primitive::setValue(const char* text) { setValue(text ? std::string_view(text) : std::string_view()); }

// Stores the text quoted and escaped, with FORM_VALID only when escapeTo returns true and
// FORM_UNKNOWN otherwise. The per-thread buffer keeps its capacity between calls, and a null C
// string stores an empty quoted string.
void JSON_primitive::setValue(std::string_view text) {
    // Built in a per-thread buffer, then copied once.
    thread_local std::string quoted;
    quoted.clear();
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    bool ascii = escapeTo(quoted, text);
    quoted.push_back('"');
    m_text.assign(quoted);
    m_form = ascii ? FORM_VALID : FORM_UNKNOWN;
}

// Requires a text that starts and ends with a quote, so numbers and literals fail; a lone quote
// passes with an empty result.
bool JSON_primitive::getString(std::string& out) const {
    std::string_view text = m_text.view();
    size_t n = text.size();
    if (n == 0 || text.front() != '"' || text.back() != '"') return false;
    out.clear();
    if (n > 2) unescapeTo(out, text.substr(1, n - 2));
    return true;
}

bool JSON_primitive::getString(UniStr& out) const {
    std::string_view text = m_text.view();
    size_t n = text.size();
    if (n == 0 || text.front() != '"' || text.back() != '"') return false;
    std::string_view body = n > 2 ? text.substr(1, n - 2) : std::string_view();
    // Without a backslash the body is taken as it stands, skipping the decode buffer.
    if (body.find('\\') == std::string_view::npos) {
        out = UniStr(body);
        return true;
    }
    std::string decoded;
    unescapeTo(decoded, body);
    out = UniStr(std::string_view(decoded));
    return true;
}

// Only the exact unquoted literals match; a quoted string "true" fails.
bool JSON_primitive::getBool(bool& out) const {
    if (m_text == "true") {
        out = true;
        return true;
    }
    if (m_text == "false") {
        out = false;
        return true;
    }
    return false;
}

// strtol stops at the first character that is not a digit, so 3.9 gives 3 and 1e3 gives 1;
// TerminatedText supplies the NUL-terminated form that strtol needs.
bool JSON_primitive::getInt(int& out) const {
    if (!isNumber()) return false;
    out = static_cast<int>(std::strtol(TerminatedText(m_text).c_str(), nullptr, 10));
    return true;
}

// strtoul negates a leading minus, so -1 reads as 4294967295.
bool JSON_primitive::getUnsignedInt(unsigned int& out) const {
    if (!isNumber()) return false;
    out = static_cast<unsigned int>(std::strtoul(TerminatedText(m_text).c_str(), nullptr, 10));
    return true;
}

// strtoll saturates out-of-range text at the int64_t limits.
bool JSON_primitive::getINT64_T(int64_t& out) const {
    if (!isNumber()) return false;
    out = static_cast<int64_t>(std::strtoll(TerminatedText(m_text).c_str(), nullptr, 10));
    return true;
}
