/*
 * Tests UniCmdLine, which splits argv or a line of text into named options, each holding the words
 * that followed it. A declared option takes its fixed number of words; an undeclared one takes
 * every word up to the next "--name". Words no option claims go to an option with the empty name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config/UniCmdLine.h"

namespace {

// A null option yields an empty list, so a missing option compares equal to Words{}.
std::vector<std::string> params(const UniCmdLine::Option* o) {
    std::vector<std::string> out;
    for (int i = 0; o && i < o->getParamCount(); ++i) out.emplace_back(o->getParam(i).c_str());
    return out;
}

using Words = std::vector<std::string>;

}  // namespace

// parse returns the option count: file, quiet and the free-word option make 3. The null argv entry
// is skipped. file takes exactly one word, so "b" becomes free. Options are required unless
// declared with false.
TEST(UniCmdLine, DeclaredCountsAndFreeWords) {
    UniCmdLine cl;
    cl.addOption("file", 1, "input file");
    cl.addOption("quiet", 0, nullptr, false);
    const char* argv[] = {"--file", "a.txt", "b", nullptr, "--quiet", "c", "--", "d"};
    EXPECT_EQ(cl.parse(8, argv), 3);
    EXPECT_EQ(params(cl.getOption("file")), (Words{"a.txt"}));
    EXPECT_EQ(params(cl.getOption("quiet")), Words{});
    EXPECT_TRUE(cl.getOption("quiet")->isSeen());
    EXPECT_TRUE(cl.getOption("file")->isRequired());
    EXPECT_FALSE(cl.getOption("quiet")->isRequired());
    EXPECT_STREQ(cl.getOption("file")->getDescription().c_str(), "input file");
    // Free words, and a bare "--" is one of them.
    EXPECT_EQ(params(cl.getOption("")), (Words{"b", "c", "--", "d"}));
    EXPECT_EQ(cl.getOptionAt(2), cl.getOption(""));
    EXPECT_EQ(cl.getOptionAt(3), nullptr);
}

// The undeclared --v keeps both following words and reports -1 as its expected count. Names match
// regardless of case, and --a=1 is a name with its "=" kept, not a value. Every word here was
// claimed, so no empty-named option exists.
TEST(UniCmdLine, UndeclaredOptionsAndCase) {
    UniCmdLine cl;
    cl.addOption("Level", 1, "");
    const char* argv[] = {"--v", "1", "2", "--w", "--level", "3", "--a=1"};
    cl.parse(7, argv);
    UniCmdLine::Option* v = cl.getOption("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(params(v), (Words{"1", "2"}));
    EXPECT_EQ(v->getExpectedCount(), -1);
    ASSERT_NE(cl.getOption("w"), nullptr);
    EXPECT_TRUE(cl.getOption("w")->isSeen());
    EXPECT_EQ(cl.getOption("w")->getExpectedCount(), -1);
    EXPECT_EQ(params(cl.getOption("LEVEL")), (Words{"3"}));
    EXPECT_NE(cl.getOption("a=1"), nullptr);
    EXPECT_EQ(cl.getOption(""), nullptr);

    // A full empty-named option drops further words.
    UniCmdLine limited;
    limited.addOption("", 1, "", false);
    const char* words[] = {"x", "y"};
    limited.parse(2, words);
    EXPECT_EQ(params(limited.getOption("")), (Words{"x"}));

    // Redeclaring replaces the option.
    UniCmdLine::Option* again = cl.addOption("level", 2, "twice", false);
    EXPECT_EQ(cl.getOption("Level"), again);
    EXPECT_EQ(again->getParamCount(), 0);
}

TEST(UniCmdLine, TextForm) {
    UniCmdLine cl;
    // The text is split on blanks, tabs and line ends. Double quotes do not group words, since
    // John and Smith come out separately. The result 2 counts the options name and x.
    EXPECT_EQ(cl.parse(UniStr("--name \"John Smith\"\t--x\r\n1")), 2);
    EXPECT_EQ(params(cl.getOption("name")), (Words{"John", "Smith"}));
    EXPECT_EQ(params(cl.getOption("x")), (Words{"1"}));
}
