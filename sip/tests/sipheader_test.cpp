// The header layer: names and ids, the field classes read from received
// values and written back, route sets and the generated identifiers.
#include <gtest/gtest.h>

#include <string>

#include "base/core/UniRef.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPHeader.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRandom.h"
#include "sip/SIPRouteSet.h"

namespace {

// Copies the view into a std::string so that gtest comparisons and failure messages work on plain
// strings.
std::string str(const UniStrAbstract& s) { return std::string(s.view()); }

// prefix, n lower-case hex digits, then suffix (anything when suffix is "*").
bool matchesHex(const std::string& s, const std::string& prefix, size_t n, const std::string& suffix) {
    // A wrong prefix is rejected first. The length check then keeps the digit loop inside the
    // string: prefix "QZ" with n=10 needs at least 12 characters.
    if (s.compare(0, prefix.size(), prefix) != 0 || s.size() < prefix.size() + n) return false;
    // Each of the n characters must be a hex digit and not upper case, so "a1f" passes and "A1F"
    // fails.
    for (size_t i = prefix.size(); i < prefix.size() + n; ++i)
        if (!isxdigit(static_cast<unsigned char>(s[i])) || isupper(static_cast<unsigned char>(s[i]))) return false;
    std::string rest = s.substr(prefix.size() + n);
    // With "*" anything may follow the digits, even nothing. Any other suffix must equal the
    // remainder exactly, so an empty suffix means the string ends right after the digits.
    return suffix == "*" ? true : rest == suffix;
}

// The only field of a fresh block built from one received value.
template <class T>
UniRef<T> make(int id, const char* raw, bool* valid = nullptr) {
    // Each call builds its own block, so the field created is the one at index 0.
    UniRef<SIPHeader> block(new SIPHeader());
    // createField must return true even for text the tests expect to be invalid. The optional
    // valid flag carries the parse result, and the field is still there for later checks.
    EXPECT_TRUE(block->createField(id, raw, valid));
    UniRef<UniHeaderField> f(block->getFieldAt(0));
    // A null pointer here means the id produced a class other than T. The EXPECT records the
    // failure, but the function still returns.
    T* typed = dynamic_cast<T*>(f.get());
    EXPECT_NE(typed, nullptr);
    // The returned reference must keep the field alive after block is released at the end of this
    // function.
    return UniRef<T>::retain(typed);
}

TEST(SIPHeaderNames, IdsAndNames) {
    // Lookup ignores case and accepts compact letters, but the match is exact. A trailing blank,
    // as in "To ", or an unknown name gives 0.
    struct Case {
        const char* name;
        int id;
    } cases[] = {{"i", 11},       {"I", 11},          {"Call-ID", 11},  {"call-id", 11},
                 {"p-user-database", 51}, {"To", 89}, {"To ", 0},       {"X-Unknown", 0},
                 {"", 0},         {"v", 92},          {"CSEQ", 19},     {"x-brantel-pxs-token", 95},
                 {"z", 0},        {"WWW-Authenticate", 94}};
    // The streamed name shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(SIPHeaderField::idOf(c.name), c.id) << "'" << c.name << "'";

    EXPECT_STREQ(SIPHeaderField::nameOf(11, true), "i");
    EXPECT_STREQ(SIPHeaderField::nameOf(11, false), "Call-ID");
    EXPECT_STREQ(SIPHeaderField::nameOf(9, true), "Authentication-Info");
    // Ids outside 1..96, such as 0 and 97, print as "?" in either form.
    EXPECT_STREQ(SIPHeaderField::nameOf(0, false), "?");
    EXPECT_STREQ(SIPHeaderField::nameOf(97, true), "?");
    // Every name comes back to its id, and every compact letter too.
    int compact = 0;
    // Round trip over ids 1..96. The long name always maps back to its id. Where the compact form
    // is a single letter, that letter maps back too; ids with no letter return a longer name and
    // are not counted.
    for (int id = 1; id <= 96; ++id) {
        EXPECT_EQ(SIPHeaderField::idOf(SIPHeaderField::nameOf(id, false)), id);
        const char* letter = SIPHeaderField::nameOf(id, true);
        if (std::string(letter).size() == 1) {
            ++compact;
            EXPECT_EQ(SIPHeaderField::idOf(letter), id);
        }
    }
    // Exactly 20 ids have a one-letter compact form.
    EXPECT_EQ(compact, 20);
}

TEST(SIPHeaderNames, MethodsAndMask) {
    // Method values are single bits: 1 is ACK and 16384 is PUBLISH. 3 combines two bits and 32768
    // lies past the last method, so both print "?".
    EXPECT_STREQ(SIPMethodMask::nameOf(1), "ACK");
    EXPECT_STREQ(SIPMethodMask::nameOf(16384), "PUBLISH");
    EXPECT_STREQ(SIPMethodMask::nameOf(0), "?");
    EXPECT_STREQ(SIPMethodMask::nameOf(3), "?");
    EXPECT_STREQ(SIPMethodMask::nameOf(32768), "?");
    // valueOf ignores case but needs the whole word, so "INVITEX" gives 0.
    EXPECT_EQ(SIPMethodMask::valueOf("invite"), 16);
    EXPECT_EQ(SIPMethodMask::valueOf("SERVICE"), 2048);
    EXPECT_EQ(SIPMethodMask::valueOf("INVITEX"), 0);
}

TEST(SIPHeaderFields, WholeValuesKeepTheirText) {
    const char* raw = "Digest username=\"a\", realm=\"b\";x=1, nonce=\"c\"";
    // For these ids the raw text stays whole. Its commas and semicolons remain in the value, and
    // no parameters are split off.
    for (int id : {9, 10, 20, 56, 57, 94}) {
        auto f = make<SIPHeaderField>(id, raw);
        EXPECT_EQ(str(f->getValue()), raw);
        EXPECT_EQ(f->getParamCount(), 0);
    }
    UniRef<SIPHeader> block(new SIPHeader());
    // Id 0 names no header, so createField refuses it. A name the table lacks goes through
    // addUnknownField, which also keeps its value unsplit.
    EXPECT_FALSE(block->createField(0, "x"));
    EXPECT_TRUE(block->addUnknownField(UniStr("X-Thing"), "a;b=c, d"));
    UniRef<UniHeaderField> u(block->getFieldAt(0));
    // Even with toString(1) the given name is printed, because an unknown field has no compact
    // form.
    EXPECT_EQ(str(u->toString(1)), "X-Thing: a;b=c, d");
}

TEST(SIPHeaderFields, ToWithEscapedDisplayName) {
    // The display name holds escaped quotes. getDisplayName returns it unescaped, while
    // toString(0) reproduces the received text exactly.
    const char* raw = "\"Bob \\\"the\\\" Builder\" <sip:bob@example.com>;tag=abc";
    auto f = make<SIPHeaderField_ToFrom>(89, raw);
    EXPECT_EQ(str(f->getDisplayName()), "Bob \"the\" Builder");
    EXPECT_EQ(str(f->getURI().toString()), "sip:bob@example.com");
    EXPECT_EQ(str(f->getTag()), "abc");
    EXPECT_EQ(str(f->toString(0)), std::string("To: ") + raw);

    // A display name never puts a control character on the wire.
    f->setDisplayName(UniStr("Eve\r\nVia: x"));
    // CR and LF are dropped, not escaped, so the injected text becomes part of the quoted name.
    EXPECT_EQ(str(f->getValue()), "\"EveVia: x\" <sip:bob@example.com>");

    // Without quotes and without a blank before '<'.
    auto g = make<SIPHeaderField_ToFrom>(26, "caller<sip:caller@example.com>;tag=323");
    EXPECT_EQ(str(g->getDisplayName()), "caller");
    EXPECT_EQ(str(g->getTag()), "323");
    // Printing normalizes the field: the name gains quotes, a blank goes before '<', and
    // toString(1) uses the compact name "f" for id 26.
    EXPECT_EQ(str(g->toString(1)), "f: \"caller\" <sip:caller@example.com>;tag=323");

    bool valid = true;
    // Only the valid flag is checked here; the returned field is discarded.
    make<SIPHeaderField_ToFrom>(89, "\"Mr. J. User <sip:j.user@example.com>", &valid);
    EXPECT_FALSE(valid);  // the quote never closes
    make<SIPHeaderField_ToFrom>(89, "<>", &valid);
    // Empty angle brackets hold no URI, so this value fails as well.
    EXPECT_FALSE(valid);
}

TEST(SIPHeaderFields, ContactStarQAndExpires) {
    auto star = make<SIPHeaderField_Contact>(13, "*");
    EXPECT_EQ(str(star->toString(0)), "Contact: *");

    auto c = make<SIPHeaderField_Contact>(13, "<sip:a@10.0.0.1:5070;transport=tcp>;q=0.7;expires=3600");
    EXPECT_FLOAT_EQ(c->getQ(), 0.7f);
    EXPECT_EQ(c->getExpires(), 3600);
    EXPECT_TRUE(c->setQ(0.5f));
    // After setQ the value is written with six decimals, and expires keeps its place after q.
    EXPECT_EQ(str(c->toString(0)), "Contact: <sip:a@10.0.0.1:5070;transport=tcp>;q=0.500000;expires=3600");
    // A q above 1 or an expires below -1 is refused. Setting either to -1 removes that parameter,
    // which is why the print below has none and both getters return -1.
    EXPECT_FALSE(c->setQ(1.5f));
    EXPECT_FALSE(c->setExpires(-2));
    EXPECT_TRUE(c->setExpires(-1));
    EXPECT_TRUE(c->setQ(-1));
    EXPECT_EQ(str(c->toString(1)), "m: <sip:a@10.0.0.1:5070;transport=tcp>");
    EXPECT_EQ(c->getQ(), -1.0f);
    EXPECT_EQ(c->getExpires(), -1);

    // A bare name with blanks around it is the parameter of that name: the
    // last one written wins, and the field prints as it reads back.
    auto blanks = make<SIPHeaderField_Contact>(13, "<sip:a@h>;expires=30;lr ;expires ;x;lr");
    // The bare "expires" replaces "expires=30", so getExpires reports -1. Both spellings of "lr"
    // collapse into a single parameter.
    EXPECT_EQ(str(blanks->getValueWithParams()), "<sip:a@h>;expires;x;lr");
    EXPECT_EQ(blanks->getExpires(), -1);
    auto again = make<SIPHeaderField_Contact>(13, "<sip:a@h>;expires;x;lr");
    EXPECT_EQ(str(again->getValueWithParams()), "<sip:a@h>;expires;x;lr");
    // In the reverse order the later "expires=20" wins, giving 20.
    EXPECT_EQ(make<SIPHeaderField_Contact>(13, "<sip:a@h>;expires ;expires=20")->getExpires(), 20);
}

TEST(SIPHeaderFields, Via) {
    // The sent-by part splits into transport, host and port. branch and rport are the two
    // parameters.
    const char* raw = "SIP/2.0/TCP 192.0.2.4:5070;branch=z9hG4bK776;rport";
    auto v = make<SIPHeaderField_Via>(92, raw);
    EXPECT_EQ(str(v->getTransport()), "TCP");
    EXPECT_EQ(str(v->getHost()), "192.0.2.4");
    EXPECT_EQ(v->getPort(), 5070);
    EXPECT_EQ(str(v->getBranch()), "z9hG4bK776");
    EXPECT_EQ(v->getParamCount(), 2);
    // TCP counts as reliable and udp does not.
    EXPECT_TRUE(v->isReliable());
    EXPECT_EQ(str(v->toString(0)), std::string("Via: ") + raw);

    // Input may have blanks around '/', ';' and '='. They are removed on output, while the
    // transport keeps its case.
    auto u = make<SIPHeaderField_Via>(92, "SIP / 2.0 / udp host.example.com ; branch = z9hG4bK1");
    EXPECT_EQ(str(u->getTransport()), "udp");
    EXPECT_FALSE(u->isReliable());
    // With no port in the text, getSentBy shows port 0.
    EXPECT_EQ(str(u->getSentBy()), "host.example.com:0");
    EXPECT_EQ(str(u->toString(1)), "v: SIP/2.0/udp host.example.com;branch=z9hG4bK1");
    // An empty branch removes the parameter, leaving none.
    u->setBranch(UniStr());
    EXPECT_EQ(u->getParamCount(), 0);

    // An IPv6 reference keeps its brackets in the host, and the port is read after the closing
    // bracket.
    auto six = make<SIPHeaderField_Via>(92, "SIP/2.0/UDP [2001:db8::9:1]:5061;branch=z9hG4bKx");
    EXPECT_EQ(str(six->getHost()), "[2001:db8::9:1]");
    EXPECT_EQ(six->getPort(), 5061);

    bool valid = true;
    // Each of these fails: a port above 65535, a missing transport, a missing sent-by and a
    // non-numeric port.
    for (const char* bad : {"SIP/2.0/UDP host:70000", "SIP/2.0 host", "SIP/2.0/UDP", "SIP/2.0/UDP host:5x"}) {
        make<SIPHeaderField_Via>(92, bad, &valid);
        EXPECT_FALSE(valid) << bad;
    }
}

TEST(SIPHeaderFields, CSeqAndIntegers) {
    // Several blanks between number and method are accepted. The method matches without regard to
    // case and prints in upper case.
    auto c = make<SIPHeaderField_CSeq>(19, "42   invite");
    EXPECT_EQ(c->getNumber(), 42);
    EXPECT_EQ(c->getMethod(), SIPMethodMask::INVITE);
    EXPECT_EQ(str(c->toString(0)), "CSeq: 42 INVITE");

    bool valid = true;
    // With no method the field is invalid, yet the number 42 is kept and the method is 0.
    auto alone = make<SIPHeaderField_CSeq>(19, "42", &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(alone->getNumber(), 42);
    EXPECT_EQ(alone->getMethod(), 0);

    // A number as large as 2^65 fails to parse.
    make<SIPHeaderField_CSeq>(19, "36893488147419103232 INVITE", &valid);
    EXPECT_FALSE(valid);
    // An unknown method name is still valid and keeps its text.
    auto ext = make<SIPHeaderField_CSeq>(19, "7 FOOBAR", &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(str(ext->getValue()), "7 FOOBAR");

    // Built with false, the counter starts at 1.
    SIPHeaderField_CSeq top(SIPMethodMask::BYE, false);
    EXPECT_EQ(top.getNumber(), 1);
    // Incrementing from 2147483647 gives 0 instead of a negative number. setNumber refuses -1 and
    // leaves the 0 in place.
    EXPECT_TRUE(top.setNumber(2147483647));
    EXPECT_EQ(top.increment(), 0);
    EXPECT_FALSE(top.setNumber(-1));
    EXPECT_EQ(top.getNumber(), 0);
    // Built with true, the start number is random but never negative; 50 draws sample this.
    for (int i = 0; i < 50; ++i) {
        SIPHeaderField_CSeq r(SIPMethodMask::INVITE, true);
        EXPECT_GE(r.getNumber(), 0);
    }

    // Each case gives the id, the text, the expected validity and the number left after parsing.
    // For id 33, "300" is invalid and reports 255. "12x" keeps the leading 12, "-5" keeps -5 but
    // is invalid, and the overflowing text reports 2147483647.
    struct Case {
        int id;
        const char* raw;
        bool valid;
        int number;
    } cases[] = {{33, "70", true, 70},       {33, "255", true, 255},  {33, "300", false, 255},
                 {17, "0", true, 0},         {17, "-5", false, -5},  {17, "abc", false, 0},
                 {17, "18446744073709551616", false, 2147483647},    {25, " 3600 ", true, 3600},
                 {35, "12x", false, 12}};
    for (const Case& k : cases) {
        auto n = make<SIPHeaderField_integer>(k.id, k.raw, &valid);
        EXPECT_EQ(valid, k.valid) << k.raw;
        EXPECT_EQ(n->getNumber(), k.number) << k.raw;
    }
}

TEST(SIPHeaderFields, Event) {
    // Text before the dot is the package and text after it the template; the id is a parameter.
    auto e = make<SIPHeaderField_Event>(24, "presence.winfo;id=77");
    EXPECT_EQ(str(e->getPackage()), "presence");
    EXPECT_EQ(str(e->getTemplate()), "winfo");
    EXPECT_EQ(str(e->getId()), "77");
    // With no dot in the name the template is empty.
    SIPHeaderField_Event refer("refer");
    EXPECT_EQ(str(refer.getTemplate()), "");
    EXPECT_EQ(str(refer.getPackage()), "refer");
    SIPHeaderField_Event same("presence.winfo", "77");
    // A match needs the same package, template and id. Clearing the id removes its parameter and
    // ends the match.
    EXPECT_TRUE(e->matches(&same));
    same.setId("");
    EXPECT_FALSE(e->matches(&same));
    EXPECT_EQ(same.getParamCount(), 0);
}

TEST(SIPHeaderFields, RouteSets) {
    const char* raw = "<sip:p1.example.com;lr>,<sip:p2.example.com>";
    auto r = make<SIPHeaderField_routeset>(74, raw);
    SIPRouteSet set = r->getRouteSet();
    ASSERT_EQ(set.getCount(), 2);
    // The first route keeps its lr URI parameter.
    EXPECT_EQ(str(set.getAt(0).toString()), "sip:p1.example.com;lr");
    EXPECT_EQ(str(r->toString(0)), std::string("Route: ") + raw);

    SIPRouteSet three(UniStr("<sip:a>, <sip:b> ,<sip:c>"));
    ASSERT_EQ(three.getCount(), 3);
    // The end index is exclusive and clamped to the count, and -1 reaches the last route. With
    // three routes, -2 yields an empty set.
    EXPECT_EQ(str(three.slice(1, -1).toString()), "<sip:b>,<sip:c>");
    EXPECT_EQ(str(three.slice(0, 2).toString()), "<sip:a>,<sip:b>");
    EXPECT_EQ(str(three.slice(2, 5).toString()), "<sip:c>");
    EXPECT_EQ(three.slice(0, -2).getCount(), 0);
    // getAt past the end returns a URI without a scheme.
    EXPECT_FALSE(three.getAt(3).hasScheme());
    SIPRouteSet copy;
    copy = three;
    // Self-assignment must leave all three routes intact.
    copy = copy;
    EXPECT_EQ(copy.getCount(), 3);
}

TEST(SIPHeaderFields, ClonesKeepTheirClassAndData) {
    auto to = make<SIPHeaderField_ToFrom>(89, "\"A\" <sip:a@b>;tag=t1");
    // clone returns a base pointer, yet both the concrete class and the parsed parts survive.
    UniRef<UniHeaderField> copy(to->clone());
    auto* typed = dynamic_cast<SIPHeaderField_ToFrom*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(str(typed->getTag()), "t1");
    EXPECT_EQ(str(typed->toString(0)), str(to->toString(0)));

    auto via = make<SIPHeaderField_Via>(92, "SIP/2.0/TLS h:5061;branch=b1");
    UniRef<UniHeaderField> viaCopy(via->clone());
    EXPECT_EQ(str(dynamic_cast<SIPHeaderField_Via*>(viaCopy.get())->getBranch()), "b1");
}

TEST(SIPIdentifiers, Formats) {
    // Passing true generates the value at construction.
    SIPHeaderField_Call_ID id(true);
    std::string host;
    // The expected host part replaces each character other than letters, digits, '.' and '-' with
    // '_'.
    const UniStr full = NetUtils::getFullHostName();
    for (char c : full.view())
        host.push_back((isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_');
    // Format: "QZ", ten lower-case hex digits, '@' at index 12, then the host.
    EXPECT_TRUE(matchesHex(str(id.getValue()), "QZ", 10, "*"));
    EXPECT_EQ(str(id.getValue())[12], '@');
    EXPECT_EQ(str(id.getValue()).substr(13), host);

    SIPHeaderField_Call_ID withSuffix(false);
    // The suffix gets the same replacement and is joined with '-'. Blank, CR and LF each become
    // '_', so "call 1\r\n" turns into "call_1__".
    withSuffix.generate("call 1\r\n");
    EXPECT_TRUE(matchesHex(str(withSuffix.getValue()), "QZ", 10, "-call_1__@" + host));

    SIPHeaderField_ToFrom from(false);
    from.generateTag();
    // The tag is "QZ" plus ten hex digits and nothing more, and it is the only parameter.
    EXPECT_TRUE(matchesHex(str(from.getTag()), "QZ", 10, ""));
    EXPECT_EQ(from.getParamCount(), 1);

    SIPHeaderField_Via via;
    via.generateBranch();
    // The branch is "z9hG4bK-", ten hex digits, then "-QZ".
    EXPECT_TRUE(matchesHex(str(via.getBranch()), "z9hG4bK-", 10, "-QZ"));
    // Two consecutive random strings must differ.
    EXPECT_NE(str(getRandomHexString(5)), str(getRandomHexString(5)));
}

}  // namespace
