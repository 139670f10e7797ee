// The SOAP message of a request body, found by its Content-Type.

#include <gtest/gtest.h>

#include "zelmaintenance/service/SoapMessage.h"

namespace zelmaintenance {
namespace {

std::string Part(const std::string& head, const std::string& content) {
    return "--b\r\n" + head + "\r\n" + content + "\r\n";
}

TEST(SoapMessage, FramingTable) {
    const std::string xml = "<e:Envelope xmlns:e=\"u\"><e:Body/></e:Envelope>";
    const std::string related = "multipart/related; boundary=b";
    const struct {
        const char* name;
        std::string contentType;
        std::string body;
        std::string message;  // the message found; empty when the framing cannot be read
        std::string type;
    } cases[] = {
        {"plain", "text/xml", xml, xml, ""},
        {"multipart/mixed is plain", "multipart/mixed; boundary=b", Part("", xml) + "--b--\r\n",
         Part("", xml) + "--b--\r\n", ""},
        {"multipart only in a parameter", "text/xml; x=\"multipart/related\"; boundary=b", "--b\r\n" + xml,
         "--b\r\n" + xml, ""},
        {"first part", related,
         Part("Content-Type: text/xml\r\n", xml) + Part("", "<attachment/>") + "--b--\r\n", xml, "text/xml"},
        {"preamble", related, "ignored\r\n" + Part("", xml) + "--b--", xml, ""},
        {"boundary of the first line", "multipart/related", Part("", xml) + "--b--", xml, ""},
        {"boundary other than the header's", related, "--c\r\n\r\n" + xml, "", ""},
        {"start names the second part", related + "; start=\"<soap>\"",
         Part("Content-ID: <one>\r\n", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, ""},
        {"start with cid:", related + "; start=cid:soap",
         Part("Content-ID: <one>\r\n", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, ""},
        {"part without an id passed over", related + "; start=\"<soap>\"",
         Part("", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, ""},
        {"start names no part", related + "; start=\"<soap>\"", Part("Content-ID: <one>\r\n", xml) + "--b--",
         "", ""},
        {"boundary line inside the XML", related,
         Part("", "<e:Envelope xmlns:e=\"u\"><!--\r\n--b\r\n--><e:Body/></e:Envelope>") + "--b--",
         "<e:Envelope xmlns:e=\"u\"><!--\r\n--b\r\n--><e:Body/></e:Envelope>", ""},
        {"XML without its end", related, Part("", "<e:Envelope>") + "--b--", "<e:Envelope>", ""},
        {"no head end", related, "--b\r\nContent-Type: text/xml", "", ""},
        {"DIME cut", "application/dime", "\x0c\x20\x00", "", ""},
        // Types as the runtime reads them: "%XX" decoded, "-" matching any character.
        {"escaped type", "multipart%2Frelated; boundary=b", Part("", xml) + "--b--", xml, ""},
        {"form data, any character for -", "multipart/form_data; boundary=b", Part("", xml) + "--b--", xml,
         ""},
        {"quoted boundary", "multipart/related; boundary=\"b\"", Part("", xml) + "--b--", xml, ""},
    };
    for (const auto& c : cases) {
        SoapMessage message;
        const std::string why = FindSoapMessage(c.contentType, c.body, message);
        if (c.message.empty()) {
            EXPECT_NE("", why) << c.name;
            continue;
        }
        EXPECT_EQ("", why) << c.name;
        EXPECT_EQ(c.message, message.xml) << c.name;
        EXPECT_EQ(c.type, message.type) << c.name;
    }
}

// A first part of type DIME makes the runtime read the named part as DIME.
TEST(SoapMessage, DimeInsideMime) {
    const std::string xml = "<x/>";
    std::string record("\x0c\x20\x00\x00\x00\x00\x00\x08\x00\x00\x00\x04", 12);
    record += "text/xml" + xml;
    SoapMessage message;
    EXPECT_EQ("", FindSoapMessage("multipart/related; boundary=b",
                                  Part("Content-Type: application/dime\r\n", record) + "--b--", message));
    EXPECT_EQ(xml, message.xml);
    EXPECT_EQ("text/xml", message.type);
    EXPECT_TRUE(message.framed);
}

TEST(SoapMessage, Soap12Types) {
    EXPECT_TRUE(NamesSoap12("Application/SOAP+xml;charset=utf-8"));
    EXPECT_TRUE(NamesSoap12("multipart/related; type=\"application/soap+xml\"; boundary=b"));
    EXPECT_FALSE(NamesSoap12("text/xml; type=\"application/soap+xml\""));
    EXPECT_FALSE(NamesSoap12(""));
}

}  // namespace
}  // namespace zelmaintenance
