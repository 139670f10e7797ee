/*
 * Tests for ZelTypesMaster's key/value entries, stored in a types list as "key__value" strings.
 * The static SetTypeValue and GetTypeValue edit and read any list. The instance setters go through
 * the virtual GetTypesList and SetTypesList pair, which ListMaster implements over a plain list.
 * Because ListMaster counts list replacements, tests can check both the result and whether the
 * list was written at all. Refused edits log a level-2 warning, which is caught with LogCapture.
 */
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "zelwsdd/tests/LogCapture.h"
#include "zelwsdd/zelwsdd/ZelTypesMaster.h"

namespace ZelWsdd {
namespace {

using Strings = std::list<std::string>;

// A types master over a plain list that counts list replacements.
class ListMaster : public ZelTypesMaster {
public:
    Strings list;
    // Counts SetTypesList calls; a refused edit must leave it unchanged.
    int replacements = 0;
    const Strings& GetTypesList() const override { return list; }
    void SetTypesList(const Strings& l) override {
        list = l;
        ++replacements;
    }
};

// A key may not contain whitespace or "__", and a value may not contain whitespace; a refusal
// returns false, keeps the list and logs. A key must equal the text before the first "__", so "a"
// never edits "ab__2". A found entry is replaced in place, a new one is appended, and an empty
// value removes an entry or changes nothing when the key is absent.
TEST(ZelTypesMaster, SetTypeValueTable) {
    struct Case {
        const char* what;
        Strings before;
        std::string key, value;
        bool ok;
        Strings after;
    } cases[] = {
        {"append", {"plain"}, "service_name", "A_B", true, {"plain", "service_name__A_B"}},
        {"blank in value", {}, "service_name", "A B", false, {}},
        {"tab in value", {}, "service_name", "A\tB", false, {}},
        {"newline in value", {}, "service_name", "A\nB", false, {}},
        {"CR in value", {}, "service_name", "A\rB", false, {}},
        {"blank in key", {}, "service name", "A", false, {}},
        {"tab in key", {}, "service\tname", "A", false, {}},
        {"__ in key", {}, "a__b", "A", false, {}},
        {"replace in place", {"x__1", "y__2", "z__3"}, "y", "9", true, {"x__1", "y__9", "z__3"}},
        {"empty removes", {"x__1", "y__2"}, "x", "", true, {"y__2"}},
        {"absent and empty: no change", {"x__1"}, "y", "", true, {"x__1"}},
        {"prefix key is another key", {"a__1", "ab__2"}, "a", "7", true, {"a__7", "ab__2"}},
        {"longer key", {"a__1", "ab__2"}, "ab", "7", true, {"a__1", "ab__7"}},
        {"value with __", {}, "description_name", "x__y", true, {"description_name__x__y"}},
        {"plain entries untouched", {"a", "a_"}, "a", "1", true, {"a", "a_", "a__1"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh capture, so one case's warning cannot satisfy the next.
        ZelWsddTest::LogCapture log;
        Strings list = c.before;
        EXPECT_EQ(ZelTypesMaster::SetTypeValue(list, c.key, c.value), c.ok) << c.what;
        EXPECT_EQ(list, c.after) << c.what;
        const ZelWsddTest::LogRecord* warning = log.Find("Key or value contains invalid characters.");
        EXPECT_EQ(warning != nullptr, !c.ok) << c.what;
        if (warning != nullptr) {
            EXPECT_EQ(warning->level, 2);
            EXPECT_EQ(warning->module, "ZelTypesMaster : SetTypeValue");
            EXPECT_EQ(warning->line, 220);
            EXPECT_EQ(warning->file, "zelwsdd/zelwsdd/ZelTypesMaster");
            EXPECT_EQ(warning->function, "SetTypeValue");
        }
    }
}

// The value is the text after the first "__" of the first entry with that key. So "a" gives "1",
// not "second", and "description_name" gives "x__y". A bare entry, a missing key or an empty key
// give "".
TEST(ZelTypesMaster, GetTypeValueTable) {
    const Strings list = {"a__1", "ab__2", "plain", "description_name__x__y", "a__second"};
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"a", "1"},    {"ab", "2"},     {"description_name", "x__y"},
                 {"plain", ""}, {"missing", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(ZelTypesMaster::GetTypeValue(list, c.key), c.value) << c.key;
}

// StatusToString names statuses 0 to 4 and gives "" for others. StatusFromString is its exact,
// case-sensitive inverse and gives unknown for other text, "" or null.
TEST(ZelTypesMaster, StatusTexts) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {{0, "free"},         {1, "active"}, {2, "blocked"}, {3, "restricted"},
                 {4, "disconnected"}, {5, ""},       {7, ""}};
    for (const Case& c : cases) {
        EXPECT_STREQ(ZelTypesMaster::StatusToString(static_cast<ZelTypesMaster::eStatus>(c.status)), c.text);
        // Only 0 to 4 round-trip; the "" for 5 and 7 would read back as unknown.
        if (c.status <= 4) {
            EXPECT_EQ(ZelTypesMaster::StatusFromString(c.text), c.status);
        }
    }
    EXPECT_EQ(ZelTypesMaster::StatusFromString("Free"), ZelTypesMaster::unknown);
    EXPECT_EQ(ZelTypesMaster::StatusFromString(""), ZelTypesMaster::unknown);
    EXPECT_EQ(ZelTypesMaster::StatusFromString(nullptr), ZelTypesMaster::unknown);
}

// mpTypeNames must hold exactly these twelve keys in this order, and each eTypeNames index must
// write and read its own key.
TEST(ZelTypesMaster, KeyTable) {
    const char* const keys[] = {"status_name",           "status_blockedby",   "service_name",
                                "service_version",       "description_number", "description_name",
                                "hardware_manufacturer", "hardware_name",      "hardware_revision",
                                "software_manufacturer", "software_name",      "software_version"};
    ASSERT_EQ(sizeof(keys) / sizeof(keys[0]), static_cast<size_t>(ZelTypesMaster::type_names_count));
    for (int i = 0; i < ZelTypesMaster::type_names_count; ++i) {
        EXPECT_STREQ(ZelTypesMaster::mpTypeNames[i], keys[i]);
        ListMaster m;
        EXPECT_TRUE(m.SetTypeValue(static_cast<ZelTypesMaster::eTypeNames>(i), "v"));
        EXPECT_EQ(m.list, Strings{std::string(keys[i]) + "__v"});
        EXPECT_EQ(m.GetGenericType(keys[i]), "v");
    }
}

// Each named setter writes its own key. Seven successful edits give seven list replacements.
TEST(ZelTypesMaster, NamedAccessorsUseTheirKeys) {
    ListMaster m;
    EXPECT_TRUE(m.SetServiceName("MAINTENANCE"));
    EXPECT_TRUE(m.SetServiceVersion("1.0"));
    EXPECT_TRUE(m.SetDescriptionName("host"));
    EXPECT_TRUE(m.SetHardwareManufacturer("Q"));
    EXPECT_TRUE(m.SetSoftwareManufacturer("Q"));
    EXPECT_TRUE(m.SetSoftwareName("MAINTENANCE"));
    EXPECT_TRUE(m.SetSoftwareVersion("1.0.1.16"));
    EXPECT_EQ(m.list, (Strings{"service_name__MAINTENANCE", "service_version__1.0", "description_name__host",
                               "hardware_manufacturer__Q", "software_manufacturer__Q",
                               "software_name__MAINTENANCE", "software_version__1.0.1.16"}));
    EXPECT_EQ(m.GetSoftwareVersion(), "1.0.1.16");
    EXPECT_EQ(ZelTypesMaster::GetServiceName(m.list), "MAINTENANCE");
    EXPECT_EQ(m.replacements, 7);
}

// A refused value or a null key never calls SetTypesList, and reading a null key gives "".
TEST(ZelTypesMaster, RefusedEditDoesNotReplaceList) {
    ListMaster m;
    m.list = {"a"};
    EXPECT_FALSE(m.SetDescriptionName("two words"));
    EXPECT_EQ(m.replacements, 0);
    EXPECT_FALSE(m.SetGenericType(nullptr, "x"));
    EXPECT_EQ(m.GetGenericType(nullptr), "");
}

// A non-empty by-text also writes status_blockedby. unknown with "" removes both entries.
// UpdateStatus reads the status back from the list, so an unknown name such as "Free" gives
// unknown.
TEST(ZelTypesMaster, SetStatus) {
    ListMaster m;
    m.SetStatus(ZelTypesMaster::active, nullptr);
    EXPECT_EQ(m.list, Strings{"status_name__active"});
    EXPECT_EQ(m.GetStatus(), ZelTypesMaster::active);
    m.SetStatus(ZelTypesMaster::blocked, "client_1");
    EXPECT_EQ(m.list, (Strings{"status_name__blocked", "status_blockedby__client_1"}));
    m.SetStatus(ZelTypesMaster::unknown, "");
    EXPECT_TRUE(m.list.empty());
    m.list = {"status_name__restricted"};
    m.UpdateStatus();
    EXPECT_EQ(m.GetStatus(), ZelTypesMaster::restricted);
    m.list = {"status_name__Free"};
    m.UpdateStatus();
    EXPECT_EQ(m.GetStatus(), ZelTypesMaster::unknown);
}

}  // namespace
}  // namespace ZelWsdd
