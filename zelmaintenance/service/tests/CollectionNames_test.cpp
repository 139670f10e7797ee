/*
 * Checks three helpers for log-collection archives: which names count as bare (not empty, not a
 * lone dot or two dots, no path separator, no embedded NUL), how a client folder and a name join
 * into a destination, and the shape of a freshly generated archive name.
 */
#include "CollectionNames.h"

#include <QRegExp>
#include <QString>

#include <gtest/gtest.h>

namespace zelmaintenance {
namespace {

TEST(CollectionNames, OnlyBareNamesAreAccepted) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"gathered_logs_h_20140301-100000.zip", true},
        {"a.ZIP", true},
        {".x.zip", true},
        {"..zip", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.zip", false},
        {"sub/inner.zip", false},
        {"/etc/passwd", false},
        {"x.zip/", false},
        {std::string("x.zip\0../y", 10), false},
    };
    // The last case is built with an explicit length of 10, so the NUL and the "../y" after it
    // stay inside the string.
    for (const Case& c : cases) EXPECT_EQ(c.accepted, IsBareCollectionName(c.name)) << c.name;
}

TEST(CollectionNames, ClientDestination) {
    EXPECT_EQ("C:\\logs\\a.zip", ClientDestination("C:\\logs\\", "a.zip"));
    EXPECT_EQ("/home/me/a.zip", ClientDestination("/home/me/", "a.zip"));
    // A folder without a trailing separator gets '/' added, and an empty folder yields a name
    // rooted at '/'.
    EXPECT_EQ("/home/me/a.zip", ClientDestination("/home/me", "a.zip"));
    EXPECT_EQ("/a.zip", ClientDestination("", "a.zip"));
}

TEST(CollectionNames, ArchiveNameCarriesHostAndLocalTime) {
    const QString name = QString::fromStdString(NewCollectionName("myhost"));
    EXPECT_TRUE(QRegExp("gathered_logs_myhost_\\d{8}-\\d{6}\\.zip").exactMatch(name))
        << name.toStdString();
}

}  // namespace
}  // namespace zelmaintenance
