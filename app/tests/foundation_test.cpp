/*
 * Tests for the app's JSON value model and its phone-number helpers. Parsing and serialising
 * round-trip with key order and value types kept, and malformed input logs an error and yields an
 * empty result. Phone text is reduced to digits and formatted for the current region.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/platform/AppValue.h"
#include "app/platform/PhoneNumber.h"
#include "base/tests/support/LogCapture.h"

namespace {

TEST(AppValue, JsonRoundTripKeepsOrderAndTypes) {
    const char* text =
        R"({"z":1,"a":[true,false,null,-7,2.5,"t\u00e9\n\"x\""],"m":{"k":"v","n":{}},"big":9007199254740993})";
    auto v = JSONObject(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->asObject().front().first, "z");
    EXPECT_TRUE((*v)["a"].asArray()[0].asBool());
    EXPECT_TRUE((*v)["a"].asArray()[2].isNull());
    EXPECT_EQ((*v)["a"].asArray()[3].asInteger(), -7);
    EXPECT_DOUBLE_EQ((*v)["a"].asArray()[4].asDouble(), 2.5);
    EXPECT_EQ((*v)["a"].asArray()[5].asString(), "t\xc3\xa9\n\"x\"");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this passes only if integers
    // are kept exactly rather than read as doubles.
    EXPECT_EQ((*v)["big"].asInteger(), 9007199254740993LL);
    EXPECT_TRUE((*v)["missing"].isNull());
    auto again = JSONString(*v);
    ASSERT_TRUE(again);
    EXPECT_EQ(*JSONObject(*again), *v);
    EXPECT_EQ(again->find(' '), std::string::npos);  // compact

    AppValue o = AppValue::object();
    // Setting an existing key replaces its value in place: "b" keeps its first position and ends
    // as 2, so the output is {"b":2,"a":"x"}.
    o.set("b", 1).set("a", "x").set("b", 2);
    EXPECT_EQ(*JSONString(o), R"({"b":2,"a":"x"})");
    EXPECT_EQ(*JSONString(AppValue::array()), "[]");
}

TEST(AppValue, FailuresLogAndYieldNothing) {
    LogCapture log("Application");
    // A bare number or string at the top level is refused like truncated or non-JSON text, so
    // JSONObject accepts only a container.
    for (const char* bad : {"", "42", "\"s\"", "{\"a\":", "[1,", "nonsense"}) {
        EXPECT_FALSE(JSONObject(bad)) << bad;
    }
    EXPECT_TRUE(log.appender().contains("error creating data from json: "));
    log.appender().clear();
    AppValue nan = AppValue::object();
    nan.set("x", std::numeric_limits<double>::quiet_NaN());
    // NaN has no JSON spelling, so serialising fails, as it does for a lone string value.
    EXPECT_FALSE(JSONString(nan));
    EXPECT_FALSE(JSONString(AppValue("just a string")));
    EXPECT_TRUE(log.appender().contains("error creating json string: "));
    // Nesting beyond the model's limit is refused, not a stack overflow.
    std::string deep(200, '[');
    EXPECT_FALSE(JSONObject(deep + std::string(200, ']')));
}

TEST(PhoneNumber, DigitsAndFormatting) {
    struct Case {
        const char* text;
        bool ten;
        const char* digits;
    } cases[] = {
        {"5551234567", true, "5551234567"},     {"555123456a", false, "555123456"},
        {"15551234567", false, "15551234567"}, {"", false, ""},
        {"(555) 123-4567", false, "5551234567"}, {"sip:42@h", false, "42"},
    };
    // "(555) 123-4567" strips to ten digits yet is not a ten-digit number, so isTenDigitNumber
    // needs the text itself to be exactly ten digits; "555123456a" loses its letter and keeps
    // nine.
    for (const Case& c : cases) {
        EXPECT_EQ(isTenDigitNumber(c.text), c.ten) << c.text;
        EXPECT_EQ(digitsOnly(c.text), c.digits) << c.text;
    }
    EXPECT_FALSE(formattedPhoneNumber(std::nullopt));
    EXPECT_EQ(phoneNumberRegion(), "US");
    EXPECT_EQ(*formattedPhoneNumber(std::string("5551234567")), "(555) 123-4567");
    EXPECT_EQ(*formattedPhoneNumber(std::string("555")), "555");
    setPhoneNumberRegion("GB");
    EXPECT_EQ(*formattedPhoneNumber(std::string("02079460000")), "020 7946 0000");
    // The region is process-wide state, so it goes back to "US" for the tests that follow.
    setPhoneNumberRegion("US");
}

}  // namespace
