// The job table's keying, admission (text, share per address, total) and
// eviction order, and how a job's failure and notes outlive its requests.
#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelmaintenance {
namespace {

CommandStatusPtr Job(const QString& client, const QString& id, eCommandState state = cs_running,
                     const QString& details = QString()) {
    return CommandStatusPtr(new CommandStatus(id, client, ct_collectlog, state, 0, 0, details));
}

TEST(JobAdmission, TextLimits) {
    const int limit = CommandStatusList::kMaxJobTextLength;
    CommandStatusList table;
    EXPECT_TRUE(table.Add(Job("A", QString(limit, 'a'))));
    EXPECT_FALSE(table.Add(Job("A", QString(limit + 1, 'b'))));
    EXPECT_FALSE(table.Add(Job("A", "c", cs_running, QString(limit, 'd'))));
    EXPECT_FALSE(table.Add(CommandStatusPtr()));
    EXPECT_FALSE(table.Add(Job("A", "")));
    EXPECT_EQ(1u, table.Size());
    const CommandStatus overlong(QString(limit + 1, 'e'), "x", ct_fetchlog, cs_pending, 0, 0);
    EXPECT_TRUE(table.Register(overlong, "A").IsEmpty());
}

// Registration keys a request's job by its client's address: the address
// the connection came from, never the one the client wrote.
TEST(JobAdmission, RegisterKeysByAddressAndIdentifier) {
    CommandStatusList table;
    const CommandStatus sent("job1", "0.0.0.0", ct_collectlog, cs_pending, 0, 0);
    const JobKey a = table.Register(sent, "10.0.0.5");
    const JobKey b = table.Register(sent, "10.0.0.6");
    EXPECT_EQ((JobKey{"10.0.0.5", "job1"}), a);
    EXPECT_EQ((JobKey{"10.0.0.6", "job1"}), b);
    ASSERT_EQ(2u, table.Size());
    for (const JobKey& key : {a, b}) {
        const auto job = table.Find(key);
        ASSERT_TRUE(job);
        EXPECT_EQ(key.clientIp, job->GetClientIp());
        EXPECT_EQ(cs_running, job->GetCommandState());
    }
    // One address's progress and failure stay its own.
    table.AdvanceCommandPhase(a, "done", QString());
    table.Fail(b, "b failed");
    EXPECT_EQ(cs_finished, table.Find(a)->GetCommandState());
    EXPECT_TRUE(table.Find(a)->GetErrorDetails().isEmpty());
    EXPECT_EQ(cs_failed, table.Find(b)->GetCommandState());
    const FilterByClientIp ofA("10.0.0.5");
    ASSERT_EQ(1u, table.List(&ofA).size());
    EXPECT_EQ(cs_finished, table.List(&ofA)[0].GetCommandState());

    // The same key again continues the stored job.
    const CommandStatus again("job1", "0.0.0.0", ct_loggather, cs_pending, 0, 0);
    EXPECT_EQ(a, table.Register(again, "10.0.0.5"));
    EXPECT_EQ(ct_collectlog, table.Find(a)->GetCommandType());
    EXPECT_EQ(2u, table.Size());
    EXPECT_TRUE(table.Register(CommandStatus("", "x", ct_fetchlog, cs_running, 0, 0), "10.0.0.5").IsEmpty());
}

struct Added {
    const char* client;
    const char* id;
    eCommandState state;
};

struct EvictionCase {
    const char* name;
    size_t limit;
    size_t perClient;
    std::vector<Added> added;  // in this order
    Added newcomer;
    std::vector<const char*> gone;  // identifiers gone afterwards (unique in the case)
};

class Eviction : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(Eviction, OldestJobOfTheAddressHoldingMostGoes) {
    const EvictionCase& c = GetParam();
    CommandStatusList table(c.limit, c.perClient);
    for (const Added& a : c.added) ASSERT_TRUE(table.Add(Job(a.client, a.id, a.state))) << a.id;
    EXPECT_TRUE(table.Add(Job(c.newcomer.client, c.newcomer.id, c.newcomer.state)));
    EXPECT_TRUE(table.Contains({c.newcomer.client, c.newcomer.id}));
    std::vector<const char*> gone;
    for (const Added& a : c.added) {
        if (!table.Contains({a.client, a.id})) gone.push_back(a.id);
    }
    EXPECT_EQ(c.gone, gone);
    EXPECT_EQ(c.added.size() + 1 - c.gone.size(), table.Size());
}

const eCommandState R = cs_running;
const eCommandState F = cs_finished;

INSTANTIATE_TEST_SUITE_P(
    Table, Eviction,
    ::testing::Values(
        EvictionCase{
            "RoomLeft", 4, 100, {{"A", "a1", R}, {"B", "b1", R}, {"A", "a2", R}}, {"C", "c1", R}, {}},
        EvictionCase{"FullTakesFromTheAddressHoldingMost",
                     4,
                     100,
                     {{"B", "b1", R}, {"A", "a1", R}, {"A", "a2", R}, {"A", "a3", R}},
                     {"C", "c1", R},
                     {"a1"}},
        EvictionCase{"RunningAndEndedAlike",
                     3,
                     100,
                     {{"A", "a1", R}, {"B", "b1", F}, {"A", "a2", F}},
                     {"C", "c1", R},
                     {"a1"}},
        EvictionCase{"TieTakesTheOldestJob",
                     4,
                     100,
                     {{"B", "b1", R}, {"A", "a1", R}, {"A", "a2", R}, {"B", "b2", R}},
                     {"C", "c1", R},
                     {"b1"}},
        EvictionCase{"NewcomerOfTheAddressHoldingMost",
                     3,
                     100,
                     {{"A", "a1", R}, {"B", "b1", R}, {"A", "a2", R}},
                     {"A", "a3", R},
                     {"a1"}},
        EvictionCase{"ShareTakesTheAddressOwnOldest",
                     100,
                     2,
                     {{"A", "a1", F}, {"B", "b1", R}, {"A", "a2", R}},
                     {"A", "a3", R},
                     {"a1"}},
        EvictionCase{"ShareBeforeTotal",
                     4,
                     2,
                     {{"B", "b1", R}, {"B", "b2", R}, {"A", "a1", R}, {"A", "a2", R}},
                     {"A", "a3", R},
                     {"a1"}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) { return info.param.name; });

TEST(JobAdmission, KnownKeyKeepsItsJobEvenWhenFull) {
    CommandStatusList table(2);
    table.Add(Job("A", "old1"));
    table.Add(Job("A", "old2"));
    EXPECT_FALSE(table.Add(Job("A", "old1", cs_finished)));
    EXPECT_EQ(cs_running, table.Find({"A", "old1"})->GetCommandState());
    EXPECT_EQ((JobKey{"A", "old1"}), table.Register(*Job("A", "old1", cs_finished), "A"));
    EXPECT_EQ(2u, table.Size());
    EXPECT_TRUE(table.Contains({"A", "old2"}));
}

// A job whose client chose more finished phases than it has never ends; one
// address sending them without end must not crowd out everybody else.
TEST(JobAdmission, OneClientCannotFillTheTable) {
    CommandStatusList table;
    const size_t share = CommandStatusList::kMaxJobsPerClient;
    const int sent = 10080;
    for (int i = 0; i < sent; ++i) {
        const JobKey key{"10.0.0.9", QString("flood%1").arg(i)};
        EXPECT_TRUE(table.Add(CommandStatusPtr(
            new CommandStatus(key.commandId, key.clientIp, ct_collectlog, cs_running, 5, 0))))
            << i;
        table.AdvanceCommandPhase(key, QString(), QString());  // stays running: 5 phases of 1 are "done"
        ASSERT_EQ(cs_running, table.Find(key)->GetCommandState());
    }
    EXPECT_EQ(share, table.Size());
    // The newest of the flood stay, the oldest went first.
    EXPECT_FALSE(table.Contains({"10.0.0.9", "flood0"}));
    EXPECT_FALSE(table.Contains({"10.0.0.9", QString("flood%1").arg(sent - share - 1)}));
    EXPECT_TRUE(table.Contains({"10.0.0.9", QString("flood%1").arg(sent - share)}));
    EXPECT_TRUE(table.Contains({"10.0.0.9", QString("flood%1").arg(sent - 1)}));

    EXPECT_TRUE(table.Add(Job("10.0.0.2", "other")));
    EXPECT_TRUE(table.Contains({"10.0.0.2", "other"}));
}

// Ten addresses fill the table with jobs that never end: a new client's job
// still gets in, in place of the oldest job of one of them.
TEST(JobAdmission, FullTableAdmitsANewClient) {
    CommandStatusList table;
    for (int a = 0; a < 10; ++a) {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(table.Add(Job(QString("10.0.1.%1").arg(a), QString("f%1").arg(i))));
        }
    }
    ASSERT_EQ(CommandStatusList::kMaxJobs, table.Size());
    EXPECT_EQ((JobKey{"10.0.0.7", "newcomer"}), table.Register(*Job("0.0.0.0", "newcomer"), "10.0.0.7"));
    EXPECT_EQ(CommandStatusList::kMaxJobs, table.Size());
    EXPECT_FALSE(table.Contains({"10.0.1.0", "f0"}));
    EXPECT_TRUE(table.Contains({"10.0.1.1", "f0"}));
}

// A job's error details after each step: a failure lasts until the job ends
// well; a note its work left stays.
enum eStep { kAdvance, kFail, kFailUnfinished };

struct Step {
    eStep step;
    const char* text;  // the note or the failure
    bool changed;      // FailUnfinished's result
    eCommandState state;
    const char* errorDetails;
};

struct FailureCase {
    const char* name;
    eCommandType type;
    std::vector<Step> steps;
};

class FailureAndNotes : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureAndNotes, AfterEachStep) {
    const FailureCase& c = GetParam();
    CommandStatusList table;
    const JobKey key =
        table.Register(CommandStatus("id", "x", c.type, cs_pending, 0, 0), QString::fromLatin1("10.0.0.5"));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(i);
        switch (s.step) {
            case kAdvance:
                table.AdvanceCommandPhase(key, "phase ended", s.text);
                break;
            case kFail:
                EXPECT_TRUE(table.Fail(key, s.text));
                break;
            case kFailUnfinished:
                EXPECT_EQ(s.changed, table.FailUnfinished(key, s.text));
                break;
        }
        const auto job = table.Find(key);
        EXPECT_EQ(s.state, job->GetCommandState());
        EXPECT_EQ(s.errorDetails, job->GetErrorDetails().toStdString());
    }
}

const char kNote[] = "Collection incomplete: 1 source(s) left out: a";

INSTANTIATE_TEST_SUITE_P(Table, FailureAndNotes,
                         ::testing::Values(FailureCase{"FailureOfAnEarlierRequestEndsWithSuccess",
                                                       ct_collectlog,
                                                       {{kFail, "not found", false, cs_failed, "not found"},
                                                        {kAdvance, "", false, cs_finished, ""}}},
                                           FailureCase{"NoteOutlivesAFailedDownload",
                                                       ct_loggather,
                                                       {{kAdvance, kNote, false, cs_running, kNote},
                                                        {kFail, "aborted", false, cs_failed, "aborted"},
                                                        {kAdvance, "", false, cs_finished, kNote}}},
                                           FailureCase{"FailUnfinishedLeavesEndedJobs",
                                                       ct_collectlog,
                                                       {{kFailUnfinished, "fault", true, cs_failed, "fault"},
                                                        {kFailUnfinished, "other", false, cs_failed, "fault"},
                                                        {kAdvance, "", false, cs_finished, ""},
                                                        {kFailUnfinished, "late", false, cs_finished, ""},
                                                        {kFail, "failed after all", false, cs_failed,
                                                         "failed after all"}}}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(JobAdmission, ReportsToNoJobChangeNothing) {
    CommandStatusList table;
    table.Add(Job("A", "a"));
    const JobKey none;
    table.SetProgressDetails(none, "x");
    table.SetProgressPercent({"B", "a"}, 50, "x");
    table.AdvanceCommandPhase({"B", "a"}, "x", "y");
    EXPECT_FALSE(table.Fail({"B", "a"}, "x"));
    EXPECT_FALSE(table.FailUnfinished(none, "x"));
    const auto job = table.Find({"A", "a"});
    EXPECT_EQ(cs_running, job->GetCommandState());
    EXPECT_DOUBLE_EQ(0, job->GetProgressPercent());
    EXPECT_TRUE(job->GetProgressDetails().isEmpty());
}

}  // namespace
}  // namespace zelmaintenance
