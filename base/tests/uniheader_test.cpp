/*
 * Tests header fields, a header list and message bodies, mostly through their printed text.
 * ToField overrides the name and both hooks, so tests can count hook calls and make a hook refuse;
 * the plain UniHeaderField is also used directly, and it has no name. Parsing cases go through
 * setValueAndParams and are read back through the parameter accessors. UniHeader tests follow
 * reference counts as fields are added, fetched and removed, and UniBody tests cover copies,
 * boundary extraction and splitting multipart text into parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/streams/UniBody.h"
#include "base/config/UniHeader.h"
#include "base/config/UniHeaderField.h"
#include "base/containers/UniVector.h"

namespace {

// Turns any string value into a std::string through its view, so EXPECT_EQ can compare it with
// literals and print it on failure.
std::string s(const UniStrAbstract& u) { return std::string(u.view()); }

// A subclass as a protocol stack writes one: a name and hooks that count.
class ToField : public UniHeaderField {
public:
    // Type 7 is the value that copyTo later carries over to a plain field in
    // ParamAccessRemoveAndClone.
    ToField() : UniHeaderField(7) {}
    // Form 1 selects the short name and every other form the long one, as toString(1) and
    // toString(0) show.
    UniStr getName(int form) const override { return UniStr(form == 1 ? "t" : "To"); }
    // Counts every value change and refuses only the value "bad", so tests can see the hook's
    // answer become the setter's result.
    bool onValueSet(const UniStr& v) override {
        ++valueCalls;
        return !v.equals("bad");
    }
    // Records each call as name=value, with nothing after '=' for flags and removals, and refuses
    // only the name "reject".
    bool onParamSet(const UniStr& n, const UniStr& v) override {
        paramCalls.push_back(s(n) + "=" + s(v));
        return !n.equals("reject");
    }
    // copyTo fills the new object from this one; the clone test checks that the copy is still a
    // ToField and independent of its source.
    UniHeaderField* clone() const override {
        auto* c = new ToField();
        copyTo(c);
        return c;
    }
    int valueCalls = 0;
    std::vector<std::string> paramCalls;
};

TEST(UniHeaderField, PrintsNameValueAndParams) {
    ToField f;
    EXPECT_TRUE(f.setValue("v"));
    EXPECT_TRUE(f.setParam("tag", "x"));
    // A null value makes a flag parameter, printed without '=' as ";lr".
    EXPECT_TRUE(f.setParam("lr", nullptr));
    EXPECT_EQ(s(f.toString(0)), "To: v;tag=x;lr");
    EXPECT_EQ(s(f.toString(1)), "t: v;tag=x;lr");
    EXPECT_EQ(s(f.getValueWithParams()), "v;tag=x;lr");
    // The base class has no name, so it prints "?", and an empty value leaves "?: ".
    UniHeaderField base(3);
    EXPECT_EQ(s(base.toString(0)), "?: ");

    // Replacing keeps the position; the hook sees every change.
    EXPECT_TRUE(f.setParam("tag", UniStr("y")));
    EXPECT_EQ(s(f.getParamsString()), ";tag=y;lr");
    // The hook's refusal becomes the setter's return value.
    EXPECT_FALSE(f.setParam("reject", "1"));
    EXPECT_FALSE(f.setValue("bad"));
    // Names match case-sensitively: "TAG" is not found, while "tag" sits at index 0.
    EXPECT_EQ(f.findParam("TAG"), -1);
    EXPECT_EQ(f.findParam("tag"), 0);
}

TEST(UniHeaderField, SetValueAndParamsTable) {
    struct Case {
        const char* raw;
        const char* value;
        std::vector<std::pair<std::string, std::string>> params;
    };
    const Case cases[] = {
        {"<sip:alice;transport=tcp>;tag=12 ; expires = 30", "<sip:alice;transport=tcp>",
         {{"tag", "12"}, {"expires", "30"}}},
        {"a;;b", "a", {{"b", ""}}},
        // A parameter without a name could not be printed: dropped.
        {"a;=1;b", "a", {{"b", ""}}},
        {"/;=;</", "/", {{"</", ""}}},
        {"x; lr", "x", {{" lr", ""}}},
        {";a=1", "a=1", {}},
        // Inside the value's brackets every ';' stays, empty pieces too.
        {"<sip:a;;b>;p", "<sip:a;;b>", {{"p", ""}}},
        {"\"n\" <sip:a;;b@example.com;;x>;;tag=1", "\"n\" <sip:a;;b@example.com;;x>", {{"tag", "1"}}},
        // After the value, brackets protect nothing.
        {"v;p=<a;b>", "v", {{"p", "<a"}, {"b>", ""}}},
        // A repeated name keeps the last value.
        {"v;p=1;p=2", "v", {{"p", "2"}}},
        // Quoted strings protect ';' and '<'.
        {"\"Doe; John\" <sip:j@h;lr>;tag=9", "\"Doe; John\" <sip:j@h;lr>", {{"tag", "9"}}},
        {"\"a\\\";<b\" <sip:x>;q=\"1;2\"", "\"a\\\";<b\" <sip:x>", {{"q", "\"1;2\""}}},
        {"\"<\";tag=1", "\"<\"", {{"tag", "1"}}},
    };
    // Each row gets a fresh field, so valueCalls counts only this parse: the value hook must run
    // exactly once per setValueAndParams.
    for (const auto& c : cases) {
        ToField f;
        EXPECT_TRUE(f.setValueAndParams(c.raw)) << c.raw;
        EXPECT_EQ(s(f.getValue()), c.value) << c.raw;
        // ASSERT ends the whole test on a count mismatch, before the index loop reads parameters
        // that are not there.
        ASSERT_EQ(f.getParamCount(), static_cast<int>(c.params.size())) << c.raw;
        for (size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(s(f.getParamName(static_cast<int>(i))), c.params[i].first) << c.raw;
            EXPECT_EQ(s(f.getParamValue(static_cast<int>(i))), c.params[i].second) << c.raw;
        }
        EXPECT_EQ(f.valueCalls, 1);
    }
}

// A quoted string that never closes would swallow what is printed after it.
TEST(UniHeaderField, UnclosedQuoteIsMalformed) {
    // Each raw text opens a double quote that is never closed; the parse must fail and store no
    // parameter.
    for (const char* raw : {"v;p=\"a;b", "\"Doe <sip:x>", "\x81)\x81;);;\xa6;)=\"**;z"}) {
        ToField f;
        EXPECT_FALSE(f.setValueAndParams(raw)) << raw;
        EXPECT_EQ(f.getParamCount(), 0) << raw;
    }
}

// setValueAndParams adds to the existing parameters and does not replace them: keep=1 stays first,
// and only the two new ones reach the hook, b with an empty value.
TEST(UniHeaderField, ParseKeepsOldParamsAndReportsValueHook) {
    ToField f;
    f.setParam("keep", "1");
    f.paramCalls.clear();
    EXPECT_TRUE(f.setValueAndParams("v;a=1;b"));
    EXPECT_EQ(f.paramCalls, (std::vector<std::string>{"a=1", "b="}));
    EXPECT_EQ(s(f.getParamsString()), ";keep=1;a=1;b");
    // The value hook decides the result, whatever the parameter hooks say.
    EXPECT_FALSE(f.setValueAndParams("bad;reject"));
    EXPECT_TRUE(f.setValueAndParams("good;reject"));
}

TEST(UniHeaderField, RefusesControlCharacters) {
    ToField f;
    f.setValue("v");
    f.setParam("p", "1");
    // CR, LF, other control characters and DEL are refused as a value, a parameter value, a
    // parameter name and inside a parsed line.
    const char* badValues[] = {"a\r\nVia: x", "a\nb", "a\rb", "a\x01", "a\x7f"};
    for (const char* bad : badValues) {
        EXPECT_FALSE(f.setValue(bad));
        EXPECT_FALSE(f.setParam("p", bad));
        EXPECT_FALSE(f.setParam(bad, "1"));
        EXPECT_FALSE(f.setValueAndParams(UniStr(bad)));
    }
    // None of the refused calls changed the field.
    EXPECT_EQ(s(f.toString(0)), "To: v;p=1");
    // A tab is refused in a parameter name but accepted in a value.
    EXPECT_FALSE(f.setParam("a\tb", "1"));
    EXPECT_TRUE(f.setValue("a\tb"));  // white space the grammar allows
    // The length-3 constructor still gives length 1, because the string stops at the NUL.
    UniStr withNul("a\0b", 3);
    EXPECT_EQ(withNul.length(), 1);  // a NUL never gets into a string at all
}

TEST(UniHeaderField, ParamAccessRemoveAndClone) {
    ToField f;
    f.setValueAndParams("v;a=1;b=2");
    // Indexes out of range on either side give empty strings, not a failure.
    EXPECT_EQ(s(f.getParamValue(-1)), "");
    EXPECT_EQ(s(f.getParamName(2)), "");
    f.paramCalls.clear();
    // Removing an absent name returns false without calling the hook; removing a present one
    // reports it as the name with an empty value.
    EXPECT_FALSE(f.removeParam("zz"));
    EXPECT_TRUE(f.paramCalls.empty());
    EXPECT_TRUE(f.removeParam("a"));
    EXPECT_EQ(f.paramCalls, (std::vector<std::string>{"a="}));
    EXPECT_EQ(s(f.getParamsString()), ";b=2");

    UniHeaderField* c = f.clone();
    ASSERT_NE(dynamic_cast<ToField*>(c), nullptr);
    EXPECT_EQ(s(c->toString(0)), "To: v;b=2");
    f.setParam("b", "3");
    // Changing f after cloning leaves the clone's b at 2.
    EXPECT_EQ(s(c->getParamValue(0)), "2");  // a deep copy
    UniHeaderField other(1);
    other.setParam("old", "x");
    // copyTo overwrites the target's type and replaces its parameters: "old" is gone and the type
    // becomes 7.
    f.copyTo(&other);
    EXPECT_EQ(other.getType(), 7);
    EXPECT_EQ(s(other.getValueWithParams()), "v;b=3");
    // The clone starts with one reference, owned by this test.
    c->release();
}

TEST(UniHeaderField, FindUnprotected) {
    // Commas inside the quoted name and inside the angle brackets are skipped; the first bare
    // comma is at offset 15.
    EXPECT_EQ(UniHeaderField::findUnprotected("\"a,b\" <sip:x,y>, c", ','), 15);
    // The backslash-escaped quote at offset 3 does not close the string, so the first bare comma
    // is the one at offset 7.
    EXPECT_EQ(UniHeaderField::findUnprotected("\"a\\\",b\",c", ','), 7);
    // The third argument is the start offset, and from offset 2 no comma remains.
    EXPECT_EQ(UniHeaderField::findUnprotected("a,b", ',', 2), -1);
    // An unclosed '<' protects everything to the end, so nothing is found.
    EXPECT_EQ(UniHeaderField::findUnprotected("<a,b", ','), -1);
}

TEST(UniHeader, FieldListOperations) {
    auto* h = new UniHeader();
    UniHeaderField* f[3] = {new UniHeaderField(1), new UniHeaderField(2), new UniHeaderField(1)};
    f[0]->setValue("first");
    f[1]->setValue("second");
    f[2]->setValue("third");
    // Each addField takes its own reference while the test keeps the creation one, so a held field
    // counts 2 and a removed one 1.
    for (auto* x : f) EXPECT_TRUE(h->addField(x));
    EXPECT_FALSE(h->addField(nullptr));
    // Position 9 is past the end of three fields, so the insert is refused.
    EXPECT_FALSE(h->addField(9, f[0]));
    // The refused insert took no reference: only the creation one and the header's remain.
    EXPECT_EQ(f[0]->getRefCount(), 2);

    // findField(type, n) gives the position of the n-th field of that type, counting from 0: the
    // second type-1 field is at index 2.
    EXPECT_EQ(h->findField(1, 1), 2);
    EXPECT_EQ(h->findField(3), -1);
    EXPECT_EQ(h->countFields(1), 2);
    EXPECT_TRUE(h->hasField(2));
    EXPECT_EQ(s(h->toString(0)), "?: first\r\n?: second\r\n?: third\r\n");

    // Type 0 returns every field, and any other type filters. The caller owns each vector and each
    // reference in it, released and deleted in the loop below.
    UniVector* all = h->getFields(0);
    EXPECT_EQ(all->size(), 3);
    UniVector* ones = h->getFields(1);
    ASSERT_EQ(ones->size(), 2);
    EXPECT_EQ(ones->elementAt(1), f[2]);
    for (UniVector* v : {all, ones}) {
        for (int i = 0; i < v->size(); ++i) static_cast<UniHeaderField*>(v->elementAt(i))->release();
        delete v;
    }

    // With types 1, 2, 1 the second type-1 field is f[2], and its header reference is dropped.
    EXPECT_TRUE(h->removeField(1, 1));  // the third field
    EXPECT_EQ(h->getFieldCount(), 2);
    EXPECT_EQ(f[2]->getRefCount(), 1);
    // Only one type-1 field is left, so there is no third one.
    EXPECT_FALSE(h->removeField(1, 2));
    EXPECT_FALSE(h->removeField(f[2]));
    // Position 0 inserts at the front, giving the order f[2], f[0], f[1].
    EXPECT_TRUE(h->addField(0, f[2]));
    // getFieldAt and getField each hand out a reference that the caller releases.
    UniHeaderField* g = h->getFieldAt(0);
    EXPECT_EQ(g, f[2]);
    g->release();
    EXPECT_EQ(h->getFieldAt(5), nullptr);
    // The second type-1 field in the new order is f[0].
    UniHeaderField* second = h->getField(1, 1);
    EXPECT_EQ(second, f[0]);
    second->release();
    EXPECT_TRUE(h->removeField(f[1]));
    EXPECT_EQ(f[1]->getRefCount(), 1);

    // Releasing the header drops its references to f[0] and f[2], leaving only the creation ones.
    h->release();
    for (auto* x : f) EXPECT_EQ(x->getRefCount(), 1);
    for (auto* x : f) x->release();
    UniHeader empty;
    EXPECT_EQ(s(empty.toString(0)), "");
}

TEST(UniBody, BasicsAndCopies) {
    UniBody b("application/sdp", UniStr("v=0\r\n"));
    // The length is the byte count as decimal text: "v=0\r\n" is five bytes.
    EXPECT_EQ(s(b.getContentLengthText()), "5");
    EXPECT_FALSE(b.isMultipart());
    UniBody c(b);
    UniBody d;
    d = c;
    d = *&d;  // self-assignment, past the compiler's check
    EXPECT_EQ(s(d.contentType), "application/sdp");
    EXPECT_EQ(s(d.getContent()), "v=0\r\n");
    // A content type containing CR LF is refused, and the old type is kept.
    EXPECT_FALSE(d.setContentType("text/plain\r\nX: y"));
    EXPECT_EQ(s(d.contentType), "application/sdp");
    // A body that is not multipart has no parts.
    EXPECT_EQ(d.getPart(0), nullptr);
}

TEST(UniBody, Boundary) {
    struct Case {
        const char* type;
        const char* marker;
    };
    // The marker is "--" plus the boundary parameter. The name matches in any case and quotes are
    // removed; a value without quotes ends at ';'. A missing, empty or unclosed boundary gives an
    // empty marker.
    const Case cases[] = {
        {"multipart/mixed; boundary=\"xyz\"", "--xyz"},
        {"multipart/mixed;boundary=b1", "--b1"},
        {"multipart/mixed; boundary=b1; charset=x", "--b1"},
        {"multipart/mixed; Boundary=\"a;b\"", "--a;b"},
        {"multipart/mixed", ""},
        {"multipart/mixed; boundary=", ""},
        {"multipart/mixed; boundary=\"", ""},
    };
    for (const auto& c : cases) {
        UniBody b;
        b.setContentType(c.type);
        EXPECT_EQ(s(b.getBoundary()), c.marker) << c.type;
    }
    // Without a boundary parameter getPart finds nothing, even when the content looks multipart.
    UniBody none("multipart/mixed", UniStr("--b\r\n\r\nx\r\n--b--"));
    EXPECT_EQ(none.getPart(0), nullptr);
}

TEST(UniBody, Parts) {
    UniBody one("multipart/mixed; boundary=b",
                UniStr("--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b--"));
    UniBody* p = one.getPart(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s(p->contentType), "text/plain");
    // The content begins right after the Content-Type text and runs up to the next marker, so the
    // CR LF pairs around the empty line stay in it.
    EXPECT_EQ(s(p->getContent()), "\r\n\r\nhello\r\n");
    delete p;
    // Only one part exists, so index 1 and negative indexes give null.
    EXPECT_EQ(one.getPart(1), nullptr);
    EXPECT_EQ(one.getPart(-1), nullptr);

    // Text before the first marker is skipped, the header name matches in lower case, and the type
    // is trimmed of spaces.
    const char* two =
        "preamble\r\n--sep\r\ncontent-type: application/resource-lists+xml\r\n\r\n<list/>\r\n"
        "--sep\r\nContent-Type:  application/sdp \r\n\r\nv=0\r\nm=audio 4000 RTP/AVP 0\r\n"
        "--sep--\r\n";
    UniBody sip("multipart/mixed;boundary=\"sep\"", UniStr(two));
    UniBody* sdp = sip.getPart(1);
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(s(sdp->contentType), "application/sdp");
    EXPECT_EQ(s(sdp->getContent()), "\r\n\r\nv=0\r\nm=audio 4000 RTP/AVP 0\r\n");
    delete sdp;
    UniBody* first = sip.getPart(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s(first->contentType), "application/resource-lists+xml");
    delete first;

    // A part without headers or an empty line stays inside the text.
    UniBody odd("multipart/mixed; boundary=q", UniStr("--qContent-Type: x--q"));
    UniBody* o = odd.getPart(0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(s(o->contentType), "x");
    EXPECT_EQ(s(o->getContent()), "");
    delete o;
}

}  // namespace
