/*
 * Checks URI parsing, printing and editing with a gtest table and focused cases. Each table text
 * is parsed with a default scheme, every part is read back through the getters, and the text is
 * printed with toString(false). It is then parsed again to confirm that the printed form is
 * stable. Further tests cover default ports, security by scheme or transport, escaping done by the
 * setters, parameter and header lists, refusal of hosts and ports that would read back
 * differently, equality, and fromMessage, which keeps other absolute URIs as opaque text.
 */
#include "net/uri/URI.h"

#include <gtest/gtest.h>

namespace {

// One row of the parse table: the input text and the expected value of each part after parsing
// with "sip" as the default scheme. An empty port string means hasPort() must be false. printed is
// the expected toString(false) result.
struct ParseCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* parameters;
    const char* headers;
    const char* printed;
};

// Text without a scheme becomes sip, and so does "callto" in both spellings shown. Other schemes
// keep their spelling. Angle brackets and surrounding blanks are stripped, and an empty text gives
// "sip:" with every part empty.
const ParseCase kParseCases[] = {
    {"alice@example.com", "sip", "alice", "", "example.com", "", "", "", "sip:alice@example.com"},
    {"callto:alice@example.com", "sip", "alice", "", "example.com", "", "", "",
     "sip:alice@example.com"},
    {"CallTo:alice@example.com", "sip", "alice", "", "example.com", "", "", "",
     "sip:alice@example.com"},
    {"SIP:Bob@Example.com", "SIP", "Bob", "", "Example.com", "", "", "", "SIP:Bob@Example.com"},
    {"  <sips:bob:secret@10.0.0.1:5071;transport=tls>  ", "sips", "bob", "secret", "10.0.0.1",
     "5071", "transport=tls", "", "sips:bob:secret@10.0.0.1:5071;transport=tls"},
    {"<sip:proxy.example.com:5080;transport=TCP;lr>", "sip", "", "", "proxy.example.com", "5080",
     "transport=TCP;lr", "", "sip:proxy.example.com:5080;transport=TCP;lr"},
    // ';' and '?' before '@' belong to the user.
    {"sip:a;b?c@host;p=1?h=2;x", "sip", "a;b?c", "", "host", "", "p=1", "h=2;x",
     "sip:a;b?c@host;p=1?h=2;x"},
    {"sip:host;p=1?h=a;b&k=v", "sip", "", "", "host", "", "p=1", "h=a;b&k=v",
     "sip:host;p=1?h=a;b&k=v"},
    {"h323:gk.example.com;service=ls", "h323", "", "", "gk.example.com", "", "service=ls", "",
     "h323:gk.example.com;service=ls"},
    {"1234", "sip", "", "", "1234", "", "", "", "sip:1234"},
    {"", "sip", "", "", "", "", "", "", "sip:"},
    // A user with characters outside the user set is escaped on parsing;
    // an existing escape stays.
    {"sip:j doe%41@h", "sip", "j%20doe%41", "", "h", "", "", "", "sip:j%20doe%41@h"},
    // Control characters never stay raw in any part.
    {"sip:a@h;x=1\r\nVia: evil?y=\n", "sip", "a", "", "h", "", "x=1%0d%0aVia:%20evil", "y=",
     "sip:a@h;x=1%0d%0aVia:%20evil?y="},
    // Blanks, bytes outside ASCII and the characters that end a URI in a
    // header field are escaped in parameters and headers.
    {"sip:bob@h;x=a b<c>\"?s=hi there\xc3\xa9", "sip", "bob", "", "h", "", "x=a%20b%3cc%3e%22",
     "s=hi%20there%c3%a9", "sip:bob@h;x=a%20b%3cc%3e%22?s=hi%20there%c3%a9"},
    // A second '@' in parameters or headers is data of that part, escaped
    // so that it never reads back as the end of a user part.
    {"sip:bob@h;maddr=a@b?to=c@d", "sip", "bob", "", "h", "", "maddr=a%40b", "to=c%40d",
     "sip:bob@h;maddr=a%40b?to=c%40d"},
    {"sip:@h?x=a@b", "sip", "", "", "h", "", "", "x=a%40b", "sip:h?x=a%40b"},
    {"sip:*", "sip", "", "", "*", "", "", "", "sip:*"},
};

TEST(URITest, ParsesAndPrintsTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        const URI uri(c.text, "sip");
        EXPECT_STREQ(uri.getScheme().c_str(), c.scheme);
        EXPECT_STREQ(uri.getUser().c_str(), c.user);
        EXPECT_STREQ(uri.getPassword().c_str(), c.password);
        EXPECT_STREQ(uri.getHost().c_str(), c.host);
        // Only the presence of a port is compared here; its digits are checked through the printed
        // text.
        EXPECT_EQ(uri.hasPort(), *c.port != '\0');
        EXPECT_STREQ(uri.getParameters().c_str(), c.parameters);
        EXPECT_STREQ(uri.getHeaders().c_str(), c.headers);
        EXPECT_STREQ(uri.toString(false).c_str(), c.printed);
        // Every row has a scheme afterwards, even the empty one, because the default fills it in.
        EXPECT_TRUE(uri.hasScheme());
        // Printing and parsing again is stable.
        const URI again(uri.toString(false), "sip");
        EXPECT_TRUE(again.equals(uri));
        EXPECT_STREQ(again.toString(false).c_str(), c.printed);
    }
}

TEST(URITest, DefaultSchemeAndEmpty) {
    EXPECT_FALSE(URI().hasScheme());
    // A default-built URI has no scheme and prints only the separator ':'.
    EXPECT_STREQ(URI().toString(false).c_str(), ":");
    // A default scheme given with a trailing ':' still prints as "sips" with a single colon.
    EXPECT_STREQ(URI("bob@h", "sips:").toString(false).c_str(), "sips:bob@h");
    URI star;
    // A scheme of "*" prints alone, with no ':' after it.
    star.setScheme("*");
    EXPECT_STREQ(star.toString(false).c_str(), "*");
}

// getPort() returns an explicit non-zero port, otherwise a default: 5061 for sips or transport=tls
// in any case and position, 5060 for other sip, 1719 for h323 with service ls or rs, 1720 for
// service cs, and 0 for h323 without a service. Port 0 counts as absent, so "sip:h:0" gives 5060.
TEST(URITest, DefaultPorts) {
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"sip:h", 5060},
        {"sip:h;transport=tls", 5061},
        {"sip:h;transport=TLS", 5061},
        {"sip:h;lr;transport=Tls", 5061},
        {"sip:h;transport=tcp", 5060},
        {"sips:h", 5061},
        {"h323:h;service=ls", 1719},
        {"h323:h;service=rs", 1719},
        {"h323:h;service=cs", 1720},
        {"h323:h", 0},
        {"sip:h:0", 5060},
        {"sip:h:7000;transport=tls", 7000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URI(c.text, "sip").getPort(), c.port) << c.text;
    }
    // A scheme with no default port, set on a default URI, yields 0.
    URI other;
    other.setScheme("tel");
    EXPECT_EQ(other.getPort(), 0);
}

// isSecure() holds for the sips scheme in any case, or for a transport parameter equal to tls
// ignoring case; the parameter name must match whole.
TEST(URITest, SecureBySchemeOrTransport) {
    EXPECT_TRUE(URI("sips:h", "sip").isSecure());
    EXPECT_TRUE(URI("SIPS:h", "sip").isSecure());
    EXPECT_TRUE(URI("sip:h;transport=TLS", "sip").isSecure());
    EXPECT_FALSE(URI("sip:h;transport=tcp", "sip").isSecure());
    // "xtransport" is another parameter.
    EXPECT_FALSE(URI("sip:h;xtransport=tls", "sip").isSecure());
}

TEST(URITest, UserAndPasswordEscaping) {
    URI uri("sip:h", "sip");
    // setUser stores the escaped form. toString(true) prints the user unescaped and
    // toString(false) prints the stored form.
    uri.setUser("john doe");
    EXPECT_STREQ(uri.getUser().c_str(), "john%20doe");
    EXPECT_STREQ(uri.toString(true).c_str(), "sip:john doe@h");
    EXPECT_STREQ(uri.toString(false).c_str(), "sip:john%20doe@h");

    // Existing escapes and the user-allowed marks, ';', '?' and '/' among them, are stored as
    // given.
    uri.setUser("a%2Fb&=+$,;?/-_.!~*'()");
    EXPECT_STREQ(uri.getUser().c_str(), "a%2Fb&=+$,;?/-_.!~*'()");
    // '@' and ':' would end or split the user, so they are escaped; a '%' not followed by two hex
    // digits becomes "%25".
    uri.setUser("x@y:z%g");
    EXPECT_STREQ(uri.getUser().c_str(), "x%40y%3az%25g");

    // The password set is narrower: ';', '?' and ':' are escaped here even though ';' and '?' stay
    // raw in a user.
    uri.setPassword("p;w?d:");
    EXPECT_STREQ(uri.getPassword().c_str(), "p%3bw%3fd%3a");
    uri.setUser("u");
    // Unescaped printing restores the password's original characters.
    EXPECT_STREQ(uri.toString(true).c_str(), "sip:u:p;w?d:@h");

    // Unescaped printing never brings back a control character.
    uri.setUser("a\r\nb");
    // CR and LF stay escaped even in toString(true), so the printed text never breaks a protocol
    // line.
    EXPECT_STREQ(uri.getUser().c_str(), "a%0d%0ab");
    EXPECT_STREQ(uri.toString(true).c_str(), "sip:a%0d%0ab:p;w?d:@h");
}

TEST(URITest, Unescape) {
    // unescape turns each '%' plus two hex digits, in either case, into one byte. It copies any
    // other '%' unchanged, whether at the end, with one digit, or with non-hex digits.
    EXPECT_STREQ(URI::unescape("a%20b%41%4a%4A").c_str(), "a bAJJ");
    // A '%' that is not an escape is copied.
    EXPECT_STREQ(URI::unescape("100%").c_str(), "100%");
    EXPECT_STREQ(URI::unescape("%4").c_str(), "%4");
    EXPECT_STREQ(URI::unescape("%zz%4g").c_str(), "%zz%4g");
    EXPECT_STREQ(URI::unescape(UniStr("x%2fy")).c_str(), "x/y");
}

// Parameters are kept as an ordered list joined by ';'. A name with no value or an empty value
// prints bare, and names match whole, so "trans" and "port" are absent.
TEST(URITest, ParameterList) {
    URI uri("sip:h", "sip");
    // Adding "lr" twice, first with a null value and then with an empty one, leaves one bare
    // entry.
    uri.addParameter("lr", nullptr);
    uri.addParameter("lr", "");
    EXPECT_STREQ(uri.getParameters().c_str(), "lr");
    EXPECT_TRUE(uri.hasParameter("lr"));
    // A bare parameter reads back as the empty string, so hasParameter is the way to tell it from
    // an absent one.
    EXPECT_STREQ(uri.getParameter("lr").c_str(), "");

    uri.addParameter("transport", "tcp");
    uri.addParameter("maddr", "10.0.0.1");
    EXPECT_STREQ(uri.getParameters().c_str(), "lr;transport=tcp;maddr=10.0.0.1");
    EXPECT_STREQ(uri.getParameter("transport").c_str(), "tcp");
    EXPECT_FALSE(uri.hasParameter("trans"));
    EXPECT_FALSE(uri.hasParameter("port"));

    // Replacing moves the parameter to the end.
    uri.addParameter("transport", "udp");
    EXPECT_STREQ(uri.getParameters().c_str(), "lr;maddr=10.0.0.1;transport=udp");

    // removeParameter returns true only when the name was present, so the second removal of maddr
    // returns false.
    EXPECT_TRUE(uri.removeParameter("maddr"));
    EXPECT_STREQ(uri.getParameters().c_str(), "lr;transport=udp");
    EXPECT_FALSE(uri.removeParameter("maddr"));
    EXPECT_TRUE(uri.removeParameter("lr"));
    EXPECT_STREQ(uri.getParameters().c_str(), "transport=udp");
    EXPECT_TRUE(uri.removeParameter(UniStr("transport")));
    EXPECT_STREQ(uri.getParameters().c_str(), "");

    // Names and values are escaped with the parameter set.
    uri.addParameter("a b", "x;y=z[1]");
    EXPECT_STREQ(uri.getParameters().c_str(), "a%20b=x%3by%3dz[1]");
    EXPECT_STREQ(uri.getParameter("a b").c_str(), "x%3by%3dz[1]");
    // clearParameters also drops the leading ';' from the printed text.
    uri.clearParameters();
    EXPECT_STREQ(uri.toString(false).c_str(), "sip:h");
}

// Headers are joined by '&' and always print '=', even for an empty value. Replacing a header
// moves it to the end, as with parameters, and '&' inside a value is escaped to keep pairs apart.
TEST(URITest, HeaderList) {
    URI uri("sip:h", "sip");
    uri.addHeader("Subject", "");
    EXPECT_STREQ(uri.getHeaders().c_str(), "Subject=");
    uri.addHeader("Priority", "urgent");
    uri.addHeader("Subject", "hi there");
    EXPECT_STREQ(uri.getHeaders().c_str(), "Priority=urgent&Subject=hi%20there");
    EXPECT_TRUE(uri.hasHeader("Subject"));
    EXPECT_STREQ(uri.getHeader("Priority").c_str(), "urgent");
    EXPECT_STREQ(uri.toString(false).c_str(), "sip:h?Priority=urgent&Subject=hi%20there");
    EXPECT_TRUE(uri.removeHeader("Priority"));
    EXPECT_STREQ(uri.getHeaders().c_str(), "Subject=hi%20there");
    uri.addHeader("X", "a&b");
    EXPECT_STREQ(uri.getHeader("X").c_str(), "a%26b");
    uri.clearHeaders();
    EXPECT_FALSE(uri.hasHeader("X"));
}

TEST(URITest, RawSettersAndPort) {
    URI uri;
    uri.setScheme("sip");
    uri.setHost("example.com");
    uri.setPort(5062);
    // setParameters and setHeaders take text already in list form, but blanks and angle brackets
    // are still escaped before storing, as the last check shows.
    uri.setParameters("transport=udp");
    uri.setHeaders("Subject=x");
    EXPECT_STREQ(uri.toString(false).c_str(), "sip:example.com:5062;transport=udp?Subject=x");
    // Port 0 clears the port, so hasPort() becomes false.
    uri.setPort(0);
    EXPECT_FALSE(uri.hasPort());
    // A host that would read back as another is not stored.
    uri.setHost("evil\r\nhost");
    EXPECT_STREQ(uri.getHost().c_str(), "");
    uri.setHost("a@b");
    EXPECT_STREQ(uri.getHost().c_str(), "");
    uri.setParameters("x=a b");
    uri.setHeaders("S=<a>");
    // With the host cleared, the printed text goes from the scheme straight to the parameters.
    EXPECT_STREQ(uri.toString(false).c_str(), "sip:;x=a%20b?S=%3ca%3e");
}

// A host or port the grammar does not allow makes the URI invalid (every
// part empty) instead of a URI that prints as one that reads back with
// another host or goes onto a protocol line with a blank in it.
TEST(URITest, RefusesHostsAndPortsThatWouldReadBackDifferently) {
    // Each text has one of these: a second '@', a blank after the host or port, a non-digit,
    // out-of-range or zero-padded port, an escape, '/' or angle bracket in the host, or a
    // bracketed literal.
    const char* refused[] = {
        "sip:@evil.example@good.example",
        "sip:bob@evil.example@good.example",
        "sip:evil.example@good.example@x",
        "sip:bob@evil.example SIP/2.0",
        "sip:evil.example SIP/2.0",
        "sip:bob@h:5060 SIP/2.0",
        "sip:bob@h:50x",
        "sip:h:65536",
        "sip:h:000005060",
        "sip:bob@h%41",
        "sip:bob@h/x",
        "sip:bob@<h>",
        "sip:[2001:db8::1]:5060",  // no IPv6: the literal is not a host
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        const URI uri(text, "sip");
        // Refusal clears the scheme too, so hasScheme() is false even though a default was given.
        EXPECT_FALSE(uri.hasScheme());
        EXPECT_STREQ(uri.getHost().c_str(), "");
        EXPECT_STREQ(uri.getUser().c_str(), "");
    }
    // An empty user before the '@' reads back as no user: stable.
    const URI empty("sip:@good.example", "sip");
    EXPECT_STREQ(empty.toString(false).c_str(), "sip:good.example");
    EXPECT_TRUE(URI(empty.toString(false), "sip").equals(empty));
    // 65535 is accepted as a port; 65536 is in the refused list.
    EXPECT_EQ(URI("sip:h:65535", "sip").getPort(), 65535);
}

// equals compares scheme and host ignoring case, and user and password exactly; parameters and
// headers do not count. The port is compared as given, so an explicit 5060 differs from no port
// even though getPort() returns 5060 for both.
TEST(URITest, Equality) {
    const URI a("sip:alice@Example.COM", "sip");
    EXPECT_TRUE(a.equals(URI("SIP:alice@example.com", "sip")));
    EXPECT_TRUE(a.equals(URI("sip:alice@example.com;transport=tcp?X=1", "sip")));
    EXPECT_FALSE(a.equals(URI("sip:Alice@example.com", "sip")));
    EXPECT_FALSE(a.equals(URI("sip:alice@example.com:5060", "sip")));
    EXPECT_FALSE(a.equals(URI("sips:alice@example.com", "sip")));
    EXPECT_FALSE(a.equals(URI("sip:alice:pw@example.com", "sip")));
    EXPECT_FALSE(a.equals(URI("sip:alice@example.co", "sip")));

    // Copy construction and assignment carry every part. Changing the copy's port breaks equality,
    // and assigning again restores it.
    URI copy = a;
    copy.setPort(5070);
    EXPECT_FALSE(copy.equals(a));
    copy = a;
    EXPECT_TRUE(copy.equals(a));
}

TEST(URITest, HostIPOnlyFromLiterals) {
    // getHostIP returns the host-order 32-bit value of a dotted IPv4 literal; a name such as
    // localhost gives 0.
    EXPECT_EQ(URI("sip:127.0.0.1", "sip").getHostIP(), 0x7F000001u);
    EXPECT_EQ(URI("sip:a@localhost:5060", "sip").getHostIP(), 0u);  // names are never looked up
    EXPECT_EQ(URI().getHostIP(), 0u);
}

TEST(URITest, ValidityAndBareText) {
    EXPECT_TRUE(URI("sip:a@example.com", "sip").isValid());
    EXPECT_TRUE(URI("SIPS:example.com:5061", "sip").isValid());
    // A default URI and "sip:" with no host are not valid.
    EXPECT_FALSE(URI().isValid());
    EXPECT_FALSE(URI("sip:", "sip").isValid());
    // toStringWithoutParameters stops after host and port, dropping both parameters and headers.
    EXPECT_EQ(URI("sip:a@example.com:5070;transport=tcp;lr?h=1", "sip").toStringWithoutParameters(),
              UniStr("sip:a@example.com:5070"));
}

// URIs as SIP messages carry them: any other absolute URI stays opaque
// and prints back as it was read; texts without a scheme read as before.
TEST(URITest, FromMessageKeepsOtherSchemesAsText) {
    // fromMessage parses sip, sips, h323, callto and scheme-less texts into parts. Any other
    // scheme is kept as opaque text that prints back unchanged apart from escaping.
    struct Case {
        const char* text;
        const char* scheme;
        bool opaque;
        const char* printed;
    };
    // Opaque texts keep the scheme's spelling and lose their angle brackets. A sip user such as
    // "a;;b" is kept whole, and "nothing:" gives a URI with an empty scheme that prints ":".
    const Case cases[] = {
        {"isbn:2983792873", "isbn", true, "isbn:2983792873"},
        {"<http://www.example.com>", "http", true, "http://www.example.com"},
        {"name:John_Smith", "name", true, "name:John_Smith"},
        {"nobodyKnowsThisScheme:totallyopaquecontent", "nobodyKnowsThisScheme", true,
         "nobodyKnowsThisScheme:totallyopaquecontent"},
        {"soap.beep://192.0.2.103:3002", "soap.beep", true, "soap.beep://192.0.2.103:3002"},
        {"mailto:bob@example.com?subject=hi", "mailto", true, "mailto:bob@example.com?subject=hi"},
        {"tel:+1-201-555-0123;ext=7", "tel", true, "tel:+1-201-555-0123;ext=7"},
        // Bytes no URI holds stay escaped: the text keeps to its line.
        {"x-a:b c\r\n<d>\"", "x-a", true, "x-a:b%20c%0d%0a%3cd%3e%22"},
        {"<sip:a;;b@example.com>", "sip", false, "sip:a;;b@example.com"},
        {"SIPS:bob@h:5061;transport=tcp", "SIPS", false, "SIPS:bob@h:5061;transport=tcp"},
        {"h323:gk.example.com", "h323", false, "h323:gk.example.com"},
        {"callto:bob@example.com", "sip", false, "sip:bob@example.com"},
        {"bob@example.com:5070", "sip", false, "sip:bob@example.com:5070"},
        {"10.0.0.1:5060", "sip", false, "sip:10.0.0.1:5060"},
        {"nothing:", "", false, ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const URI uri = URI::fromMessage(c.text);
        EXPECT_EQ(uri.scheme(), c.scheme);
        EXPECT_EQ(uri.isOpaque(), c.opaque);
        EXPECT_STREQ(uri.toString(false).c_str(), c.printed);
        // An opaque URI has no host or port and is not valid. toStringWithoutParameters keeps its
        // whole text, since it has no parameters to drop.
        if (c.opaque) {
            EXPECT_FALSE(uri.isValid());
            EXPECT_TRUE(uri.host().empty());
            EXPECT_EQ(uri.getPort(), 0);
            EXPECT_STREQ(uri.toStringWithoutParameters().c_str(), c.printed);
        }
        // The row that reads as nothing has no scheme and is not reparsed.
        if (!uri.hasScheme()) continue;  // nothing readable
        const URI again = URI::fromMessage(uri.toString(false).view());
        EXPECT_TRUE(again.equals(uri));
        EXPECT_STREQ(again.toString(false).c_str(), c.printed);
    }
    // Opaque URIs with different text are not equal.
    EXPECT_FALSE(URI::fromMessage("isbn:1").equals(URI::fromMessage("isbn:2")));
    // Setting a part makes an opaque URI a structured one.
    URI uri = URI::fromMessage("isbn:2983792873");
    // Setting the host drops the opaque text; only the scheme carries into the structured URI.
    uri.setHost("example.com");
    EXPECT_FALSE(uri.isOpaque());
    EXPECT_STREQ(uri.toString(false).c_str(), "isbn:example.com");
}

}  // namespace
