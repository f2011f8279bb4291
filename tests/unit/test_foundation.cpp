// Checks of the cross-built libraries themselves.
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/JSON/Parser.h>
#include <Poco/UnicodeConverter.h>

#include "base/text.h"

#include <gtest/gtest.h>

// A character reference must decode both in an attribute and in text (a
// calling-convention mismatch inside the XML parser turns them into nothing).
TEST(Foundation, XmlCharacterReferencesDecode) {
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString("<a t=\"caf&#233;\">na&#239;ve</a>");
    Poco::XML::Element* root = doc->documentElement();
    EXPECT_EQ(root->getAttribute("t"), "caf\xc3\xa9");
    EXPECT_EQ(root->innerText(), "na\xc3\xafve");
}

TEST(Foundation, JsonParses) {
    Poco::JSON::Parser parser;
    auto value = parser.parse(R"({"logging":{"loggers":{"root":{"level":"critical"}}}})");
    auto object = value.extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(object->getObject("logging")->getObject("loggers")->getObject("root")->getValue<std::string>("level"),
              "critical");
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    const std::string text = "\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 \xf0\x9f\x98\x80";
    const std::wstring wide = zep::utf8_to_wide(text);
    EXPECT_EQ(wide, L"\u4e2d\u6587 caf\u00e9 \U0001F600");
    EXPECT_EQ(zep::wide_to_utf8(wide), text);
}
