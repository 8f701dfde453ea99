#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

class UniStrArray;
class JSON_object;
class JSON_array;
class JSON_primitive;

// A key argument: a C string, a UniStr or any byte view. It is normalised
// (white space and one pair of surrounding quotes removed) when used.
class JSONKey {
public:
    JSONKey(const char* text) noexcept : m_view(text ? text : "") {}
    JSONKey(const UniStrAbstract& text) noexcept : m_view(text.view()) {}
    JSONKey(std::string_view text) noexcept : m_view(text) {}
    JSONKey(const std::string& text) noexcept : m_view(text) {}
    std::string_view view() const noexcept { return m_view; }

private:
    std::string_view m_view;
};

// Text of a key or literal: either borrowed from the copy of the input that
// the parsed root node keeps (no allocation per value), or owned. A copy
// always owns its bytes, so copied nodes never depend on another tree.
class JSONTextRef {
public:
    JSONTextRef() noexcept { m_inline[0] = '\0'; }
    explicit JSONTextRef(std::string_view text) { setOwned(text); }
    JSONTextRef(const JSONTextRef& other) { setOwned(other.view()); }
    JSONTextRef(JSONTextRef&& other) noexcept { take(other); }
    JSONTextRef& operator=(const JSONTextRef& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    JSONTextRef& operator=(JSONTextRef&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~JSONTextRef() { release(); }

    std::string_view view() const noexcept { return {m_mode == INLINE ? m_inline : m_ptr, m_size}; }
    operator std::string_view() const noexcept { return view(); }
    size_t size() const noexcept { return m_size; }
    bool operator==(std::string_view text) const noexcept { return view() == text; }

    // Points at bytes that outlive this text (the root's input copy).
    void borrow(std::string_view text) noexcept {
        release();
        m_ptr = text.data();
        m_size = static_cast<uint32_t>(text.size());
        m_mode = BORROWED;
    }
    // An owned copy of the text (which may be this one's own bytes).
    void assign(std::string_view text) {
        JSONTextRef copy(text);
        *this = std::move(copy);
    }

private:
    enum Mode : uint8_t { INLINE, BORROWED, HEAP };

    void setOwned(std::string_view text) {
        m_size = static_cast<uint32_t>(text.size());
        if (text.size() < sizeof m_inline) {
            if (!text.empty()) std::memcpy(m_inline, text.data(), text.size());
            m_mode = INLINE;
        } else {
            char* block = new char[text.size()];
            std::memcpy(block, text.data(), text.size());
            m_ptr = block;
            m_mode = HEAP;
        }
    }
    void release() noexcept {
        if (m_mode == HEAP) delete[] m_ptr;
    }
    // Moves other's text here and leaves it empty; nothing is released.
    void take(JSONTextRef& other) noexcept {
        m_size = other.m_size;
        m_mode = other.m_mode;
        if (m_mode == INLINE) std::memcpy(m_inline, other.m_inline, m_size);
        else m_ptr = other.m_ptr;
        other.m_mode = INLINE;
        other.m_size = 0;
    }

    // Texts below 16 bytes are kept here; others are borrowed or on the heap.
    union {
        const char* m_ptr;
        char m_inline[16];
    };
    uint32_t m_size = 0;
    Mode m_mode = INLINE;
};

// The engine's JSON tree. Nodes are plain owned objects: a parent owns its
// children, and every value given to set/append is copied, never adopted.
// A tree has no lock; its owner keeps it to one thread. The object or array
// that parse() is called on keeps one copy of the input, and the keys and
// literals of the nodes parsed under it point into that copy; clear() and
// the destructor drop the nodes first, then the copy.
class JSON_abstract {
public:
    enum JSONType : int32_t {
        JSONTYPE_ANY = 0,  // used by look-ups only
        JSONTYPE_OBJECT = 1,
        JSONTYPE_ARRAY = 2,
        JSONTYPE_PRIMITIVE = 3,
    };

    // Deeper input fails cleanly instead of exhausting the stack.
    static constexpr int kMaxDepth = 64;

    virtual ~JSON_abstract() = default;

    // Objects and arrays clear themselves, then read from position 0;
    // whatever follows the closing bracket is ignored. A primitive takes
    // the whole text when it is a string, number or word.
    bool parse(const UniStrAbstract& text) { return parseText(text.view()); }
    bool parse(const char* text) { return parseText(text ? std::string_view(text) : std::string_view()); }
    bool parse(std::string_view text) { return parseText(text); }

    // Characters consumed from start (leading white space and the closing
    // bracket included), or -1. A failing object or array is left empty.
    int parseAt(const UniStrAbstract& text, int start) { return parseAt(text.view(), start); }
    int parseAt(std::string_view text, int start);

    // Deep copy, owned by the caller.
    virtual JSON_abstract* clone() const = 0;
    virtual void clear() = 0;

    // Appends the compact text. The output is always valid JSON (RFC 8259):
    // literals the lenient parser let through are written in a valid form.
    void writeTo(UniStrBuf& out) const;
    virtual void writeTo(std::string& out) const = 0;
    // Size hint for the output buffer.
    virtual int getTextLength() const = 0;
    UniStr toString() const;
    std::string toStdString() const;

    // Clears this node and copies the other's content when it is of the
    // same kind; does nothing otherwise.
    virtual JSON_abstract& operator=(const JSON_abstract& other) = 0;

    JSONType getType() const noexcept { return m_type; }

    // A new, unparsed node for the first non-blank character at position:
    // an object for '{', an array for '[', else a primitive ("null").
    static JSON_abstract* createNode(std::string_view text, int position);
    static JSON_abstract* createNode(const UniStrAbstract& text, int position) {
        return createNode(text.view(), position);
    }

    // Nodes come from a per-thread cache of freed nodes: parsing and
    // dropping command trees is the hot path of the application interface.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

protected:
    explicit JSON_abstract(JSONType type) noexcept : m_type(type) {}
    JSON_abstract(const JSON_abstract&) noexcept = default;

    virtual bool parseText(std::string_view text) = 0;
    // Consumed from start or -1. depth is this node's nesting level. With
    // inRoot, s is a root's input copy, which keys and literals may borrow.
    virtual long parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) = 0;
    // The entry of parse() and parseAt(): objects and arrays copy the text
    // from start into their own buffer first.
    virtual long parseRoot(std::string_view text, size_t start);
    // parseRoot of a node that keeps the copy in `input`.
    long parseCopy(std::unique_ptr<char[]>& input, bool hasChildren, std::string_view text, size_t start);

    // forParse: a primitive without text, which parseFrom fills.
    static JSON_abstract* createNodeAt(const char* s, size_t n, size_t pos, bool forParse = false);

    friend class JSON_object;
    friend class JSON_array;

private:
    JSONType m_type;
};

class JSON_object : public JSON_abstract {
public:
    // One member: the key as stored and the owned value.
    class Pair {
    public:
        enum KeyForm : uint8_t {
            KEY_PLAIN = 0,    // printable ASCII, nothing to escape
            KEY_RAW = 1,      // given by a caller: escaped when written
            KEY_ESCAPED = 2,  // read from text: kept as written, checked when written
        };
        Pair(JSONTextRef key, JSON_abstract* value, KeyForm form) noexcept;
        std::string_view getKey() const noexcept { return m_key.view(); }
        JSON_abstract* getValue() const noexcept { return m_value.get(); }

    private:
        friend class JSON_object;
        JSONTextRef m_key;
        std::unique_ptr<JSON_abstract> m_value;
        KeyForm m_form;
    };

    JSON_object() noexcept : JSON_abstract(JSONTYPE_OBJECT) {}
    JSON_object(const JSON_object& other);
    JSON_object& operator=(const JSON_object& other);
    JSON_abstract& operator=(const JSON_abstract& other) override;
    ~JSON_object() override;

    JSON_object* clone() const override;
    void clear() override;
    using JSON_abstract::writeTo;
    void writeTo(std::string& out) const override;
    int getTextLength() const override;

    // Member keys in order.
    virtual UniStrArray keys() const;
    int size() const noexcept { return static_cast<int>(m_members.size()); }

    // Each set replaces the value of a member of that key (any kind, any
    // letter case) in place, keeping its position and stored key, or
    // appends a new member. All return 1.
    int set(JSONKey key, const JSON_abstract& value);
    int set(JSONKey key, const char* value);
    int set(JSONKey key, const UniStrAbstract& value);
    int set(JSONKey key, std::string_view value);
    int set(JSONKey key, const std::string& value) { return set(key, std::string_view(value)); }
    int set(JSONKey key, int value);
    int set(JSONKey key, unsigned int value);
    int set(JSONKey key, unsigned long long value);
    int set(JSONKey key, bool value);
    // The member holds the JavaScript undefined value.
    int setUndefined(JSONKey key);

    // Removes the last member of that key, whatever its kind.
    bool remove(JSONKey key);

    bool hasKey(JSONKey key, JSONType type = JSONTYPE_ANY) const;
    // The first member of that key whose value is of the kind; owned by the
    // object.
    JSON_abstract* getValuePtrForKey(JSONKey key, JSONType type = JSONTYPE_ANY) const;
    JSON_primitive* getPrimitivePtrForKey(JSONKey key) const;

    // Getters with fixed fall-backs: ok (may be null) tells whether the
    // member existed with the right kind and converted. The fall-back
    // object and array are shared and must not be changed.
    JSON_object* getObjectForKey(JSONKey key, bool* ok = nullptr) const;
    JSON_array* getArrayForKey(JSONKey key, bool* ok = nullptr) const;
    UniStr getStringForKey(JSONKey key, bool* ok = nullptr) const;
    bool getBoolForKey(JSONKey key, bool* ok = nullptr) const;
    int getIntForKey(JSONKey key, bool* ok = nullptr) const;
    unsigned int getUnsignedIntForKey(JSONKey key, bool* ok = nullptr) const;
    int64_t getINT64_TForKey(JSONKey key, bool* ok = nullptr) const;

    // Trimmed of white space, then of one pair of surrounding quotes.
    static std::string_view normalizeKey(std::string_view key) noexcept;

    // The process-wide empty object handed out by the getters.
    static JSON_object* emptyObject();

protected:
    bool parseText(std::string_view text) override;
    long parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) override;
    long parseRoot(std::string_view text, size_t start) override;

private:
    const Pair* findPair(std::string_view normalizedKey, JSONType type) const noexcept;
    Pair* findPair(std::string_view normalizedKey, JSONType type) noexcept;
    void setOwned(std::string_view key, JSON_abstract* value);
    long parsePair(const char* s, size_t n, size_t start, int depth, bool inRoot);
    long fail();

    std::vector<Pair> m_members;
    std::unique_ptr<char[]> m_input;  // the input copy, when parsed as a root
};

class JSON_array : public JSON_abstract {
public:
    JSON_array() noexcept : JSON_abstract(JSONTYPE_ARRAY) {}
    JSON_array(const JSON_array& other);
    JSON_array& operator=(const JSON_array& other);
    JSON_abstract& operator=(const JSON_abstract& other) override;
    ~JSON_array() override;

    JSON_array* clone() const override;
    void clear() override;
    using JSON_abstract::writeTo;
    void writeTo(std::string& out) const override;
    int getTextLength() const override;

    virtual int size() const { return static_cast<int>(m_elements.size()); }
    virtual JSON_abstract* getAt(int index) const;
    // The element only when its kind is exactly the given one.
    virtual JSON_abstract* getAt(int index, JSONType type) const;

    // Each appends a copy and returns 1. A primitive holding the word
    // undefined is not appended.
    int append(const JSON_abstract& node);
    int append(const char* text);
    int append(const UniStrAbstract& text);
    int append(std::string_view text);
    int append(int value);
    int append(const UniStrArray& texts);

    JSON_object* getObjectAt(int index, bool* ok = nullptr) const;
    UniStr getStringAt(int index, bool* ok = nullptr) const;
    bool getBoolAt(int index, bool* ok = nullptr) const;
    int getIntAt(int index, bool* ok = nullptr) const;

    // One string per element: decoded strings, literal texts of other
    // primitives, compact JSON of objects and arrays.
    UniStrArray toStringArray() const;

    // The process-wide empty array handed out by the getters.
    static JSON_array* emptyArray();

protected:
    bool parseText(std::string_view text) override;
    long parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) override;
    long parseRoot(std::string_view text, size_t start) override;

private:
    JSON_primitive* primitiveAt(int index) const noexcept;
    long fail();

    std::vector<std::unique_ptr<JSON_abstract>> m_elements;
    std::unique_ptr<char[]> m_input;  // the input copy, when parsed as a root
};

class JSON_primitive : public JSON_abstract {
public:
    // "null".
    JSON_primitive();
    // String primitives: quoted and escaped.
    explicit JSON_primitive(const char* text);
    explicit JSON_primitive(const UniStrAbstract& text);
    explicit JSON_primitive(std::string_view text);
    explicit JSON_primitive(bool value);
    explicit JSON_primitive(int value);
    explicit JSON_primitive(unsigned int value);
    explicit JSON_primitive(unsigned long long value);
    JSON_primitive(const JSON_primitive& other) = default;
    JSON_primitive& operator=(const JSON_primitive& other);
    JSON_abstract& operator=(const JSON_abstract& other) override;
    ~JSON_primitive() override = default;

    JSON_primitive* clone() const override;
    void clear() override;
    using JSON_abstract::writeTo;
    void writeTo(std::string& out) const override;
    int getTextLength() const override { return static_cast<int>(m_text.size()); }

    // The text becomes the quoted, escaped string.
    void setValue(const char* text);
    void setValue(std::string_view text);

    // The literal text as read or formatted (strings with their quotes and
    // escapes).
    std::string_view getText() const noexcept { return m_text.view(); }

    // Only for a quoted text; the content decoded.
    bool getString(UniStr& out) const;
    bool getString(std::string& out) const;
    // Exactly "true" or "false".
    bool getBool(bool& out) const;
    // For a text that reads as a number at its start; converted as the C
    // library's decimal conversions do.
    bool getInt(int& out) const;
    bool getUnsignedInt(unsigned int& out) const;
    bool getINT64_T(int64_t& out) const;

    bool isNumber() const { return isNumber(m_text); }
    // True when the C library's "%lf" scan converts a value at the start.
    static bool isNumber(std::string_view text);
    // True for the word undefined that JSON_object::setUndefined stores.
    bool isUndefined() const noexcept { return m_text.view() == "undefined"; }

    // String escaping of the JSON text: control characters, quote, slash
    // and backslash are escaped; other bytes are copied.
    static UniStr escape(const UniStrAbstract& text);
    // Decodes escapes; \uXXXX (and surrogate pairs) become UTF-8.
    static UniStr unescape(const UniStrAbstract& text);
    // Appending forms. escapeTo returns false when the text holds bytes
    // above 0x7F (which the writer then checks for valid UTF-8).
    static bool escapeTo(std::string& out, std::string_view text);
    static void unescapeTo(std::string& out, std::string_view text);

protected:
    bool parseText(std::string_view text) override;
    long parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) override;

private:
    friend class JSON_object;
    enum Form : uint8_t {
        FORM_UNKNOWN = 0,  // not checked yet
        FORM_VALID = 1,    // written as it is
        FORM_REPAIR = 2,   // written in a valid form of the same value
    };
    friend class JSON_abstract;
    struct UndefinedTag {};
    explicit JSON_primitive(UndefinedTag);
    // A node the parser fills at once: no text yet.
    struct ParseTag {};
    explicit JSON_primitive(ParseTag) noexcept : JSON_abstract(JSONTYPE_PRIMITIVE) {}
    void writeSlow(std::string& out) const;

    JSONTextRef m_text;
    mutable Form m_form = FORM_UNKNOWN;
};
