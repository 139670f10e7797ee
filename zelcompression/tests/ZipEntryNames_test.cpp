#include "zelcompression/lib/ZipEntryNames.h"

#include <gtest/gtest.h>

namespace zelcompression {
namespace {

struct NameCase {
    const char* stored;
    const char* written;
};

TEST(ZipEntryNamesTest, HarmlessNames) {
    const NameCase cases[] = {
        {"ok.txt", "ok.txt"},
        {"a/b/c.txt", "a/b/c.txt"},
        {"../evil.txt", "__/evil.txt"},
        {"../../../../../../tmp/evil.sh", "__/__/__/__/__/__/tmp/evil.sh"},
        {"/etc/cron.d/evil", "etc/cron.d/evil"},
        {"//\\etc/x", "etc/x"},
        {"a/../../b", "a/__/__/b"},
        {"a\\..\\b", "a\\__\\b"},
        {"..", "__"},
        {"a/..", "a/__"},
        {"...txt", "...txt"},
        {"a..b/..c", "a..b/..c"},
        {"folder/", "folder/"},
        {"/", "_"},
        {"", "_"},
        {"back\\slash.log", "back\\slash.log"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.written, HarmlessEntryName(c.stored)) << c.stored;
}

TEST(ZipEntryNamesTest, NumberedNames) {
    EXPECT_EQ("BrixLog2/cardlog_2026-12-10__08-00-00_2.txt",
              NumberedEntryName("BrixLog2/cardlog_2026-12-10__08-00-00.txt", 2));
    EXPECT_EQ("a.b/noext_3", NumberedEntryName("a.b/noext", 3));
    EXPECT_EQ("dir/.profile_2", NumberedEntryName("dir/.profile", 2));
    EXPECT_EQ("log.tar_2.gz", NumberedEntryName("log.tar.gz", 2));
}

TEST(ZipEntryNamesTest, ClaimGivesNoNameTwice) {
    EntryNames names;
    EXPECT_EQ("card.txt", names.Claim("card.txt", "BrixLog1"));
    EXPECT_EQ("BrixLog2/card.txt", names.Claim("card.txt", "BrixLog2"));
    EXPECT_EQ("BrixLog2/card_2.txt", names.Claim("card.txt", "BrixLog2"));
    EXPECT_EQ("BrixLog1/card.txt", names.Claim("card.txt", "BrixLog1"));
    EXPECT_EQ("card_2.txt", names.Claim("card.txt", ""));
    names.Take("x.txt");
    EXPECT_EQ("x_2.txt", names.Claim("x.txt", ""));
    // A prefixed name that is itself taken by a plain entry.
    names.Take("z/y.txt");
    EXPECT_EQ("y.txt", names.Claim("y.txt", "z"));
    EXPECT_EQ("z/y_2.txt", names.Claim("y.txt", "z"));
}

}  // namespace
}  // namespace zelcompression
