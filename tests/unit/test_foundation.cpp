// Checks of the cross-built libraries themselves.
#include <Poco/JSON/Parser.h>
#include <Poco/UnicodeConverter.h>

#include "base/text.h"

#include <gtest/gtest.h>

TEST(Foundation, JsonParses) {
    Poco::JSON::Parser parser;
    auto value = parser.parse(R"({"logging":{"loggers":{"root":{"level":"critical"}}}})");
    // A missing level in the chain below would give a null pointer, and Poco throws when that is
    // dereferenced, so the test fails without crashing.
    auto object = value.extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(object->getObject("logging")->getObject("loggers")->getObject("root")->getValue<std::string>("level"),
              "critical");
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    // Mixes sequences of one, two, three and four bytes; the last character needs a surrogate pair
    // in UTF-16.
    const std::string text = "\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 \xf0\x9f\x98\x80";
    const std::wstring wide = zep::utf8_to_wide(text);
    EXPECT_EQ(wide, L"\u4e2d\u6587 caf\u00e9 \U0001F600");
    EXPECT_EQ(zep::wide_to_utf8(wide), text);
}
