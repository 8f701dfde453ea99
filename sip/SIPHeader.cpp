/*
 * Turns one received header line, given as a header id and its raw text, into the field class that
 * can read it, and appends that field to the header. Headers the id table does not know take a
 * separate path and keep their received name. On each path, the optional valid flag reports
 * whether the value could be read. The return value reports only whether the append succeeded, so
 * a field whose value could not be read is still kept.
 */
#include "sip/SIPHeader.h"

#include "base/core/UniRef.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPRouteSet.h"

bool SIPHeader::isWholeValue(int id) {
    switch (id) {
        case SIP_HDR_AUTHENTICATION_INFO:
        case SIP_HDR_AUTHORIZATION:
        case SIP_HDR_DATE:
        case SIP_HDR_PROXY_AUTHENTICATE:
        case SIP_HDR_PROXY_AUTHORIZATION:
        case SIP_HDR_WWW_AUTHENTICATE:
            return true;
        default:
            return false;
    }
}

bool SIPHeader::createField(int id, std::string_view raw, bool* valid) {
    // An id outside 1..SIP_HDR_COUNT builds no field: valid is set false and nothing is appended.
    if (id < 1 || id > SIP_HDR_COUNT) {
        if (valid) *valid = false;
        return false;
    }
    UniRef<SIPHeaderField> field;
    bool ok = true;
    const UniStr text(raw);
    // Whole values go through setValue rather than setValueAndParams, so their own commas and
    // semicolons stay in the text. They also skip trimParamNames, since no parameters were split
    // off.
    if (isWholeValue(id)) {
        field.reset(new SIPHeaderField(id));
        ok = field->setValue(text);
        if (valid) *valid = ok;
        return addField(field.get());
    }
    switch (id) {
        case SIP_HDR_CONTACT:
        case SIP_HDR_FROM:
        case SIP_HDR_TO: {
            // These three read the raw string_view through parseRaw rather than the UniStr. That
            // lets the quoted display name and the NUL checks see every received byte.
            SIPHeaderField_uri* f;
            if (id == SIP_HDR_CONTACT)
                f = new SIPHeaderField_Contact();
            else
                f = new SIPHeaderField_ToFrom(id == SIP_HDR_TO);
            field.reset(f);
            ok = f->parseRaw(raw);
            break;
        }
        case SIP_HDR_CALL_ID:
            // A Call-ID has no parameters, and its words may hold a lone '"'.
            field.reset(new SIPHeaderField_Call_ID(false));
            ok = field->setValue(text);
            break;
        case SIP_HDR_CONTENT_LENGTH:
        case SIP_HDR_EXPIRES:
        case SIP_HDR_MAX_FORWARDS:
        case SIP_HDR_MIN_EXPIRES:
            // The number 0 is only a start: setValueAndParams replaces it through the integer
            // value hook.
            field.reset(new SIPHeaderField_integer(id, 0));
            ok = field->setValueAndParams(text);
            break;
        case SIP_HDR_CSEQ:
            field.reset(new SIPHeaderField_CSeq(0, false));
            ok = field->setValueAndParams(text);
            break;
        case SIP_HDR_EVENT:
            field.reset(new SIPHeaderField_Event());
            ok = field->setValueAndParams(text);
            break;
        case SIP_HDR_RECORD_ROUTE:
        case SIP_HDR_ROUTE:
        case SIP_HDR_SERVICE_ROUTE:
            field.reset(new SIPHeaderField_routeset(id));
            ok = field->setValueAndParams(text);
            break;
        case SIP_HDR_VIA:
            field.reset(new SIPHeaderField_Via());
            ok = field->setValueAndParams(text);
            break;
        default:
            field.reset(new SIPHeaderField(id));
            ok = field->setValueAndParams(text);
            break;
    }
    // Runs after the value and parameters are split, so names received with blanks before a ';'
    // are merged or renamed before the field is stored.
    field->trimParamNames();
    if (valid) *valid = ok;
    return addField(field.get());
}

bool SIPHeader::addUnknownField(const UniStrAbstract& name, std::string_view raw, bool* valid) {
    UniRef<SIPHeaderField_unknown> field(new SIPHeaderField_unknown(name));
    bool ok = field->setValue(UniStr(raw));
    // An unknown header is valid only if its value was read and its received name also passes
    // UniHeaderField::isValidText.
    if (valid) *valid = ok && UniHeaderField::isValidText(name.view(), false);
    return addField(field.get());
}
