/*
 * Runs expat once over the whole in-memory document and turns its callbacks into XMLParserDelegate
 * calls through a Context that lives on parse's stack. Character data is gathered and flushed
 * before each element event, so the delegate sees one foundCharacters per run of text however
 * expat splits it. An abort from the delegate, or any entity declaration, stops expat, and parse
 * then reports a single error.
 */
#include "ios/platform/XMLParser.h"

#include <expat.h>

#include <climits>

struct XMLParser::Context {
    XMLParser* self;
    XML_Parser expat;
    std::string text;  // characters since the last element event

    void flushText() {
        if (text.empty()) return;
        if (self->m_delegate) self->m_delegate->foundCharacters(*self, text);
        text.clear();
    }
    void checkAbort() {
        // Checked after each delegate call, so abortParsing takes effect before the next event.
        if (self->m_abort) XML_StopParser(expat, XML_FALSE);
    }

    static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
        auto* c = static_cast<Context*>(user);
        c->flushText();
        std::map<std::string, std::string> attributes;
        // expat passes the attributes as alternating names and values, ending with a null.
        for (int i = 0; atts[i] && atts[i + 1]; i += 2) attributes.emplace(atts[i], atts[i + 1]);
        if (c->self->m_delegate) c->self->m_delegate->didStartElement(*c->self, name, attributes);
        c->checkAbort();
    }
    static void XMLCALL onEnd(void* user, const XML_Char* name) {
        auto* c = static_cast<Context*>(user);
        c->flushText();
        if (c->self->m_delegate) c->self->m_delegate->didEndElement(*c->self, name);
        c->checkAbort();
    }
    static void XMLCALL onText(void* user, const XML_Char* s, int len) {
        static_cast<Context*>(user)->text.append(s, static_cast<size_t>(len));
    }
    // Any entity declaration, in the internal or the external subset, marks the parse aborted.
    static void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* c = static_cast<Context*>(user);
        c->self->m_abort = true;
        XML_StopParser(c->expat, XML_FALSE);
    }
};


bool XMLParser::parse() {
    m_abort = false;
    m_errorCode = 0;
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) {
        m_errorCode = XML_ERROR_NO_MEMORY;
        if (m_delegate) m_delegate->parseErrorOccurred(*this, m_errorCode, "out of memory");
        return false;
    }
    Context c{this, p, {}};
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, Context::onStart, Context::onEnd);
    XML_SetCharacterDataHandler(p, Context::onText);
    XML_SetEntityDeclHandler(p, Context::onEntityDecl);
    // XML_Parse takes an int length, so larger documents fail without being parsed. The single
    // call is marked final.
    const bool ok = m_data.size() <= static_cast<size_t>(INT_MAX) &&
                    XML_Parse(p, m_data.data(), static_cast<int>(m_data.size()), XML_TRUE) == XML_STATUS_OK &&
                    !m_abort;
    if (ok) {
        if (m_delegate) m_delegate->parserDidEndDocument(*this);
    } else {
        // A stop can leave expat's own code at none; the abort code is reported then, so the error
        // is never zero.
        m_errorCode = XML_GetErrorCode(p) != XML_ERROR_NONE ? static_cast<int>(XML_GetErrorCode(p))
                                                              : static_cast<int>(XML_ERROR_ABORTED);
        if (m_delegate)
            m_delegate->parseErrorOccurred(*this, m_errorCode,
                                           XML_ErrorString(static_cast<XML_Error>(m_errorCode)));
    }
    XML_ParserFree(p);
    return ok;
}
