/*
 * Keeps a growable list of heap-allocated string copies on top of an unsynchronized UniVector, and
 * splits text into such strings. Insertions go through add, which copies the text and deletes the
 * copy again if the vector refuses it, while remove and removeAll delete what they take out, so
 * only the array frees its strings. UniStrTokenizer cuts its text once into a synchronized
 * UniVector of owned strings, which getToken and toArray hand out as copies.
 */
#include "base/containers/UniStrArray.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "base/strings/UniStrBuf.h"

namespace {

UniStr* at(const UniVector& v, int index)
{
    return static_cast<UniStr*>(v.elementAt(index));
}

}  // namespace

UniStrArray::UniStrArray() : m_items(new UniVector(false, UniVector::kGrowStep)) {}

UniStrArray::UniStrArray(const UniStrArray& other) : UniStrArray()
{
    copyFrom(other);
}

// The emptied source keeps a null m_items, which size, getPtr, remove and removeAll treat as empty
// and add replaces with a fresh vector.
UniStrArray::UniStrArray(UniStrArray&& other) noexcept : m_items(other.m_items)
{
    other.m_items = nullptr;
}

UniStrArray& UniStrArray::operator=(const UniStrArray& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

UniStrArray& UniStrArray::operator=(UniStrArray&& other) noexcept
{
    if (this != &other) {
        if (m_items) {
            removeAll();
            delete m_items;
        }
        m_items = other.m_items;
        other.m_items = nullptr;
    }
    return *this;
}

UniStrArray::~UniStrArray()
{
    if (m_items) {
        removeAll();
        delete m_items;
    }
}

void UniStrArray::copyFrom(const UniStrArray& other)
{
    // Copying an array into itself must not empty it first.
    if (this == &other)
        return;
    removeAll();
    addAll(other, -1);
}

void UniStrArray::add(const UniStrAbstract& text, int index)
{
    if (!m_items)
        m_items = new UniVector(false, UniVector::kGrowStep);
    auto* copy = new UniStr(text);
    // An index equal to the size inserts at the end; any other out-of-range index, such as the
    // default -1, appends.
    const bool stored = (index >= 0 && index <= m_items->size()) ? m_items->insertElementAt(index, copy)
                                                                 : m_items->addElement(copy);
    // The vector refused the pointer, so the copy is freed here.
    if (!stored)
        delete copy;
}

void UniStrArray::add(const char* text, int index)
{
    add(UniStr(text), index);
}

void UniStrArray::addAll(const UniStrArray& other, int index)
{
    // Copies first, so that adding an array to itself sees its old contents.
    std::vector<UniStr> copies;
    const int n = other.size();
    copies.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        copies.push_back(*other.getPtr(i));
    // Example: [a, b] added to itself at index 1 copies a and b first, then inserts a at 1 and b
    // at 2, giving [a, a, b, b].
    if (index < 0 || index > size()) {
        for (const UniStr& s : copies)
            add(s, -1);
    } else {
        for (const UniStr& s : copies)
            add(s, index++);
    }
}

UniStr UniStrArray::get(int index) const
{
    const UniStr* s = getPtr(index);
    return s ? *s : UniStr();
}

UniStr* UniStrArray::getPtr(int index)
{
    return m_items ? at(*m_items, index) : nullptr;
}

const UniStr* UniStrArray::getPtr(int index) const
{
    return m_items ? at(*m_items, index) : nullptr;
}

int UniStrArray::size() const
{
    return m_items ? m_items->size() : 0;
}

bool UniStrArray::remove(int index)
{
    if (!m_items)
        return false;
    auto* s = static_cast<UniStr*>(m_items->removeElementAt(index));
    if (!s)
        return false;
    delete s;
    return true;
}

void UniStrArray::removeAll()
{
    if (!m_items)
        return;
    const int n = m_items->size();
    // Strings are deleted before the vector drops its pointers and resets to kGrowStep slots.
    for (int i = 0; i < n; ++i)
        delete at(*m_items, i);
    m_items->removeAllElements(UniVector::kGrowStep);
}

int UniStrArray::indexOf(const char* text) const
{
    if (!text)
        return -1;
    const int n = size();
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(getPtr(i)->c_str(), text) == 0)
            return i;
    }
    return -1;
}

int UniStrArray::indexOfIgnoreCase(const char* text) const
{
    if (!text)
        return -1;
    const int n = size();
    for (int i = 0; i < n; ++i) {
        if (strcasecmp(getPtr(i)->c_str(), text) == 0)
            return i;
    }
    return -1;
}

bool UniStrArray::contains(const UniStrAbstract& text) const
{
    return indexOf(text.c_str()) != -1;
}

bool UniStrArray::contains(const char* text) const
{
    return indexOf(text) != -1;
}

bool UniStrArray::containsIgnoreCase(const UniStrAbstract& text) const
{
    return indexOfIgnoreCase(text.c_str()) != -1;
}

bool UniStrArray::containsIgnoreCase(const char* text) const
{
    return indexOfIgnoreCase(text) != -1;
}

UniStr UniStrArray::join(const char* separator, const char* quote) const
{
    if (!separator)
        separator = "";
    if (!quote)
        quote = "";
    // Example: [x, y] with separator "," and quote "'" gives 'x','y'; an empty array gives the
    // empty string.
    UniStrBuf out;
    const int n = size();
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out.append(separator);
        out.append(quote);
        out.append(*getPtr(i));
        out.append(quote);
    }
    return UniStr(out);
}

// --- UniStrTokenizer ---

UniStrTokenizer::UniStrTokenizer(const UniStrAbstract& text, const char* delimiters, int flags)
    : m_tokens(true, UniVector::kGrowStep)
{
    tokenize(text, delimiters, flags);
}

UniStrTokenizer::UniStrTokenizer(const UniStrAbstract& text, char delimiter, int flags)
    : m_tokens(true, UniVector::kGrowStep)
{
    // A one-byte delimiter set; with '\0' as delimiter the set is empty and the whole text becomes
    // a single token.
    const char delimiters[2] = {delimiter, '\0'};
    tokenize(text, delimiters, flags);
}

UniStrTokenizer::~UniStrTokenizer()
{
    const int n = m_tokens.size();
    for (int i = 0; i < n; ++i)
        delete at(m_tokens, i);
    m_tokens.removeAllElements(0);
}

void UniStrTokenizer::tokenize(const UniStrAbstract& text, const char* delimiters, int flags)
{
    const bool keepEmpty = (flags & SKIP_EMPTY) == 0;
    const char* s = text.c_str();
    const int len = text.length();
    // Empty text gives no tokens, even when empty tokens are kept.
    if (len <= 0)
        return;
    if (!delimiters)
        delimiters = "";
    // The '\0' test matters because strchr finds the terminator of the delimiter set, which would
    // otherwise make every NUL byte in the text a delimiter.
    auto isDelim = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    auto store = [this](const char* p, int n) {
        // An empty token skips setText and stays a default UniStr; one the vector refuses is
        // deleted.
        auto* token = new UniStr();
        if (n > 0)
            token->setText(p, n);
        if (!m_tokens.addElement(token))
            delete token;
    };

    // Example with delimiter ',': "a,,b" gives a, empty, b and ",a" gives empty, a; with
    // SKIP_EMPTY both yield only the non-empty tokens.
    int pos = 0;
    while (pos < len) {
        if (isDelim(s[pos])) {
            // Leading delimiter, or the second of two adjacent ones.
            if (keepEmpty)
                store(s, 0);
            ++pos;
            continue;
        }
        int end = pos;
        while (end < len && !isDelim(s[end]))
            ++end;
        store(s + pos, end - pos);
        // Steps over the delimiter that ended the token, so only a second adjacent delimiter
        // reaches the empty-token branch.
        pos = end + 1;
    }
    // A trailing delimiter adds one empty last token: "a," gives a and empty.
    if (keepEmpty && isDelim(s[len - 1]))
        store(s, 0);
}

int UniStrTokenizer::countTokens() const
{
    return m_tokens.size();
}

UniStr UniStrTokenizer::getToken(int index) const
{
    const UniStr* s = at(m_tokens, index);
    return s ? *s : UniStr();
}

UniStrArray UniStrTokenizer::toArray() const
{
    UniStrArray out;
    const int n = m_tokens.size();
    for (int i = 0; i < n; ++i)
        out.add(*at(m_tokens, i));
    return out;
}
