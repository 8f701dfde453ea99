/*
 * Reads and writes a Via header value of the form "SIP/2.0/<transport> <host>[:<port>]".
 * onValueSet splits a received value into transport, host and port, and getValue prints them back.
 * The branch is held twice, once as a field and once as the "branch" parameter: onParamSet updates
 * the field when a parameter arrives, and setBranch writes both. clone and copyTo carry the four
 * fields across, on top of the base copy.
 */
#include "sip/SIPHeaderFieldVia.h"

#include <string>

#include "sip/SIPRandom.h"
#include "sip/SIPText.h"

SIPHeaderField_Via::SIPHeaderField_Via() : SIPHeaderField(SIP_HDR_VIA) {}

UniHeaderField* SIPHeaderField_Via::clone() const {
    auto* copy = new SIPHeaderField_Via();
    copyTo(copy);
    return copy;
}

// The base copy runs first. The Via fields are copied only when the target really is a Via; any
// other header type gets only the base part.
void SIPHeaderField_Via::copyTo(UniHeaderField* other) const {
    UniHeaderField::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_Via*>(other)) {
        o->m_transport = m_transport;
        o->m_host = m_host;
        o->m_port = m_port;
        o->m_branch = m_branch;
    }
}

UniStr SIPHeaderField_Via::getValue() const {
    std::string out = "SIP/2.0/";
    out.append(m_transport.view());
    out.push_back(' ');
    out.append(m_host.view());
    // A port of 0 means none and is left out, so "h" with port 0 prints as "SIP/2.0/UDP h", while
    // getSentBy prints "h:0".
    if (m_port != 0) {
        out.push_back(':');
        out.append(std::to_string(m_port));
    }
    return UniStr(std::string_view(out));
}

bool SIPHeaderField_Via::onValueSet(const UniStr& value) {
    // Blanks around '/' in the sent-protocol are allowed.
    std::string text;
    std::string_view v = siptext::trim(value.view());
    // Each run of blanks that touches a slash, on either side, is dropped whole: i jumps to the
    // run's last blank, then ++i. The check on the previous character looks at the output built so
    // far. For example, "SIP / 2.0 /UDP h:5060" becomes "SIP/2.0/UDP h:5060".
    for (size_t i = 0; i < v.size(); ++i) {
        if (siptext::isBlank(v[i])) {
            size_t j = i;
            while (j < v.size() && siptext::isBlank(v[j])) ++j;
            const bool nextSlash = j < v.size() && v[j] == '/';
            const bool prevSlash = !text.empty() && text.back() == '/';
            if (nextSlash || prevSlash) {
                i = j - 1;
                continue;
            }
        }
        text.push_back(v[i]);
    }
    std::string_view t(text);
    size_t blank = t.find_first_of(" \t");
    std::string_view protocol = t.substr(0, blank);
    // With no blank at all, the whole text is the protocol and sent-by is empty, so the final
    // check on the host fails.
    std::string_view sentBy = blank == std::string_view::npos ? std::string_view() : siptext::trim(t.substr(blank));

    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        size_t slash = protocol.find('/', from);
        parts.push_back(protocol.substr(from, slash == std::string_view::npos ? slash : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    bool ok = parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty();
    // The transport is stored even when ok is already false, for example with four parts, as long
    // as there are at least three.
    m_transport = parts.size() >= 3 ? UniStr(parts[2]) : UniStr();

    std::string_view host, port;
    // A bracketed host is kept whole, brackets included. For "[::1]:5070", close is 4, so the host
    // is "[::1]" and the port text is ":5070". A missing ']' takes the whole rest as the host and
    // fails.
    if (!sentBy.empty() && sentBy.front() == '[') {
        size_t close = sentBy.find(']');
        host = sentBy.substr(0, close == std::string_view::npos ? sentBy.size() : close + 1);
        ok = ok && close != std::string_view::npos;
        port = sentBy.substr(host.size());
    } else {
        size_t end = sentBy.find_first_of(": \t");
        host = sentBy.substr(0, end);
        port = end == std::string_view::npos ? std::string_view() : sentBy.substr(end);
    }
    port = siptext::trim(port);
    m_host = UniStr(host);
    m_port = 0;
    if (!port.empty()) {
        // Anything after the host that does not start with ':', as in "h x", returns false at
        // once. m_host has already been set by then and m_port is 0.
        if (port.front() != ':') return false;
        int64_t n = 0;
        // parseNumber is called before ok is tested, so m_port takes the parsed number even when
        // the protocol part already failed.
        ok = siptext::parseNumber(port.substr(1), 65535, n) && ok;
        m_port = static_cast<int32_t>(n);
    }
    return ok && !host.empty();
}

bool SIPHeaderField_Via::onParamSet(const UniStr& name, const UniStr& value) {
    // The name is matched case-insensitively, and every parameter is accepted.
    if (siptext::equalsIgnoreCase(name.view(), "branch")) m_branch = value;
    return true;
}

void SIPHeaderField_Via::setBranch(const UniStrAbstract& branch) {
    if (branch.isEmpty()) {
        removeParam("branch");
        m_branch = UniStr();
        return;
    }
    // m_branch changes only when the parameter was really set, which keeps the two in step.
    if (setParam("branch", branch)) m_branch = branch;
}

// Any other transport, UDP included, counts as not reliable.
bool SIPHeaderField_Via::isReliable() const {
    std::string_view t = m_transport.view();
    return siptext::equalsIgnoreCase(t, "TCP") || siptext::equalsIgnoreCase(t, "SCTP") ||
           siptext::equalsIgnoreCase(t, "TLS");
}

UniStr SIPHeaderField_Via::getSentBy() const {
    std::string out(m_host.view());
    out.push_back(':');
    out.append(std::to_string(m_port));
    return UniStr(std::string_view(out));
}

void SIPHeaderField_Via::generateBranch() {
    // Goes through setBranch, so the "branch" parameter is written as well.
    setBranch(UniStr("z9hG4bK-") + getRandomHexString(5) + "-QZ");
}
