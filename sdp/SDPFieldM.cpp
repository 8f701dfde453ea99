/*
 * Holds a media line as four texts: media, port text, protocol and a blank-separated format list.
 * parse splits the line at white space and rejoins everything after the third token as the format
 * list. The port number and count, the format count and single formats are read out of the stored
 * texts when asked, so setPortText and setFormats take effect at once. setPort writes a checked
 * port text.
 */
#include "sdp/SDPFieldM.h"

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

namespace {

// "digits" or "digits/digits": the port field of RFC 4566.
bool isPortText(std::string_view t) {
    // "49170" and "49170/2" pass; "", "/2", "49170/" and "49170/2/3" fail. The emptiness checks
    // are needed because isDigits accepts an empty text.
    size_t slash = t.find('/');
    if (slash == std::string_view::npos) return !t.empty() && sdptext::isDigits(t);
    return slash > 0 && slash + 1 < t.size() && sdptext::isDigits(t.substr(0, slash)) &&
           sdptext::isDigits(t.substr(slash + 1));
}

}  // namespace

SDPFieldM::SDPFieldM(int mediaIndex) : SDPField(SDPFIELD_M, mediaIndex) {}

SDPFieldM::~SDPFieldM() = default;

UniStr SDPFieldM::getValueText() const {
    UniStrBuf out;
    out.append(m_media);
    out.append(' ');
    out.append(m_portText);
    out.append(' ');
    out.append(m_protocol);
    out.append(' ');
    out.append(m_formats);
    return UniStr(out);
}

SDPField* SDPFieldM::clone() const {
    auto* copy = new SDPFieldM(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldM::parse(const UniStrAbstract& text) {
    std::string_view tokens[3];
    UniStrBuf formats;
    int n = 0;
    // The first three tokens are kept as views, and every later one is appended after one blank,
    // so runs of blanks or tabs between formats become single blanks: "audio 49170 RTP/AVP 0 8"
    // gives formats "0 8".
    sdptext::forEachToken(text.view(), sdptext::kWhite, [&](std::string_view t) {
        if (n < 3) {
            tokens[n] = t;
        } else {
            if (!formats.isEmpty()) formats.append(' ');
            formats.append(t);
        }
        ++n;
        return true;
    });
    m_media = sdptext::str(tokens[0]);
    if (isPortText(tokens[1])) {
        m_portText = sdptext::str(tokens[1]);
        m_protocol = sdptext::str(tokens[2]);
    } else {
        m_portText = "0";
        m_protocol = sdptext::str(tokens[1]);
    }
    m_formats = formats;
    return true;
}

void SDPFieldM::copyTo(SDPField* other) const {
    if (auto* m = dynamic_cast<SDPFieldM*>(other); m && m != this) {
        m->m_media = m_media;
        m->m_portText = m_portText;
        m->m_protocol = m_protocol;
        m->m_formats = m_formats;
    }
    SDPField::copyTo(other);
}

UniStr SDPFieldM::getMedia() const { return m_media; }
UniStr SDPFieldM::getPortText() const { return m_portText; }
UniStr SDPFieldM::getProtocol() const { return m_protocol; }
UniStr SDPFieldM::getFormats() const { return m_formats; }
void SDPFieldM::setMedia(const UniStrAbstract& media) { m_media = media; }
void SDPFieldM::setMedia(const char* media) { setMedia(UniStr(media)); }
void SDPFieldM::setPortText(const UniStrAbstract& port) { m_portText = port; }
void SDPFieldM::setPortText(const char* port) { setPortText(UniStr(port)); }
void SDPFieldM::setProtocol(const UniStrAbstract& protocol) { m_protocol = protocol; }
void SDPFieldM::setProtocol(const char* protocol) { setProtocol(UniStr(protocol)); }
void SDPFieldM::setFormats(const UniStrAbstract& formats) { m_formats = formats; }
void SDPFieldM::setFormats(const char* formats) { setFormats(UniStr(formats)); }

bool SDPFieldM::setPort(int port, int count) {
    // The unsigned cast makes the mask also refuse negative ports, whose high bits are set: -1 and
    // 65536 both give false.
    if ((static_cast<unsigned>(port) & ~0xFFFFu) != 0 || count <= 0) return false;
    UniStrBuf out;
    out.append(port);
    if (count > 1) {
        out.append('/');
        out.append(count);
    }
    m_portText = out;
    return true;
}

int SDPFieldM::getPort() const {
    std::string_view t = m_portText.view();
    size_t slash = t.find('/');
    // With no slash, find gives npos and substr keeps the whole text, so "49170/2" and "49170"
    // both give 49170.
    return static_cast<int>(readNumber(t.substr(0, slash), 0, kMaxPort, 0));
}

int SDPFieldM::getPortCount() const {
    std::string_view t = m_portText.view();
    size_t slash = t.find('/');
    if (slash == std::string_view::npos) return 1;
    return static_cast<int>(readNumber(t.substr(slash + 1), 1, kMaxPort, 1));
}

int SDPFieldM::getFormatCount() const { return sdptext::countTokens(m_formats.view(), " "); }

UniStr SDPFieldM::getFirstFormat() const { return getFormat(0); }

UniStr SDPFieldM::getFormat(int index) const {
    if (index < 0) return UniStr();
    return sdptext::str(sdptext::token(m_formats.view(), " ", index));
}

bool SDPFieldM::hasFormat(const char* format) const { return hasFormat(UniStr(format)); }

bool SDPFieldM::hasFormat(const UniStrAbstract& format) const {
    bool found = false;
    sdptext::forEachToken(m_formats.view(), " ", [&](std::string_view t) {
        // Returning !found stops the walk at the first match; otherwise found ends false after the
        // last format.
        found = sdptext::equalsIgnoreCase(t, format.view());
        return !found;
    });
    return found;
}
