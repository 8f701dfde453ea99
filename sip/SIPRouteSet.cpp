/*
 * Keeps route URIs in order, parses them from a comma-separated header value and writes them back,
 * each in angle brackets. SIPHeaderField_routeset wraps a set as a header field whose value is
 * that text; setting its value reparses the text and keeps the result even when the value is
 * refused.
 */
#include "sip/SIPRouteSet.h"

#include <string>

#include "sip/SIPText.h"

void SIPRouteSet::parse(const UniStrAbstract& text) {
    // The set is rebuilt from empty, not appended to.
    m_uris.clear();
    std::string_view t = text.view();
    int from = 0;
    // The <= lets a piece after the last comma be read; empty pieces are dropped, so "<a>,,<b>,"
    // yields two URIs.
    while (from <= static_cast<int>(t.size())) {
        int comma = UniHeaderField::findUnprotected(t, ',', from);
        size_t end = comma < 0 ? t.size() : static_cast<size_t>(comma);
        std::string_view piece = siptext::trim(t.substr(static_cast<size_t>(from), end - static_cast<size_t>(from)));
        if (!piece.empty()) m_uris.emplace_back(UniStr(piece), "sip");
        if (comma < 0) break;
        from = comma + 1;
    }
}

URI SIPRouteSet::getAt(int index) const {
    if (index < 0 || index >= getCount()) return URI();
    return m_uris[static_cast<size_t>(index)];
}

SIPRouteSet SIPRouteSet::slice(int from, int count) const {
    SIPRouteSet out;
    // A negative start, or a negative count other than -1, gives an empty set.
    if (from < 0 || (count < 0 && count != -1)) return out;
    // Copying stops at the end of the set, so from 2 with count 5 on a set of 4 copies indexes 2
    // and 3.
    for (int i = from; i < getCount() && (count == -1 || i < from + count); ++i)
        out.m_uris.push_back(m_uris[static_cast<size_t>(i)]);
    return out;
}

UniStr SIPRouteSet::toString() const {
    std::string out;
    for (const URI& uri : m_uris) {
        // No blank follows the comma: "<a>,<b>".
        if (!out.empty()) out.push_back(',');
        out.push_back('<');
        out.append(uri.toString().view());
        out.push_back('>');
    }
    return UniStr(std::string_view(out));
}

SIPHeaderField_routeset::SIPHeaderField_routeset(int id, const SIPRouteSet& set) : SIPHeaderField(id), m_set(set) {}

UniHeaderField* SIPHeaderField_routeset::clone() const {
    // Built with the same header type and then filled by copyTo, which copies the set.
    auto* copy = new SIPHeaderField_routeset(m_type);
    copyTo(copy);
    return copy;
}

void SIPHeaderField_routeset::copyTo(UniHeaderField* other) const {
    UniHeaderField::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_routeset*>(other)) o->m_set = m_set;
}

UniStr SIPHeaderField_routeset::getValue() const { return m_set.toString(); }

bool SIPHeaderField_routeset::onValueSet(const UniStr& value) {
    // The parsed set is stored before the checks, so a refused value still replaces the old set.
    // An empty value, or any invalid URI in it, returns false.
    SIPRouteSet set(value);
    m_set = set;
    if (set.getCount() == 0) return false;
    for (int i = 0; i < set.getCount(); ++i)
        if (!set.getAt(i).isValid()) return false;
    return true;
}
