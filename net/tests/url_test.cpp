/*
 * Checks Url parsing and printing, setters, query parameter encoding and decoding,
 * mandatory-parameter checks and UrlList, using gtest. Each parse row is read back through the
 * getters, printed, copied, assigned and reparsed, so the printed form must be stable. Form
 * encoding is compared with the curl command-line tool when it is installed: curl runs on a
 * temporary file and its known differences are normalised first. The UrlList tests cover copies,
 * query edits on every entry, and reading one URL per line from a file.
 */
#include "net/uri/Url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "net/http/HttpActionResult.h"

namespace {

// Expected parts of one parse. getQuery() includes its leading '?', and port holds the default
// when the text gives none (80 for http and for no scheme, 443 for https). valid is the expected
// isValid().
struct UrlCase {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* printed;
    bool valid;
};

const UrlCase kUrlCases[] = {
    {"https://192.0.2.7/VorlixCarrierServer/provisioning", "https", "192.0.2.7", 443,
     "/VorlixCarrierServer/provisioning", "",
     "https://192.0.2.7:443/VorlixCarrierServer/provisioning", true},
    {"http://h:8080/status?cmd=listCalls", "http", "h", 8080, "/status", "?cmd=listCalls",
     "http://h:8080/status?cmd=listCalls", true},
    {"http://h/", "http", "h", 80, "/", "", "http://h:80/", true},
    {"http://h:81", "http", "h", 81, "", "", "http://h:81", true},
    {"http://:81/x", "http", "127.0.0.1", 81, "/x", "", "http://127.0.0.1:81/x", true},
    {"http:///x", "http", "127.0.0.1", 80, "/x", "", "http://127.0.0.1:80/x", true},
    // The port digits run to the next '/', '?' or the end; a query after
    // the port is kept.
    {"http://h:81?a=1", "http", "h", 81, "", "?a=1", "http://h:81?a=1", true},
    {"http://127.0.0.1:8080?api=status", "http", "127.0.0.1", 8080, "", "?api=status",
     "http://127.0.0.1:8080?api=status", true},
    {"http://h:8080x?a", "http", "h", 8080, "", "?a", "http://h:8080?a", true},
    // A '?' ends the host as a '/' does; an empty host is 127.0.0.1.
    {"http://h?x/y:1", "http", "h", 80, "", "?x/y:1", "http://h:80?x/y:1", true},
    {"http://?x", "http", "127.0.0.1", 80, "", "?x", "http://127.0.0.1:80?x", true},
    {"h/x", "", "h", 80, "/x", "", "://h:80/x", true},
    {"h:5060", "", "h", 5060, "", "", "://h:5060", false},
    {"", "", "127.0.0.1", 80, "", "", "://127.0.0.1:80", false},
    {"http://h", "http", "h", 80, "", "", "http://h:80", true},
    {"https://h", "https", "h", 443, "", "", "https://h:443", true},
    {"http://h?x=1", "http", "h", 80, "", "?x=1", "http://h:80?x=1", true},
    {"http://h:99999/", "http", "h", 99999, "/", "", "http://h:99999/", false},
    {"http://h:-1/", "http", "h", -1, "/", "", "http://h:-1/", false},
    {"http://h/a:b", "http", "h", 80, "/a:b", "", "http://h:80/a:b", true},
    {"http://h:8080/a?b?c", "http", "h", 8080, "/a", "?b?c", "http://h:8080/a?b?c", true},
    // Blanks and control characters never reach a request line raw.
    {"http://h/a b?x=1\r\nHost: evil", "http", "h", 80, "/a%20b", "?x=1%0d%0aHost:%20evil",
     "http://h:80/a%20b?x=1%0d%0aHost:%20evil", true},
};

TEST(UrlTest, ParsesAndPrintsTable) {
    for (const UrlCase& c : kUrlCases) {
        SCOPED_TRACE(c.text);
        const Url url(c.text);
        EXPECT_STREQ(url.getScheme(), c.scheme);
        EXPECT_STREQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_STREQ(url.getPath(), c.path);
        EXPECT_STREQ(url.getQuery(), c.query);
        EXPECT_STREQ(url.toString().c_str(), c.printed);
        EXPECT_EQ(url.isValid(), c.valid);
        // Copies keep every part.
        const Url copy(url);
        EXPECT_STREQ(copy.toString().c_str(), c.printed);
        // Assigning over a URL that already has parts must replace all of them.
        Url assigned("http://other:1/");
        assigned = url;
        EXPECT_STREQ(assigned.toString().c_str(), c.printed);
        // The printed text reads back as the same parts.
        const Url again(url.toString());
        EXPECT_STREQ(again.getScheme(), c.scheme);
        EXPECT_STREQ(again.getHost(), c.host);
        EXPECT_EQ(again.getPort(), c.port);
        EXPECT_STREQ(again.getPath(), c.path);
        EXPECT_STREQ(again.getQuery(), c.query);
    }
    // A default Url prints an empty host with port 80; unlike parsing an empty text, it does not
    // fill in 127.0.0.1.
    EXPECT_STREQ(Url().toString().c_str(), "://:80");
    EXPECT_STREQ(Url(UniStr("http://x:1/")).toString().c_str(), "http://x:1/");
}

// A host holding '/', '?' or ':' would print as a URL naming another host
// (http://a/b:80/ reads back as host a); an empty one as 127.0.0.1.
TEST(UrlTest, SetHostRefusesHostsThatReadBackDifferently) {
    Url url("http://h:81/p");
    for (const char* bad : {"a/b", "a?b", "a:1", "/", "?"}) {
        // setHost returns false and keeps the old host for any value holding '/', '?' or ':'.
        EXPECT_FALSE(url.setHost(bad)) << bad;
        EXPECT_STREQ(url.getHost(), "h") << bad;
    }
    EXPECT_TRUE(url.setHost(""));
    EXPECT_STREQ(url.toString().c_str(), "http://127.0.0.1:81/p");
    EXPECT_STREQ(Url(url.toString()).getHost(), "127.0.0.1");
    // A blank is accepted by setHost and reads back escaped as "a%20b".
    EXPECT_TRUE(url.setHost("a b"));
    EXPECT_STREQ(Url(url.toString()).getHost(), "a%20b");
}

TEST(UrlTest, SettersKeepThePrintedText) {
    Url url;
    url.setScheme(nullptr);
    url.setHost(nullptr);
    // With a null scheme and a null host, the text prints as http and 127.0.0.1.
    EXPECT_STREQ(url.toString().c_str(), "http://127.0.0.1:80");
    // The port set before the scheme is kept rather than replaced by the https default.
    url.setPort(8443);
    url.setScheme("https");
    url.setHost("example.com");
    // For http(s), a path without a leading '/' and a query without '?' get them added.
    url.setPath("api/v1");
    url.setQuery("a=1");
    EXPECT_STREQ(url.toString().c_str(), "https://example.com:8443/api/v1?a=1");
    // A null path and query remove both from the printed text.
    url.setPath(nullptr);
    url.setQuery(nullptr);
    EXPECT_STREQ(url.toString().c_str(), "https://example.com:8443");

    // Only http(s) gets the leading "/" and "?".
    Url other;
    // For other schemes, path and query are stored as given.
    other.setScheme("file");
    other.setPath("tmp");
    other.setQuery("x");
    EXPECT_STREQ(other.getPath(), "tmp");
    EXPECT_STREQ(other.getQuery(), "x");
    EXPECT_TRUE(other.isValid());

    // A long text is carried whole.
    const std::string longPath(5000, 'p');
    Url big("http://h:1/");
    big.setPath(longPath.c_str());
    EXPECT_EQ(std::string(big.getPath()), "/" + longPath);
    EXPECT_EQ(big.toString().length(), static_cast<int>(std::string("http://h:1/").size() + 5000));
}

TEST(UrlTest, QueryParameters) {
    Url url("http://h:8080/p");
    // addParameter returns false for a null name or value and adds nothing.
    EXPECT_FALSE(url.addParameter(nullptr, "v", true));
    EXPECT_FALSE(url.addParameter("n", nullptr, true));
    // With the last argument true, the blank and '&' in name and value are form-encoded.
    EXPECT_TRUE(url.addParameter("na me", "a&b", true));
    EXPECT_STREQ(url.getQuery(), "?na%20me=a%26b");
    EXPECT_TRUE(url.addParameter(UniStr("api"), UniStr("snmpGet"), false));
    EXPECT_STREQ(url.getQuery(), "?na%20me=a%26b&api=snmpGet");
    // Empty text returns true and changes nothing. Other text is joined with '&' and not encoded,
    // so "==" stays.
    EXPECT_TRUE(url.appendQuery(""));
    EXPECT_TRUE(url.appendQuery("k=ab=="));
    EXPECT_STREQ(url.toString().c_str(), "http://h:8080/p?na%20me=a%26b&api=snmpGet&k=ab==");

    // getParameter matches the name as stored and case-sensitively, then form-decodes the value;
    // an absent name gives the empty string.
    EXPECT_STREQ(url.getParameter("na%20me").c_str(), "a&b");
    EXPECT_STREQ(url.getParameter("api").c_str(), "snmpGet");
    EXPECT_STREQ(url.getParameter("API").c_str(), "");
    EXPECT_STREQ(url.getParameter("k").c_str(), "ab==");
    EXPECT_TRUE(url.hasParameter(UniStr("k")));
    EXPECT_FALSE(url.hasParameter("missing"));

    // Empty pairs between '&'s are skipped, and a name with no '=' is present with an empty value.
    Url flags("http://h/x?&flag&&v=");
    EXPECT_TRUE(flags.hasParameter("flag"));
    EXPECT_STREQ(flags.getParameter("flag").c_str(), "");
    EXPECT_TRUE(flags.hasParameter("v"));

    Url cleared("http://h:80/p?x=1");
    // clearQuery removes the '?' too, and a later appendQuery starts a new query with '?'.
    cleared.clearQuery();
    EXPECT_STREQ(cleared.toString().c_str(), "http://h:80/p");
    EXPECT_TRUE(cleared.appendQuery(UniStr("y=2")));
    EXPECT_STREQ(cleared.getQuery(), "?y=2");
}

// Only a pair's first '=' separates name and value: a value sent unencoded
// keeps every later one (a dial string's URI parameters, base64 padding).
// The form decoder gives a value with "%00" back undecoded; a value that is
// checked for control characters gets the NUL itself. A malformed escape
// leaves either undecoded.
TEST(UrlTest, ANulEscapeIsAByteWhereTheValueIsChecked) {
    const Url url("http://127.0.0.1:64004/status?d=sip:b@h:5999%00&e=50%25%00x&f=%G1%00&g=a+b");
    const struct {
        const char* name;
        std::string form, bytes;
    } cases[] = {
        {"d", "sip:b@h:5999%00", std::string("sip:b@h:5999\0", 13)},
        {"e", "50%25%00x", std::string("50%\0x", 5)},
        {"f", "%G1%00", "%G1%00"},
        {"g", "a b", "a b"},
        {"none", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(url.getParameter(c.name).view()), c.form);
        EXPECT_EQ(url.getParameterBytes(c.name), c.bytes);
    }
}

// Splitting at the first '=' keeps any later '=', ';' and '?' inside the value. A pair with an
// empty name matches no name, not even the empty one.
TEST(UrlTest, AValueKeepsEveryEqualsSignAfterTheFirst) {
    const struct {
        const char* query;
        const char* name;
        bool present;
        const char* value;
    } cases[] = {
        {"?cmd=makeCall&dialStr=sip:bob@127.0.0.1:5061;transport=tls&line=1", "dialStr", true,
         "sip:bob@127.0.0.1:5061;transport=tls"},
        {"?cmd=makeCall&dialStr=sip:bob@127.0.0.1:5061;transport=tls&line=1", "line", true, "1"},
        {"?d=sip:a@h;maddr=10.0.0.1;transport=tcp?x=1", "d", true, "sip:a@h;maddr=10.0.0.1;transport=tcp?x=1"},
        {"?k=ab==", "k", true, "ab=="},
        {"?k==v", "k", true, "=v"},
        {"?k=%3Dv%3D", "k", true, "=v="},
        {"?=v", "v", false, ""},
        {"?=v", "", false, ""},
        {"?k=", "k", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.name);
        Url url((std::string("http://127.0.0.1:64004/status") + c.query).c_str());
        EXPECT_EQ(url.hasParameter(c.name), c.present);
        EXPECT_STREQ(url.getParameter(c.name).c_str(), c.value);
    }
}

TEST(UrlTest, FormEncoding) {
    // encode keeps letters, digits and "*-._". It writes every other byte as '%' plus two
    // lower-case hex digits, including '~', '/', bytes above 0x7F and control bytes.
    EXPECT_STREQ(Url::encode(UniStr("a b+c")).c_str(), "a%20b%2bc");
    EXPECT_STREQ(Url::encode(UniStr("AZaz09*-._")).c_str(), "AZaz09*-._");
    EXPECT_STREQ(Url::encode(UniStr("~/\xc3\xa9\x01")).c_str(), "%7e%2f%c3%a9%01");
    EXPECT_FALSE(Url::needsEscape('*'));
    EXPECT_TRUE(Url::needsEscape('~'));
    EXPECT_TRUE(Url::needsEscape(0xFF));

    const char* text = "x y&z";
    // encodedLength counts output bytes without the terminator: "x y&z" has 3 kept bytes plus 2
    // escapes of 3 bytes, giving 9.
    const int n = Url::encodedLength(text);
    EXPECT_EQ(n, 9);
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    // encodeInto writes the escapes and one NUL at index n. The '#' at n+1 shows nothing is
    // written past it.
    Url::encodeInto(buffer, text);
    EXPECT_STREQ(buffer, "x%20y%26z");
    EXPECT_EQ(buffer[n + 1], '#');
}

// decode turns '+' into a blank and valid hex escapes in either case into bytes. A '%' with fewer
// than two characters after it stays, and so do "%00" and "%G1".
TEST(UrlTest, FormDecoding) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b%41", "a bA"},
        {"%4a%4A", "JJ"},
        {"%4G", "\x04"},
        {"%x41", "\x04" "1"},
        {"50%", "50%"},
        {"50%4", "50%4"},
        {"a%00b", "a%00b"},
        {"a%G1", "a%G1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Url::decode(UniStr(c.in)).c_str(), c.out) << c.in;
    }
}

// curl's --data-urlencode is the reference where the rules agree. They
// differ on three bytes: curl keeps '~' and escapes '*', and in a query
// writes the blank as '+'; we escape '~', keep '*' and write "%20".
TEST(UrlTest, FormEncodingMatchesCurl) {
    // The test is skipped when curl cannot be run.
    if (system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
    const char* cases[] = {
        "plain",     "a b",           "a+b&c=d",           "~tilde*star", "100% sure",
        "/path?q#f", "\xc3\xa9t\xc3\xa9", "semi;colon,comma", "quote\"'`",    "<>[]{}|\\^",
        "tab\tnl\n", "@:!$()",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // Each input goes through a file in a new temporary directory, so curl reads its bytes
        // exactly, tab and newline included.
        char dir[] = "/tmp/urlcurlXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string input = std::string(dir) + "/in";
        FILE* f = fopen(input.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c, 1, strlen(c), f);
        fclose(f);
        // Port 1 on loopback refuses at once; curl still prints the URL.
        const std::string cmd = "curl -s -G --data-urlencode \"@" + input +
                                "\" -o /dev/null -w '%{url_effective}' http://127.0.0.1:1/x";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string effective;
        char buf[512];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) effective.append(buf, got);
        pclose(p);
        unlink(input.c_str());
        rmdir(dir);
        // curl's encoded text is everything after the first '?'.
        const size_t q = effective.find("?");
        ASSERT_NE(q, std::string::npos) << effective;
        const std::string theirs = effective.substr(q + 1);
        std::string normalised;
        // Normalising maps curl's '+' to "%20" and its raw '~' to "%7e", lowercases each escape's
        // hex digits, and turns "%2a" back into '*', so the three known differences vanish before
        // the comparison.
        for (size_t i = 0; i < theirs.size(); ++i) {
            if (theirs[i] == '+') {
                normalised += "%20";
            } else if (theirs[i] == '~') {
                normalised += "%7e";
            } else if (theirs[i] == '%' && i + 2 < theirs.size()) {
                std::string hex = theirs.substr(i + 1, 2);
                for (char& h : hex) h = static_cast<char>(tolower(static_cast<unsigned char>(h)));
                normalised += hex == "2a" ? "*" : "%" + hex;
                i += 2;
            } else {
                normalised += theirs[i];
            }
        }
        EXPECT_EQ(Url::encode(UniStr(c)).c_str(), normalised);
        // And our decoder reads curl's text back.
        EXPECT_STREQ(Url::decode(UniStr(theirs.c_str())).c_str(), c);
    }
}

// checkMandatoryParameters takes a variable list of names, skips null entries, and counts a
// present name with an empty value as present. On failure it marks the result as an error with
// number 200 and lists every missing name in order, joined by ", ".
TEST(UrlTest, MandatoryParameters) {
    const Url url("http://h/x?api=x&name=");
    HttpActionResult untouched;
    EXPECT_TRUE(Url::checkMandatoryParameters(url, untouched, "api"));
    EXPECT_TRUE(Url::checkMandatoryParameters(url, untouched, "api", nullptr, "name"));
    // A passing check leaves the result untouched, with no "res" key.
    EXPECT_FALSE(untouched.hasKey("res"));

    HttpActionResult result;
    EXPECT_FALSE(Url::checkMandatoryParameters(Url("http://h/x?api=x"), result, "api", "name"));
    EXPECT_TRUE(result.isError());
    EXPECT_STREQ(result.getValue("errorNumber").c_str(), "200");
    EXPECT_STREQ(result.getValue("errorDescription").c_str(),
                 "Missing mandatory parameter(s): name");

    HttpActionResult several;
    EXPECT_FALSE(Url::checkMandatoryParameters(Url("http://h/x?b=1"), several, "a", "b", "c",
                                               nullptr, "e"));
    EXPECT_STREQ(several.getValue("errorDescription").c_str(),
                 "Missing mandatory parameter(s): a, c, e");
}

TEST(UrlListTest, EntriesAndTexts) {
    UrlList list;
    EXPECT_EQ(list.size(), 0);
    EXPECT_STREQ(list.toString().c_str(), "");
    EXPECT_STREQ(list.join(", ").c_str(), "");
    // get() with an index out of range, negative ones included, returns a default Url that prints
    // "://:80".
    EXPECT_STREQ(list.get(0).toString().c_str(), "://:80");

    Url mine("http://a:1/x");
    EXPECT_TRUE(list.add(mine));
    // The list holds its own entry, so entry 0 keeps port 1.
    mine.setPort(2);  // the list holds its own copy
    EXPECT_TRUE(list.add("https://b/y"));
    EXPECT_TRUE(list.add(UniStr("http://c:3")));
    EXPECT_EQ(list.size(), 3);
    EXPECT_STREQ(list.get(0).toString().c_str(), "http://a:1/x");
    EXPECT_STREQ(list.get(3).toString().c_str(), "://:80");
    EXPECT_STREQ(list.get(-1).toString().c_str(), "://:80");
    // toString ends every entry with a newline, while join puts the separator only between
    // entries.
    EXPECT_STREQ(list.toString().c_str(), "http://a:1/x\nhttps://b:443/y\nhttp://c:3\n");
    EXPECT_STREQ(list.join(UniStr(" | ")).c_str(), "http://a:1/x | https://b:443/y | http://c:3");

    // addParameter and appendQuery apply to every entry in the list.
    EXPECT_TRUE(list.addParameter("id", "dev 1", true));
    EXPECT_TRUE(list.appendQuery("v=2"));
    EXPECT_STREQ(list.get(1).toString().c_str(), "https://b:443/y?id=dev%201&v=2");

    UrlList copy(list);
    UrlList assigned;
    assigned.add("http://z/");
    assigned = list;
    // Appending w=3 to the source after copying reaches neither the copy nor the assigned list.
    list.appendQuery("w=3");
    EXPECT_STREQ(copy.get(2).toString().c_str(), "http://c:3?id=dev%201&v=2");
    EXPECT_EQ(assigned.size(), 3);
    EXPECT_STREQ(assigned.join(",").c_str(), copy.join(",").c_str());
}

TEST(UrlListTest, ReadFile) {
    char dir[] = "/tmp/urllistXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/servers.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("http://a/x\r\n\nhttp://b/y\n", f);
    fclose(f);

    UrlList list;
    // readFile returns the number of entries it added.
    EXPECT_EQ(list.readFile(path.c_str()), 3);
    ASSERT_EQ(list.size(), 3);
    EXPECT_STREQ(list.get(0).toString().c_str(), "http://a:80/x");
    EXPECT_STREQ(list.get(1).toString().c_str(), "://127.0.0.1:80");
    EXPECT_STREQ(list.get(2).toString().c_str(), "http://b:80/y");

    // A line longer than 2047 bytes continues as further entries.
    f = fopen(path.c_str(), "wb");
    // The 3009-byte line is read in pieces of at most 2047 bytes, which gives two entries.
    const std::string longLine = "http://h/" + std::string(3000, 'a');
    fputs(longLine.c_str(), f);
    fclose(f);
    UrlList longList;
    EXPECT_EQ(longList.readFile(UniStr(path.c_str())), 2);

    unlink(path.c_str());
    rmdir(dir);
    // A file that cannot be opened returns -1 and leaves the existing entries in place.
    EXPECT_EQ(list.readFile((std::string(dir) + "/missing").c_str()), -1);
    EXPECT_EQ(list.size(), 3);
}

}  // namespace
