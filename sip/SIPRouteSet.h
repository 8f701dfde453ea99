#pragma once

#include <vector>

#include "net/uri/URI.h"
#include "sip/SIPHeaderField.h"

// An ordered list of route URIs (Route, Record-Route, Service-Route).
class SIPRouteSet {
public:
    SIPRouteSet() = default;
    explicit SIPRouteSet(const UniStrAbstract& text) { parse(text); }
    SIPRouteSet(const SIPRouteSet&) = default;
    SIPRouteSet& operator=(const SIPRouteSet&) = default;
    virtual ~SIPRouteSet() = default;

    // Replaces the set with the comma-separated URIs of text (commas inside
    // angle brackets or quotes do not split).
    void parse(const UniStrAbstract& text);
    void clear() { m_uris.clear(); }
    int getCount() const { return static_cast<int>(m_uris.size()); }
    // A copy; an empty URI outside the range.
    URI getAt(int index) const;
    // count URIs from index from; -1 runs to the end, any other negative
    // count gives an empty set.
    SIPRouteSet slice(int from, int count) const;
    void add(const URI& uri) { m_uris.push_back(uri); }
    // "<a>,<b>".
    virtual UniStr toString() const;

private:
    std::vector<URI> m_uris;
};

class SIPHeaderField_routeset : public SIPHeaderField {
public:
    explicit SIPHeaderField_routeset(int id, const SIPRouteSet& set = SIPRouteSet());
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    UniStr getValue() const override;
    // True when every URI of the value is valid and there is one at least.
    bool onValueSet(const UniStr& value) override;

    virtual SIPRouteSet getRouteSet() const { return m_set; }
    virtual void setRouteSet(const SIPRouteSet& set) { m_set = set; }

private:
    SIPRouteSet m_set;
};
