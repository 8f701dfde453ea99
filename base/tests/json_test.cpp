/*
 * Checks the JSON tree classes: how objects, arrays and primitives store, look up, replace, copy
 * and write values, what the lenient parser accepts, and how strings are escaped and unescaped.
 * Most cases parse or build a tree and compare its write-back with an expected text. Getters take
 * an optional ok flag and fall back to fixed values or shared empty nodes on a missing key or a
 * mismatched kind. One test hands every written text, including those from thousands of randomly
 * mutated inputs, to python3's json module through a temporary file. The last tests check that
 * trees and copies stay usable across threads and after the parsed text or document is gone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/json/JSON.h"
#include "base/containers/UniStrArray.h"

namespace {

// ok receives the parse result when given. A failed parse writes back as "[]", so the cases can
// check both the flag and the text.
std::string parsedArrayText(const char* text, bool* ok = nullptr) {
    JSON_array a;
    bool good = a.parse(text);
    if (ok) *ok = good;
    return a.toStdString();
}

}  // namespace

// ---- model --------------------------------------------------------------------

TEST(JsonModel, KeysIgnoreCaseAndSetReplacesInPlace) {
    JSON_object o;
    o.set("appID", 5);
    o.set("other", "x");
    bool ok = false;
    // Keys match regardless of case, so APPID finds appID.
    EXPECT_EQ(o.getIntForKey("APPID", &ok), 5);
    EXPECT_TRUE(ok);
    // Replacing through a differently cased key keeps the original spelling and position, and size
    // stays 2.
    o.set("AppId", 7);
    EXPECT_EQ(o.size(), 2);
    EXPECT_EQ(o.toStdString(), R"({"appID":7,"other":"x"})");

    // Replacing a primitive with an object keeps the position.
    JSON_object inner;
    inner.set("k", true);
    // A primitive can be replaced by an object in the same slot.
    o.set("appid", inner);
    EXPECT_EQ(o.toStdString(), R"({"appID":{"k":true},"other":"x"})");
    EXPECT_TRUE(o.getObjectForKey("appid", &ok)->getBoolForKey("k"));
    EXPECT_TRUE(ok);

    // Keys given with blanks or quotes find the member.
    EXPECT_TRUE(o.hasKey("\"other\""));
    // Surrounding quotes and blanks are stripped before matching, but a mere prefix such as othe
    // does not match.
    EXPECT_TRUE(o.hasKey(" other "));
    EXPECT_FALSE(o.hasKey("othe"));
}

TEST(JsonModel, GettersFallBackWithOkFalse) {
    JSON_object o;
    ASSERT_TRUE(o.parse(R"({"n":12,"s":"12","e":"","b1":1,"b2":"true","arr":[1],"t":true,"big":-1,"f":3.9,"exp":1e3})"));
    bool ok = true;
    EXPECT_EQ(o.getIntForKey("n", &ok), 12);
    EXPECT_TRUE(ok);
    // A number held as a string does not count as an int: the fallback is -1, with ok false.
    EXPECT_EQ(o.getIntForKey("s", &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(o.getUnsignedIntForKey("absent", &ok), 0u);
    EXPECT_FALSE(ok);
    // -1 read as unsigned wraps to 4294967295, and ok stays true.
    EXPECT_EQ(o.getUnsignedIntForKey("big", &ok), 4294967295u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(o.getINT64_TForKey("absent", &ok), -1);
    EXPECT_FALSE(ok);
    // 3.9 truncates to 3, and 1e3 yields 1, so only the digits before the fraction or exponent
    // count.
    EXPECT_EQ(o.getIntForKey("f"), 3);
    EXPECT_EQ(o.getIntForKey("exp"), 1);
    // 1 and the string "true" are not booleans: the result is false, with ok false.
    for (const char* k : {"b1", "b2"}) {
        EXPECT_FALSE(o.getBoolForKey(k, &ok)) << k;
        EXPECT_FALSE(ok) << k;
    }
    EXPECT_TRUE(o.getBoolForKey("t", &ok));
    EXPECT_TRUE(ok);
    // An empty string is a valid string, so ok is true with length 0. A number asked for as a
    // string gives an empty result with ok false.
    UniStr s = o.getStringForKey("e", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(o.getStringForKey("n", &ok).length(), 0);
    EXPECT_FALSE(ok);

    // Wrong kind: the shared empty nodes.
    JSON_object* obj = o.getObjectForKey("arr", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(obj, JSON_object::emptyObject());
    EXPECT_EQ(obj->size(), 0);
    EXPECT_EQ(o.getArrayForKey("n", &ok), JSON_array::emptyArray());
    EXPECT_FALSE(ok);
    EXPECT_EQ(o.getArrayForKey("arr", &ok)->size(), 1);
    EXPECT_TRUE(ok);
    // The pointer getter answers null on a kind mismatch instead of a shared empty node.
    EXPECT_EQ(o.getValuePtrForKey("arr", JSON_abstract::JSONTYPE_PRIMITIVE), nullptr);
}

TEST(JsonModel, DuplicateKeysFromTextAndRemove) {
    JSON_object o;
    // Keys differing only in case are duplicates too, so all three members are kept.
    ASSERT_TRUE(o.parse(R"({"a":1,"A":{"x":2},"a":3})"));
    EXPECT_EQ(o.size(), 3);
    // Typed getters take the first member of the requested kind.
    EXPECT_EQ(o.getIntForKey("a"), 1);  // first primitive
    EXPECT_EQ(o.getObjectForKey("a")->getIntForKey("x"), 2);
    // Each remove takes the last matching member, so three calls empty the object and a fourth
    // returns false.
    EXPECT_TRUE(o.remove("a"));  // the last one
    EXPECT_EQ(o.toStdString(), R"({"a":1,"A":{"x":2}})");
    EXPECT_TRUE(o.remove("a"));
    EXPECT_TRUE(o.remove("a"));
    EXPECT_FALSE(o.remove("a"));
    EXPECT_EQ(o.toStdString(), "{}");
}

TEST(JsonModel, UndefinedIsWrittenAsNullAndNotAppended) {
    JSON_object o;
    o.setUndefined("contact");
    // No JSON form for undefined: the writer stays valid.
    EXPECT_EQ(o.toStdString(), R"({"contact":null})");
    const JSON_primitive* u = o.getPrimitivePtrForKey("contact");
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->isUndefined());

    JSON_array a;
    // append returns 1 for an undefined value but adds nothing.
    EXPECT_EQ(a.append(*u), 1);
    EXPECT_EQ(a.size(), 0);
    JSON_primitive five;
    ASSERT_TRUE(five.parse("5"));
    a.append(five);
    EXPECT_EQ(a.toStdString(), "[5]");
}

TEST(JsonModel, ArrayAccessAndToStringArray) {
    JSON_array a;
    ASSERT_TRUE(a.parse(R"(["a\"b",1,{"k":"v"},[2]])"));
    for (int i = 0; i < a.size(); ++i) EXPECT_EQ(a.getAt(i, JSON_abstract::JSONTYPE_ANY), nullptr);
    EXPECT_NE(a.getAt(2, JSON_abstract::JSONTYPE_OBJECT), nullptr);
    EXPECT_EQ(a.getAt(4), nullptr);
    // Strings come back unescaped, numbers as their literal, and nested objects and arrays as
    // their JSON text.
    UniStrArray s = a.toStringArray();
    ASSERT_EQ(s.size(), 4);
    EXPECT_STREQ(s.get(0).c_str(), "a\"b");
    EXPECT_STREQ(s.get(1).c_str(), "1");
    EXPECT_STREQ(s.get(2).c_str(), R"({"k":"v"})");
    EXPECT_STREQ(s.get(3).c_str(), "[2]");
    bool ok = true;
    EXPECT_EQ(a.getIntAt(1, &ok), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(a.getIntAt(0, &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(a.getObjectAt(1, &ok), JSON_object::emptyObject());
    EXPECT_FALSE(ok);

    UniStrArray more;
    more.add("p");
    more.add("q/r");
    JSON_array b;
    // Each string of the UniStrArray becomes an element; the writer escapes / as \/.
    b.append(more);
    b.append(3);
    EXPECT_EQ(b.toStdString(), R"(["p","q\/r",3])");
}

TEST(JsonModel, CopiesAreDeepAndSelfSetIsSafe) {
    JSON_object o;
    ASSERT_TRUE(o.parse(R"({"a":{"b":[1,2]}})"));
    JSON_object* c = o.clone();
    // clone is deep: changing o afterwards leaves c's nested array as it was.
    o.getObjectForKey("a")->set("b", 5);
    EXPECT_EQ(c->toStdString(), R"({"a":{"b":[1,2]}})");
    // Assigning a subtree of the same tree.
    *c = *c->getObjectForKey("a");
    EXPECT_EQ(c->toStdString(), R"({"b":[1,2]})");
    // The stored copy reflects c before the new key, so it has no self member of its own.
    c->set("self", *c);
    EXPECT_EQ(c->toStdString(), R"({"b":[1,2],"self":{"b":[1,2]}})");
    JSON_array arr;
    JSON_abstract& base = *c;
    base = arr;  // another kind: nothing happens
    EXPECT_EQ(c->size(), 2);
    delete c;
}

// ---- parser -------------------------------------------------------------------

TEST(JsonParser, LenientArrays) {
    struct Case {
        const char* text;
        bool ok;
        const char* written;  // after writing back (valid JSON)
    };
    // Empty slots from doubled, leading or trailing commas are dropped. Unquoted tokens that are
    // not plain numbers (1 2, 12abc, inf, 0x10, .5, +1, 1.) are kept as literal text and written
    // as strings. Miscased or misspelled keywords, a bare minus, undefined and an unclosed bracket
    // fail, leaving the array empty.
    const Case cases[] = {
        {"[1,,2]", true, "[1,2]"},
        {"[,1]", true, "[1]"},
        {"[1,]", true, "[1]"},
        {"[1 2]", true, "[\"1 2\"]"},  // one literal "1 2", written as a string
        {"[12abc]", true, "[\"12abc\"]"},
        {"[inf]", true, "[\"inf\"]"},
        {"[nan]", true, "[\"nan\"]"},
        {"[0x10]", true, "[\"0x10\"]"},
        {"[True]", false, "[]"},
        {"[tru]", false, "[]"},
        {"[-]", false, "[]"},
        {"[undefined]", false, "[]"},
        {"[\"x,y\"]", true, "[\"x,y\"]"},
        {"[1", false, "[]"},
        {"[]", true, "[]"},
        {"  [ ]  ", true, "[]"},
        {"[\"a\" b]", true, "[\"\\\"a\\\" b\"]"},
        {"[\"tab\there\"]", true, "[\"tab\\there\"]"},
        {"[\"bad \\q escape\"]", true, "[\"bad q escape\"]"},
        {"[-0.5e+3, 1E2, -0]", true, "[-0.5e+3,1E2,-0]"},
        {"[.5, +1, 1.]", true, "[\".5\",\"+1\",\"1.\"]"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string out = parsedArrayText(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(out, c.written) << c.text;
    }
    JSON_array a;
    ASSERT_TRUE(a.parse("[0x10, \"a\\\"b\"]"));
    int v = -5;
    // getInt on 0x10 succeeds and gives 0, reading only the leading digit.
    ASSERT_TRUE(static_cast<JSON_primitive*>(a.getAt(0))->getInt(v));
    EXPECT_EQ(v, 0);
    EXPECT_STREQ(a.getStringAt(1).c_str(), "a\"b");
    // The result counts characters consumed from the start index, blanks included: from index 2, "
    // [ ]" is 5.
    EXPECT_EQ(a.parseAt(UniStr("xx  [ ]  "), 2), 5);
}

TEST(JsonParser, LenientObjects) {
    struct Case {
        const char* text;
        bool ok;
        const char* written;
    };
    // Unquoted keys are accepted, text after the closing brace is ignored, and a missing key,
    // colon or value fails. An array text fails for an object.
    const Case cases[] = {
        {"{a : 1}", true, "{\"a\":1}"},
        {"{\"a\":1}xyz", true, "{\"a\":1}"},
        {"{\"a\" 1}", false, "{}"},
        {"{:1}", false, "{}"},
        {"{\"a\":}", false, "{}"},
        {"{\"a\":1", false, "{}"},
        {"{}", true, "{}"},
        {"{\"a:b\":1}", true, "{\"a:b\":1}"},
        {"{\"a\\\"b\":1}", true, "{\"a\\\"b\":1}"},
        {"{\"x\":\"y\",,\"z\":[1,{\"w\":null}]}", true, "{\"x\":\"y\",\"z\":[1,{\"w\":null}]}"},
        {"[1]", false, "{}"},
    };
    for (const Case& c : cases) {
        JSON_object o;
        // Every case's output lacks stale, so parse drops existing members whether it succeeds or
        // fails.
        o.set("stale", 1);
        EXPECT_EQ(o.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(o.toStdString(), c.written) << c.text;
    }
    JSON_object o;
    ASSERT_TRUE(o.parse("{\"a:b\":1}"));
    EXPECT_EQ(o.getIntForKey("a:b"), 1);
}

TEST(JsonParser, TopLevelPrimitive) {
    JSON_primitive p;
    EXPECT_TRUE(p.parse("\"hi\""));
    // getText keeps the literal as given, quotes included, and a failed parse leaves the previous
    // text, " 12", in place.
    EXPECT_EQ(p.getText(), "\"hi\"");
    EXPECT_TRUE(p.parse("12abc"));
    EXPECT_EQ(p.toStdString(), "\"12abc\"");
    EXPECT_TRUE(p.parse(" 12"));
    EXPECT_EQ(p.toStdString(), "12");
    EXPECT_FALSE(p.parse("\""));
    EXPECT_FALSE(p.parse("word"));
    EXPECT_EQ(p.getText(), " 12");  // unchanged on failure
    EXPECT_TRUE(p.parse("null"));
}

TEST(JsonParser, NestingIsLimited) {
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
    };
    JSON_array a;
    // Exactly kMaxDepth levels parse; one more fails and leaves the array empty.
    EXPECT_TRUE(a.parse(nested(JSON_abstract::kMaxDepth)));
    EXPECT_FALSE(a.parse(nested(JSON_abstract::kMaxDepth + 1)));
    EXPECT_EQ(a.size(), 0);
    // Very deep input fails without exhausting the stack.
    EXPECT_FALSE(a.parse(nested(200000)));
    std::string objs;
    for (int i = 0; i < 100; ++i) objs += "{\"a\":";
    objs += "1" + std::string(100, '}');
    JSON_object o;
    EXPECT_FALSE(o.parse(objs));
}

// ---- escaping -----------------------------------------------------------------

TEST(JsonEscape, EscapeAndUnescape) {
    EXPECT_STREQ(JSON_primitive::escape(UniStr("\t/\x01")).c_str(), "\\t\\/\\u0001");
    EXPECT_STREQ(JSON_primitive::escape(UniStr("a\"b\\c\b\f\n\r\x7f\xc3\xa9")).c_str(),
                 "a\\\"b\\\\c\\b\\f\\n\\r\x7f\xc3\xa9");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"\\u0041", "A"},
        {"\\u00e9", "\xc3\xa9"},                 // UTF-8, not the byte 0xE9
        {"\\u20ac", "\xe2\x82\xac"},             // euro sign
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},  // surrogate pair
        {"\\ud83dx", "\xef\xbf\xbdx"},           // lone high surrogate
        {"\\ude00", "\xef\xbf\xbd"},             // lone low surrogate
        {"\\u12", "u12"},
        {"\\\"\\\\\\/\\q", "\"\\/q"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
    };
    // Unescaping yields UTF-8, joins surrogate pairs, replaces a lone surrogate with a fixed
    // three-byte sequence, and drops the backslash of an unknown or too-short escape.
    for (const Case& c : cases) {
        EXPECT_STREQ(JSON_primitive::unescape(UniStr(c.in)).c_str(), c.out) << c.in;
    }
    JSON_object o;
    ASSERT_TRUE(o.parse(R"({"name":"J\u00fcrgen \u4e2d\ud83d\ude00"})"));
    EXPECT_STREQ(o.getStringForKey("name").c_str(), "J\xc3\xbcrgen \xe4\xb8\xad\xf0\x9f\x98\x80");
}

TEST(JsonWriter, CallerKeysAreEscapedAndStringsStayValid) {
    JSON_object o;
    o.set("a", 1);
    o.set("b", "x");
    EXPECT_EQ(o.toStdString(), R"({"a":1,"b":"x"})");
    JSON_object q;
    // Caller keys are escaped on write, yet hasKey below still finds the key by its raw spelling.
    q.set("say \"hi\"\tx", "v");
    q.set("latin1", "caf\xe9");  // not UTF-8: the stray byte is escaped
    q.set("utf8", "caf\xc3\xa9");
    // 32- and 64-bit unsigned values print in full, without sign wrap.
    q.set("u", 4000000000u);
    q.set("ull", 18446744073709551615ull);
    q.set("neg", -3);
    EXPECT_EQ(q.toStdString(), "{\"say \\\"hi\\\"\\tx\":\"v\",\"latin1\":\"caf\\u00e9\",\"utf8\":\"caf\xc3\xa9\","
                               "\"u\":4000000000,\"ull\":18446744073709551615,\"neg\":-3}");
    EXPECT_TRUE(q.hasKey("say \"hi\"\tx"));
    UniStrBuf buf;
    buf.append("x=");
    // writeTo appends to what the buffer already holds.
    q.getPrimitivePtrForKey("neg")->writeTo(buf);
    EXPECT_STREQ(buf.c_str(), "x=-3");
    EXPECT_STREQ(JSON_object().toString().c_str(), "{}");
    EXPECT_STREQ(JSON_array().toString().c_str(), "[]");
}

// Every text the writer produces must be accepted by a strict JSON reader.
TEST(JsonWriter, OutputIsAcceptedByPython) {
    // The whole test is skipped where python3 or its json module is unavailable.
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    const char* inputs[] = {
        "[1 2]", "[12abc, inf, nan, -inf, 0x10, 1e, .5, +1]", "[\"a\" b, \"c\"d\"]",
        "{a b : 1}", "{\"k\\q\":\"\\x\"}", "[\"raw\ttab\", \"\x01\"]", "{\"\xff\xfe\":\"\xc3\"}",
        "[\"\\ud800\", \"\\u0000\"]", "{'single':'quotes'}", "[true,false,null,-0,1E+2]", "[NaN, Infinity, -Infinity]",
        "{\"n\":{\"m\":[[],{}]}}", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"]", "{\"a\":\"b\" junk}",
    };
    std::vector<std::string> outputs;
    for (const char* in : inputs) {
        JSON_array a;
        if (a.parse(in)) outputs.push_back(a.toStdString());
        JSON_object o;
        if (o.parse(in)) outputs.push_back(o.toStdString());
    }
    JSON_object built;
    built.set("quote\"key", "line\nbreak");
    built.set("\x01\x1f", "\x7f");
    built.set("bytes", "\x80\xc0\xe2\x82");
    built.setUndefined("undef");
    // A cleared primitive and an undefined value are both members the writer must still render as
    // valid JSON.
    JSON_primitive cleared("x");
    cleared.clear();
    built.set("cleared", cleared);
    outputs.push_back(built.toStdString());
    // The fixed inputs alone must give at least 10 texts, so the check below has something to
    // test.
    ASSERT_GE(outputs.size(), 10u);

    // Mutated texts: whatever the lenient parser accepts must come out valid.
    const std::string seed = R"({"cmd":"makeCall","id":12,"p":{"uri":"sip:a@b","v":[1,-2.5e3,true,null,"x\"y"],)"
                             R"("name":"J\u00fcrgen \ud83d\ude00","t":"a\/b\n"}})";
    const char alphabet[] = "{}[],:\"\\ -.0123456789eEtrufalsnxyz\x01\x7f\xc3\xa9\xff";
    unsigned rng = 12345;
    // A fixed-seed linear congruential generator, so the same 3000 mutations repeat on every run;
    // each call yields 15 bits.
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u, (rng >> 16) & 0x7fff; };
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string t = seed;
        // Each mutation makes 1 to 4 edits, each one replacing, inserting or deleting a single
        // character from the alphabet.
        for (int m = 0, count = 1 + static_cast<int>(next() % 4); m < count; ++m) {
            size_t at = next() % t.size();
            char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
            case 0: t[at] = c; break;
            case 1: t.insert(at, 1, c); break;
            default: t.erase(at, 1); break;
            }
        }
        JSON_object o;
        if (o.parse(t)) {
            ++accepted;
            outputs.push_back(o.toStdString());
            JSON_object again;
            // The written text must parse again and write back identically.
            EXPECT_TRUE(again.parse(outputs.back())) << t;
            EXPECT_EQ(again.toStdString(), outputs.back()) << t;
        }
    }
    // Requires enough mutants to be accepted for the check to mean something.
    EXPECT_GT(accepted, 100);

    // mkstemp creates a uniquely named file; its descriptor is closed and the file is rewritten
    // through ofstream.
    char path[] = "/tmp/vorlix_json_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        for (const std::string& s : outputs) f << s << '\n';
    }
    // parse_constant raises on NaN and Infinity, which Python's json would otherwise accept. The
    // file is read as UTF-8, so invalid bytes also make python exit nonzero.
    std::string cmd = std::string("python3 -c \"import json,sys; "
                                  "[json.loads(l, parse_constant=lambda c: int('bad constant')) "
                                  "for l in open(sys.argv[1], encoding='utf-8')]\" ") +
                      path;
    int rc = std::system(cmd.c_str());
    // The file is removed before the result is checked, so a failure leaves nothing behind.
    std::remove(path);
    EXPECT_EQ(rc, 0);
}

// Trees built on one thread and dropped on another (node storage is cached
// per thread).
TEST(JsonModel, TreesMoveBetweenThreads) {
    std::vector<JSON_object*> made;
    // The objects are parsed on this thread and then read and deleted on the main thread after
    // join.
    std::thread producer([&made] {
        for (int i = 0; i < 200; ++i) {
            auto* o = new JSON_object();
            o->parse(R"({"a":[1,2,{"b":"c"}],"d":"a longer string value that needs heap storage"})");
            made.push_back(o);
        }
    });
    producer.join();
    for (JSON_object* o : made) {
        EXPECT_EQ(o->getArrayForKey("a")->size(), 3);
        delete o;
    }
    // A second thread builds and drops its own trees from start to finish.
    std::thread consumer([] {
        for (int i = 0; i < 200; ++i) {
            JSON_array a;
            a.parse("[1,[2,[3]],{\"x\":null}]");
            EXPECT_EQ(a.toStdString(), "[1,[2,[3]],{\"x\":null}]");
        }
    });
    consumer.join();
}

// Parsed keys and literals point into the root's copy of the input; copies
// own their texts and outlive the parsed tree.
TEST(JsonModel, CopiesOutliveTheParsedDocument) {
    std::string text = R"({"call":{"uri":"sip:alice@example.com;transport=tls","line":12,"flags":[true,"x"]},)"
                       R"("n":345})";
    JSON_object copied;
    JSON_object* cloned = nullptr;
    JSON_array array;
    JSON_object assigned;
    {
        auto* doc = new JSON_object();
        ASSERT_TRUE(doc->parse(text));
        text.assign(text.size(), '#');  // the caller's text is not used after parse
        JSON_object* call = doc->getObjectForKey("call");
        EXPECT_EQ(call->getIntForKey("line"), 12);
        EXPECT_EQ(doc->getIntForKey("n"), 345);
        // Four ways of copying (set, clone, append and assignment), each checked after doc is
        // deleted.
        copied.set("call", *call);
        cloned = call->clone();
        array.append(*call->getArrayForKey("flags"));
        assigned = *call;
        delete doc;
    }
    const std::string expected = R"({"uri":"sip:alice@example.com;transport=tls","line":12,"flags":[true,"x"]})";
    EXPECT_EQ(copied.getObjectForKey("call")->toStdString(), expected);
    EXPECT_EQ(cloned->toStdString(), expected);
    EXPECT_EQ(assigned.toStdString(), expected);
    EXPECT_EQ(array.toStdString(), R"([[true,"x"]])");
    // Case-insensitive lookup also works on the clone.
    EXPECT_STREQ(cloned->getStringForKey("URI").c_str(), "sip:alice@example.com;transport=tls");
    EXPECT_EQ(cloned->keys().size(), 3);
    delete cloned;
}

TEST(JsonModel, ReparseAndParseAtKeepEarlierMembers) {
    JSON_object o;
    std::string first = R"({"a":"one","b":2})";
    ASSERT_TRUE(o.parse(first));
    // parseAt adds to the members already there; they keep their texts.
    std::string more = R"(xx {"c":[3,"three"]} tail)";
    // The 18 characters consumed are the blank at index 2 plus the 17-character object; the text
    // after it is left alone.
    EXPECT_EQ(o.parseAt(more, 2), 18);
    more.assign(more.size(), '#');
    first.assign(first.size(), '#');
    EXPECT_EQ(o.toStdString(), R"({"a":"one","b":2,"c":[3,"three"]})");
    // A new parse drops everything, then reads the new text.
    ASSERT_TRUE(o.parse(R"({"z":true})"));
    EXPECT_EQ(o.toStdString(), R"({"z":true})");
    // A failed parse still drops the earlier members, leaving the object empty.
    EXPECT_FALSE(o.parse(R"({"z":)"));
    EXPECT_EQ(o.size(), 0);

    JSON_array a;
    std::string items = "[1,2,3]";
    ASSERT_TRUE(a.parse(items));
    items.assign(items.size(), '#');
    EXPECT_EQ(a.getIntAt(2), 3);
    EXPECT_EQ(a.toStdString(), "[1,2,3]");
}
