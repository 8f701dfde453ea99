// Property lists and the event-driven XML parse, against files that
// python3's plistlib writes.
#include "ios/platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "ios/platform/XMLParser.h"

namespace {

// Runs a python3 snippet that writes a property list to path.
bool writeWithPlistlib(const std::string& path, const std::string& value) {
    // The snippet binds the value to v and has plistlib dump it to the path given as the script's
    // first argument; sort_keys=False keeps the dict's insertion order in the written file.
    const std::string script = "import plistlib, datetime, sys\n"
                               "v = " + value + "\n"
                               "with open(sys.argv[1], 'wb') as f: plistlib.dump(v, f, sort_keys=False)\n";
    TempDir::write(path + ".py", script);
    // The timeout command caps the interpreter at 20 seconds, and std::system returns 0 only when
    // the whole command exits 0, so a missing python3, a failing snippet or a timeout all make the
    // caller's ASSERT fail.
    return std::system(("timeout 20 /usr/bin/python3 '" + path + ".py' '" + path + "'").c_str()) == 0;
}

}  // namespace

TEST(PropertyList, ReadsEveryKindPlistlibWrites) {
    TempDir dir;
    const std::string path = dir / "all.plist";
    // The value covers each kind plistlib writes: markup characters and an escaped non-ASCII
    // character that must come back as its UTF-8 bytes, an empty string, both booleans, a negative
    // integer, one more than 2 to the 53rd (which a double cannot hold exactly, so integers must
    // not pass through floating point), a real, a date, and nested arrays and dicts, some of them
    // empty.
    ASSERT_TRUE(writeWithPlistlib(path,
                                  "{'text': 'a <b> & \\u00e9', 'empty': '', 'yes': True, 'no': False, "
                                  "'int': -42, 'big': 9007199254740993, 'real': 2.5, "
                                  "'date': datetime.datetime(2024, 2, 29, 13, 14, 15), "
                                  "'list': [1, 'two', [], {}], 'nested': {'inner': {'deep': 'x'}}}"));
    PlistValue root;
    ASSERT_TRUE(PropertyList::readFile(path, root));
    ASSERT_TRUE(root.isDict());
    EXPECT_EQ(root.dict().size(), 10u);
    EXPECT_EQ(root.find("text")->stringValue(), "a <b> & \xc3\xa9");
    // An empty string keeps its STRING type rather than vanishing or becoming another kind.
    EXPECT_EQ(root.find("empty")->type(), PlistValue::STRING);
    EXPECT_EQ(root.find("empty")->stringValue(), "");
    EXPECT_TRUE(root.find("yes")->boolValue());
    EXPECT_EQ(root.find("no")->type(), PlistValue::BOOL);
    EXPECT_FALSE(root.find("no")->boolValue());
    EXPECT_EQ(root.find("int")->integerValue(), -42);
    EXPECT_EQ(root.find("big")->integerValue(), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(root.find("real")->realValue(), 2.5);
    EXPECT_EQ(root.find("date")->type(), PlistValue::DATE);
    EXPECT_EQ(root.find("date")->dateValue(), 1709212455);
    const PlistValue::Array& list = root.find("list")->array();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].integerValue(), 1);
    EXPECT_EQ(list[1].stringValue(), "two");
    EXPECT_EQ(list[2].type(), PlistValue::ARRAY);
    EXPECT_TRUE(list[3].isDict());
    EXPECT_EQ(root.find("nested")->find("inner")->find("deep")->stringValue(), "x");
    // find gives null for an absent key instead of a default value.
    EXPECT_EQ(root.find("missing"), nullptr);
}

TEST(PropertyList, RefusesMalformedDocuments) {
    const std::string head = "<plist version=\"1.0\">";
    // Each pair is a label for the failure message and a document that parse must refuse; most of
    // them open with the same plist head.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not XML", "plain text"},
        {"unclosed", head + "<dict><key>a</key><string>b</string>"},
        {"no plist element", "<dict/>"},
        {"no value", head + "</plist>"},
        {"two roots", head + "<string>a</string><string>b</string></plist>"},
        {"key without value", head + "<dict><key>a</key></dict></plist>"},
        {"value without key", head + "<dict><string>a</string></dict></plist>"},
        {"key in array", head + "<array><key>a</key></array></plist>"},
        {"element in string", head + "<string><string/></string></plist>"},
        {"unknown element", head + "<dict><key>a</key><data>AA==</data></dict></plist>"},
        {"bad integer", head + "<integer>12a</integer></plist>"},
        {"integer overflow", head + "<integer>99999999999999999999</integer></plist>"},
        {"bad real", head + "<real>x</real></plist>"},
        {"bad date", head + "<date>2024-13-01T00:00:00Z</date></plist>"},
        {"entity expansion", "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]>" + head + "<string>&a;</string></plist>"},
    };
    for (const auto& [what, doc] : cases) {
        PlistValue v;
        EXPECT_FALSE(PropertyList::parse(doc, v)) << what;
    }
    // Nesting is bounded: the deepest accepted, one more refused.
    auto nested = [&](int depth) {
        std::string s = head;
        // depth opening tags followed by as many closing ones give an empty array nested depth
        // deep inside the plist element.
        for (int i = 0; i < depth; ++i) s += "<array>";
        for (int i = 0; i < depth; ++i) s += "</array>";
        return s + "</plist>";
    };
    PlistValue v;
    // Exactly kMaxDepth arrays parse and one more is refused, which pins the limit to the constant
    // from both sides.
    EXPECT_TRUE(PropertyList::parse(nested(PropertyList::kMaxDepth), v));
    EXPECT_FALSE(PropertyList::parse(nested(PropertyList::kMaxDepth + 1), v));
    EXPECT_FALSE(PropertyList::readFile("/nonexistent/file.plist", v));
}

namespace {

// Flattens every delegate callback into one string per event so that a whole parse compares
// against a single expected vector; attributes come out in std::map order, sorted by name, not in
// document order.
struct Recorder : XMLParserDelegate {
    void didStartElement(XMLParser&, const std::string& name,
                         const std::map<std::string, std::string>& attributes) override {
        std::string e = "start " + name;
        for (const auto& [k, v] : attributes) e += " " + k + "=" + v;
        events.push_back(e);
    }
    void didEndElement(XMLParser&, const std::string& name) override { events.push_back("end " + name); }
    void foundCharacters(XMLParser&, const std::string& text) override { events.push_back("text " + text); }
    void parserDidEndDocument(XMLParser&) override { events.push_back("done"); }
    void parseErrorOccurred(XMLParser&, int, const std::string&) override { events.push_back("error"); }
    std::vector<std::string> events;
};

}  // namespace

TEST(XMLParser, ReportsEventsThenTheEndOrOneError) {
    Recorder ok;
    // The self-closing Item yields a start and an end with nothing between them, and &amp; is
    // decoded, so the trailing text arrives as one event reading t&u.
    XMLParser p1(std::string("<r><Item name=\"a\" x=\"1\"/>t&amp;u</r>"));
    p1.setDelegate(&ok);
    EXPECT_TRUE(p1.parse());
    EXPECT_EQ(ok.events, (std::vector<std::string>{"start r", "start Item name=a x=1", "end Item", "text t&u", "end r",
                                                   "done"}));

    Recorder bad;
    XMLParser p2(std::string("<r><a></r>"));
    p2.setDelegate(&bad);
    EXPECT_FALSE(p2.parse());
    ASSERT_FALSE(bad.events.empty());
    // The error is the last event, so no done follows it.
    EXPECT_EQ(bad.events.back(), "error");
    EXPECT_NE(p2.errorCode(), 0);
}
