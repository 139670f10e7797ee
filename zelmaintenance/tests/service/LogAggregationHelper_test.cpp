/*
 * Tests LogAggregationHelper, which maps a log-type key to the folders a collection reads. Through
 * out-pointers it also tells whether those folders are filtered by time and which of them are
 * excluded. Other tests cover its reading of the Harbor service settings, the key and display-text
 * conversions, the time stamp read from a log file name, and the NullAwareLess order. The fixture
 * tests write or remove configuration files under /etc/opt/ZEL to switch between the shared
 * logwatched folders and folders in a product user's home.
 */
#include "zelmaintenance/service/LogAggregationHelper.h"

#include <gtest/gtest.h>

#include "zelmaintenance/tests/service/FixtureRoots.h"

namespace zelmaintenance {
namespace {

class LogAggregationHelperTest : public zeltest::StandardFixtureTest {
protected:
    LogAggregationHelper mHelper;
};

// Builds the expected folder list of channel n under base: its Brix and Harbor server logs, the
// single VigilLog1 folder, ten Cobalt folders, then the jobs folder. That makes fourteen folders
// in this order.
QStringList ChannelFolders(const QString& base, int n) {
    QStringList folders;
    folders << QString("%1BrixLog%2").arg(base).arg(n) << QString("%1HarborServerLog%2").arg(base).arg(n)
            << base + "VigilLog1";
    for (int i = 0; i < 10; ++i)
        folders << QString("%1CobaltLog12%2%3").arg(base).arg(n - 1).arg(i, 2, 10, QChar('0'));
    // The jobs folder ignores base and keeps its fixed path, doubled slash included, even when the
    // other folders move to a user's home.
    folders << QString("/var/opt/ZEL/Harbor//jobs/CH%1").arg(n);
    return folders;
}

struct ChannelKeyCase {
    const char* key;
    int channel;  // 0: no folder, as for an unknown key
};

class ChannelKeyTest : public LogAggregationHelperTest,
                       public ::testing::WithParamInterface<ChannelKeyCase> {};

// timeSelected starts true so an unknown key is seen to clear it; such a key must also add no
// exclusions. A known channel expects the fourteen folders, twelve exclusions that include neither
// of the first two folders, and the same folders when both out-pointers are null.
TEST_P(ChannelKeyTest, MapsKeyToFolders) {
    const ChannelKeyCase& c = GetParam();
    bool timeSelected = true;
    QStringList excluded;
    const QStringList folders = mHelper.GetLogFolder(c.key, &timeSelected, &excluded);
    if (c.channel == 0) {
        EXPECT_TRUE(folders.isEmpty());
        EXPECT_FALSE(timeSelected);
        EXPECT_TRUE(excluded.isEmpty());
        return;
    }
    const QStringList expected = ChannelFolders("/var/opt/ZEL/logwatched/", c.channel);
    EXPECT_EQ(expected, folders);
    EXPECT_TRUE(timeSelected);
    EXPECT_EQ(12, excluded.size());
    EXPECT_FALSE(excluded.contains(expected.at(0)));
    EXPECT_FALSE(excluded.contains(expected.at(1)));
    EXPECT_EQ(folders, mHelper.GetLogFolder(c.key, nullptr, nullptr));
}

// Channels 1 to 8 are accepted, and a leading plus or a leading zero still reads as 2. Channels 0
// and 9, negative numbers and harborws1 name nothing. Neither does any text that is not exactly
// the prefix followed by a number: spaces, a hex form, an empty or oversized number.
INSTANTIATE_TEST_SUITE_P(
    Keys, ChannelKeyTest,
    ::testing::Values(ChannelKeyCase{"harborchannel1", 1}, ChannelKeyCase{"harborchannel8", 8},
                      ChannelKeyCase{"harborchannel+2", 2}, ChannelKeyCase{"harborchannel02", 2},
                      ChannelKeyCase{"harborchannel0", 0}, ChannelKeyCase{"harborchannel9", 0},
                      ChannelKeyCase{"harborchannel-1", 0}, ChannelKeyCase{"harborws1", 0},
                      ChannelKeyCase{"nosuchkey", 0},
                      // A number that does not parse makes an unknown key, never an error.
                      ChannelKeyCase{"harborchannelX", 0}, ChannelKeyCase{"harborchannel", 0},
                      ChannelKeyCase{"harborchannel 1", 0}, ChannelKeyCase{"xharborchannel1", 0},
                      ChannelKeyCase{"harborchannel0x1", 0}, ChannelKeyCase{"harborchannel1 ", 0},
                      ChannelKeyCase{"harborchannel99999999999", 0}));

// Channel 3 gives the Cobalt folders 12200 to 12209: the digit after 12 is the channel minus one.
TEST_F(LogAggregationHelperTest, CobaltFoldersFollowTheChannel) {
    const QStringList folders = mHelper.GetLogFolder("harborchannel3", nullptr, nullptr);
    EXPECT_TRUE(folders.contains("/var/opt/ZEL/logwatched/CobaltLog12200"));
    EXPECT_TRUE(folders.contains("/var/opt/ZEL/logwatched/CobaltLog12209"));
}

struct SingleKeyCase {
    const char* key;
    const char* folder;  // "" for none
    bool timeSelected;
    bool excluded;
};

class SingleKeyTest : public LogAggregationHelperTest, public ::testing::WithParamInterface<SingleKeyCase> {};

// timeSelected starts at the opposite of the expected value, so each case shows the helper writes
// it for every key, the unknown one included. The excluded flag only records whether any exclusion
// was added.
TEST_P(SingleKeyTest, MapsKeyToFolder) {
    const SingleKeyCase& c = GetParam();
    bool timeSelected = !c.timeSelected;
    QStringList excluded;
    const QStringList folders = mHelper.GetLogFolder(c.key, &timeSelected, &excluded);
    if (*c.folder == 0) {
        EXPECT_TRUE(folders.isEmpty());
    } else {
        EXPECT_EQ(QStringList() << c.folder, folders);
    }
    EXPECT_EQ(c.timeSelected, timeSelected);
    EXPECT_EQ(c.excluded, !excluded.isEmpty());
}

// Only kestleagentfiles reports exclusions. The agent files and both system keys are taken whole
// rather than by time. Keys match by case: the mixed-case spelling names nothing and clears
// timeSelected.
INSTANTIATE_TEST_SUITE_P(
    Keys, SingleKeyTest,
    ::testing::Values(SingleKeyCase{"kestleagentlogs", "/var/opt/ZEL/logwatched/KestleAgentLog1", true,
                                    false},
                      SingleKeyCase{"kestleagentfiles", "/var/opt/ZEL/Kestle/", false, true},
                      SingleKeyCase{"kestlewebservicelogs", "/var/opt/ZEL/Kestle/log/", true, false},
                      SingleKeyCase{"systemconfigurations", "/etc/opt/ZEL/", false, false},
                      SingleKeyCase{"systemlogs", "/var/log", false, false},
                      SingleKeyCase{"KestleAgentLogs", "", false, false}));

// The removal takes away the web service log folder and both products' configuration folders. A
// missing target folder yields no folder rather than a path that does not exist. The agent logs
// and the channel folders then fall back to their paths under /var/opt/ZEL/logwatched/.
TEST_F(LogAggregationHelperTest, MissingFoldersAndConfiguration) {
    zeltest::RunCommand("rm -rf /var/opt/ZEL/Kestle/log /etc/opt/ZEL/Kestle /etc/opt/ZEL/Harbor");
    EXPECT_TRUE(mHelper.GetLogFolder("kestlewebservicelogs", nullptr, nullptr).isEmpty());
    // No configuration file: the products' shared folders.
    EXPECT_EQ(QStringList() << "/var/opt/ZEL/logwatched/KestleAgentLog1",
              mHelper.GetLogFolder("kestleagentlogs", nullptr, nullptr));
    EXPECT_EQ(ChannelFolders("/var/opt/ZEL/logwatched/", 4),
              mHelper.GetLogFolder("harborchannel4", nullptr, nullptr));
}

// A Username in a product's Service.conf moves that product's folders under /home/<user>/.ZEL/.
// For ops, the agent logs go to /home/ops/.ZEL/logwatched/ and the agent files to
// /home/ops/.ZEL/Kestle/; the jobs folder keeps its fixed path. ExtractHarborSettings reads the
// Harbor file and returns both the user and NumberOfCards.
TEST_F(LogAggregationHelperTest, ProductUserMovesFoldersToItsHome) {
    zeltest::WriteFile("/etc/opt/ZEL/Kestle/Service.conf", "[Service]\nUsername=ops\n");
    zeltest::WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nNumberOfCards=2\nUsername=ops\n");
    EXPECT_EQ(QStringList() << "/home/ops/.ZEL/logwatched/KestleAgentLog1",
              mHelper.GetLogFolder("kestleagentlogs", nullptr, nullptr));
    EXPECT_EQ(QStringList() << "/home/ops/.ZEL/Kestle/",
              mHelper.GetLogFolder("kestleagentfiles", nullptr, nullptr));
    EXPECT_EQ(ChannelFolders("/home/ops/.ZEL/logwatched/", 2),
              mHelper.GetLogFolder("harborchannel2", nullptr, nullptr));
    QString user;
    int channels = 0;
    mHelper.ExtractHarborSettings(user, channels);
    EXPECT_EQ("ops", user);
    EXPECT_EQ(2, channels);
}

// A user the system does not know must not turn into paths relative to an empty home. Every folder
// that depends on the user is dropped, and the three lookups log the unknown user at least three
// times between them.
TEST_F(LogAggregationHelperTest, UnknownUserNeverGivesRelativeFolders) {
    zeltest::LogCapture log;
    zeltest::WriteFile("/etc/opt/ZEL/Kestle/Service.conf", "[Service]\nUsername=nobody-here\n");
    zeltest::WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nUsername=nobody-here\n");
    EXPECT_TRUE(mHelper.GetLogFolder("kestleagentlogs", nullptr, nullptr).isEmpty());
    EXPECT_TRUE(mHelper.GetLogFolder("kestleagentfiles", nullptr, nullptr).isEmpty());
    // Only the jobs folder, which does not depend on the user, is left.
    EXPECT_EQ(QStringList() << "/var/opt/ZEL/Harbor//jobs/CH1",
              mHelper.GetLogFolder("harborchannel1", nullptr, nullptr));
    EXPECT_GE(log.Count("nobody-here is unknown"), 3);
}

struct SettingsCase {
    const char* content;
    int channels;
};

class HarborSettingsTest : public LogAggregationHelperTest,
                           public ::testing::WithParamInterface<SettingsCase> {};

// user and channels start at values no file gives, so both are shown to be overwritten. A
// NumberOfCards that is missing, not a number or outside the [Service] group reads as 0, and a
// file without Username gives an empty user.
TEST_P(HarborSettingsTest, ReadsNumberOfCards) {
    zeltest::WriteFile("/etc/opt/ZEL/Harbor/Service.conf", GetParam().content);
    QString user("x");
    int channels = -5;
    mHelper.ExtractHarborSettings(user, channels);
    EXPECT_EQ(GetParam().channels, channels);
    EXPECT_EQ("", user);
}

INSTANTIATE_TEST_SUITE_P(Values, HarborSettingsTest,
                         ::testing::Values(SettingsCase{"[Service]\nNumberOfCards=3\n", 3},
                                           SettingsCase{"[Service]\nNumberOfCards=abc\n", 0},
                                           SettingsCase{"[Service]\n", 0},
                                           SettingsCase{"[Other]\nNumberOfCards=4\n", 0}));

// ToSoapText maps a display text to its key and gives an empty string for a text it does not know;
// matching is by case, so "channel 1" fails. FromSoapText returns an unknown key unchanged.
TEST(LogTypeTexts, KeysAndDisplayTexts) {
    EXPECT_EQ("harborchannel1", ToSoapText("Channel 1"));
    EXPECT_EQ("harborws8", ToSoapText("Channel 8 web service"));
    EXPECT_EQ("systemlogs", ToSoapText("Logs"));
    EXPECT_EQ("", ToSoapText("channel 1"));
    EXPECT_EQ("Additional agent files", FromSoapText("kestleagentfiles"));
    EXPECT_EQ("Configurations", FromSoapText("systemconfigurations"));
    EXPECT_EQ("foo", FromSoapText("foo"));
}

struct StampCase {
    const char* name;
    bool zipped;
    const char* stamp;  // "" for none
};

class StampTest : public ::testing::TestWithParam<StampCase> {};

// StampOfName takes the date and time from a name that fits the plain (.txt) or zipped (.txt.zip)
// pattern, and gives an invalid QDateTime otherwise. A wrong match is printed in ISO form so the
// failure is readable.
TEST_P(StampTest, RecognisesStampedNames) {
    const StampCase& c = GetParam();
    const QDateTime stamp =
        LogAggregationHelper::StampOfName(c.name, LogAggregationHelper::GetFilenamePattern(c.zipped));
    if (*c.stamp == 0) {
        EXPECT_FALSE(stamp.isValid()) << stamp.toString(Qt::ISODate).toStdString();
    } else {
        EXPECT_EQ(c.stamp, stamp.toString(Qt::ISODate).toStdString());
    }
}

// The prefix before the single underscore must be nonempty; it may hold underscores and non-ASCII
// bytes but no hyphen or space. The date and time need the double underscore and must name a real
// moment, so February 30, day 32 and hour 25 fail. The suffix must match the mode exactly, in
// case, with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Names, StampTest,
    ::testing::Values(StampCase{"cardlog_2014-03-01__08-15-00.txt", false, "2014-03-01T08:15:00"},
                      StampCase{"card_log_2014-03-01__08-15-00.txt", false, "2014-03-01T08:15:00"},
                      StampCase{"cardlog_2014-03-01__08-15-00.txt.zip", true, "2014-03-01T08:15:00"},
                      StampCase{"cardlog_2014-03-01__08-15-00.txt.zip", false, ""},
                      StampCase{"cardlog_2014-03-01__08-15-00.zip", true, ""},
                      StampCase{"card-log_2014-03-01__08-15-00.txt", false, ""},
                      StampCase{"cardlog_2014-03-01__08-15-00.TXT", false, ""},
                      StampCase{"cardlog_2014-02-30__08-15-00.txt", false, ""},
                      StampCase{"cardlog_2014-03-32__00-00-00.txt", false, ""},
                      StampCase{"cardlog_2014-03-01__25-00-00.txt", false, ""},
                      StampCase{"notes.txt", false, ""}, StampCase{"_2014-03-01__08-15-00.txt", false, ""},
                      StampCase{"__2014-03-01__08-15-00.txt", false, "2014-03-01T08:15:00"},
                      StampCase{"caf\xc3\xa9_2014-03-01__08-15-00.txt", false, "2014-03-01T08:15:00"},
                      StampCase{"card log_2014-03-01__08-15-00.txt", false, ""},
                      StampCase{"cardlog_2014-03-01_08-15-00.txt", false, ""},
                      StampCase{"cardlog_2014-03-01__08-15-00.txt ", false, ""},
                      StampCase{"cardlog_2014-03-01__08-15-00.txt.zip.zip", true, ""}));

// The hand-written reading of the two standard name patterns agrees with the
// regular expression itself (a pattern of the same meaning but other text
// takes the regular-expression path).
TEST(StampOfNameTest, AgreesWithTheRegularExpression) {
    // Names at the edges of the pattern: empty and bare suffixes, prefixes of one or two
    // underscores, a hyphen, non-ASCII bytes in the prefix and in the date field, month 13, a
    // one-digit second, a suffix repeated after .zip and a suffix in the wrong case.
    const char* names[] = {"cardlog_2014-03-01__08-15-00.txt",
                           "a_2014-03-01__08-15-00.txt.zip",
                           "_2014-03-01__08-15-00.txt",
                           "x__2014-03-01__08-15-00.txt",
                           "caf\xc3\xa9_2014-03-01__08-15-00.txt",
                           "a-b_2014-03-01__08-15-00.txt",
                           "a_\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa4-03-01__08-15-00.txt",
                           "a_2014-13-01__08-15-00.txt",
                           "a_2014-03-01__08-15-00.txt.zip.txt",
                           "a_2014-03-01__08-15-0.txt",
                           ".txt",
                           "",
                           "a_.txt",
                           "a\xcc\x81_2014-03-01__08-15-00.txt",
                           "a_2014-03-01__08-15-00.TXT.zip"};
    for (bool zipped : {false, true}) {
        const QRegExp standard = LogAggregationHelper::GetFilenamePattern(zipped);
        // Wrapping the pattern in a non-capturing group keeps its meaning and changes its text.
        // This copy therefore goes through the regular expression, and both results must be equal,
        // invalid or not.
        const QRegExp same("(?:" + standard.pattern() + ")", Qt::CaseSensitive, QRegExp::RegExp);
        for (const char* raw : names) {
            const QString name = QString::fromUtf8(raw);
            EXPECT_EQ(LogAggregationHelper::StampOfName(name, same),
                      LogAggregationHelper::StampOfName(name, standard))
                << raw << " zipped " << zipped;
        }
    }
}

// NullAwareLess puts a null QDateTime before any valid one and treats two nulls as equal. Two
// valid times keep their usual order.
TEST(NullAwareOrder, NullComesFirst) {
    const QDateTime a = QDateTime::fromString("2014-03-01T08:00:00", Qt::ISODate);
    const QDateTime b = a.addSecs(1);
    EXPECT_TRUE(NullAwareLess(QDateTime(), a));
    EXPECT_FALSE(NullAwareLess(a, QDateTime()));
    EXPECT_FALSE(NullAwareLess(QDateTime(), QDateTime()));
    EXPECT_TRUE(NullAwareLess(a, b));
    EXPECT_FALSE(NullAwareLess(b, a));
}

}  // namespace
}  // namespace zelmaintenance
