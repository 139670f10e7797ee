/*
 * Checks the product version table, the bounded text form of VersionInfo, and the truncation and
 * return value of ZelCore::snprintf. Each table case sets mProduct and a prior suffix, looks the
 * product up, and compares AsString() with the expected text. The other cases show that an unknown
 * product leaves the object as it was, and that the text stays within its limit.
 */
#include "zelcore/VersionInfo.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "zelcore/Snprintf.h"

namespace ZelCore {
namespace {

// The prior suffix shows which products write their own suffix: Kestle and Harbor end in "alpha"
// whatever was set before, while Quillon, PLOX and Tessel4K keep the caller's suffix.
TEST(VersionInfoTest, Table) {
    const struct {
        const char* product;
        const char* priorSuffix;
        const char* text;
    } cases[] = {
        {"Maintenance", "x", "1.0.1.16"}, {"Kestle", "", "3.3.0.0.alpha"}, {"Harbor", "x", "3.4.0.0.alpha"},
        {"Quillon", "", "6.1.0.0"},       {"Quillon", "x", "6.1.0.0.x"},   {"PLOX", "y", "6.1.0.0.y"},
        {"Tessel4", "", "6.1.0.0"},       {"Tessel4K", "z", "6.1.0.0.z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        VersionInfo info;
        info.mProduct = c.product;
        info.mSuffix = c.priorSuffix;
        ASSERT_TRUE(GetVersionInfo(info));
        EXPECT_EQ(info.AsString(), c.text);
    }
}

TEST(VersionInfoTest, UnknownProductChangesNothing) {
    // The lookup is exact, so "maintenance" (case), "" and "Tessel" (a prefix of "Tessel4") all
    // miss.
    for (const char* product : {"maintenance", "", "Tessel"}) {
        SCOPED_TRACE(product);
        VersionInfo info;
        info.mProduct = product;
        info.mVersion[0] = 9;
        info.mVersion[3] = 4;
        info.mSuffix = "s";
        EXPECT_FALSE(GetVersionInfo(info));
        EXPECT_EQ(info.AsString(), "9.0.0.4.s");
    }
}

TEST(VersionInfoTest, DefaultIsZero) { EXPECT_EQ(VersionInfo().AsString(), "0.0.0.0"); }

TEST(VersionInfoTest, AsStringIsBounded) {
    VersionInfo info;
    info.mSuffix = std::string(2000, 'a');
    const std::string text = info.AsString();
    // A 2000-character suffix is cut so that the text is 1022 characters long.
    EXPECT_EQ(text.size(), 1022u);
    EXPECT_EQ(text.substr(0, 8), "0.0.0.0.");
}

TEST(SnprintfTest, Truncates) {
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    // The return value is the full length, 6 + 1 + 4 = 11, although only 7 characters and the
    // terminator fit.
    EXPECT_EQ(ZelCore::snprintf(buf, sizeof buf, "%s-%d", "abcdef", 1234), 11);
    EXPECT_STREQ(buf, "abcdef-");
}

TEST(SnprintfTest, AlwaysTerminatesLastByte) {
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(ZelCore::snprintf(buf, sizeof buf, "ab"), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(buf[7], '\0');
    char one[1] = {'z'};
    // A one-byte buffer holds only the terminator, yet the result is still the full length 3.
    EXPECT_EQ(ZelCore::snprintf(one, 1, "abc"), 3);
    EXPECT_EQ(one[0], '\0');
}

}  // namespace
}  // namespace ZelCore
