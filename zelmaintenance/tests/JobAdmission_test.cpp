// The job table's keying, admission (text, share per address, total) and
// eviction order, and how a job's failure and notes outlive its requests.
#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelmaintenance {
namespace {

CommandStatusPtr Job(const QString& client, const QString& id, eCommandState state = cs_running,
                     const QString& details = QString()) {
    CommandStatusPtr job(new CommandStatus(id, client, ct_collectlog, state, 0, 0));
    job->SetProgressDetails(details);
    return job;
}

// A table of its own, held for writing by the test.
struct Table {
    explicit Table(size_t limit = CommandStatusList::kMaxJobs,
                   size_t perClient = CommandStatusList::kMaxJobsPerClient)
        : shared(new CommandStatusList(limit, perClient)), locked(shared) {}
    CommandStatusList* operator->() const { return locked.get(); }

    CommandStatusListPtr shared;
    CommandStatusListWritePtr locked;
};

// What an operation does with the job its request carries: the client
// address is the connection's, the state cs_running; a key already held
// keeps its stored job. Returns the key the request reports to (empty when
// the table refused the job).
JobKey Register(Table& table, const CommandStatus& sent, const QString& clientIp) {
    const CommandStatusPtr job(new CommandStatus(sent));
    job->SetClientIp(clientIp);
    job->SetCommandState(cs_running);
    table->Add(job);
    return table->Contains(job->GetKey()) ? job->GetKey() : JobKey();
}

TEST(JobAdmission, TextLimits) {
    const int limit = CommandStatusList::kMaxJobTextLength;
    Table table;
    EXPECT_TRUE(table->Add(Job("A", QString(limit, 'a'))));
    EXPECT_FALSE(table->Add(Job("A", QString(limit + 1, 'b'))));
    EXPECT_FALSE(table->Add(Job("A", "c", cs_running, QString(limit, 'd'))));
    EXPECT_FALSE(table->Add(CommandStatusPtr()));
    EXPECT_FALSE(table->Add(Job("A", "")));
    EXPECT_EQ(1u, table->Size());
    const CommandStatus overlong(QString(limit + 1, 'e'), "x", ct_fetchlog, cs_pending, 0, 0);
    EXPECT_TRUE(Register(table, overlong, "A").IsEmpty());
}

// Registration keys a request's job by its client's address: the address
// the connection came from, never the one the client wrote.
TEST(JobAdmission, RegisterKeysByAddressAndIdentifier) {
    Table table;
    const CommandStatus sent("job1", "0.0.0.0", ct_collectlog, cs_pending, 0, 0);
    const JobKey a = Register(table, sent, "10.0.0.5");
    const JobKey b = Register(table, sent, "10.0.0.6");
    EXPECT_EQ((JobKey{"10.0.0.5", "job1"}), a);
    EXPECT_EQ((JobKey{"10.0.0.6", "job1"}), b);
    ASSERT_EQ(2u, table->Size());
    for (const JobKey& key : {a, b}) {
        const auto job = table->Find(key);
        ASSERT_TRUE(job);
        EXPECT_EQ(key.clientIp, job->GetClientIp());
        EXPECT_EQ(cs_running, job->GetCommandState());
    }
    // One address's progress and failure stay its own.
    table->Find(a)->AdvanceCommandPhase();
    FilterByJob onlyB(b);
    EXPECT_EQ(1, CommandStatusList::SetFailed(table.locked, "b failed", &onlyB));
    EXPECT_EQ(cs_finished, table->Find(a)->GetCommandState());
    EXPECT_TRUE(table->Find(a)->GetErrorDetails().isEmpty());
    EXPECT_EQ(cs_failed, table->Find(b)->GetCommandState());
    FilterByClientIp ofA("10.0.0.5");
    EXPECT_EQ(1, CommandStatusList::SetFailed(table.locked, "late", &ofA));
    EXPECT_EQ(cs_finished, table->Find(a)->GetCommandState());

    // The same key again continues the stored job.
    const CommandStatus again("job1", "0.0.0.0", ct_loggather, cs_pending, 0, 0);
    EXPECT_EQ(a, Register(table, again, "10.0.0.5"));
    EXPECT_EQ(ct_collectlog, table->Find(a)->GetCommandType());
    EXPECT_EQ(2u, table->Size());
    EXPECT_TRUE(Register(table, CommandStatus("", "x", ct_fetchlog, cs_running, 0, 0), "10.0.0.5").IsEmpty());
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
    Table table(c.limit, c.perClient);
    for (const Added& a : c.added) ASSERT_TRUE(table->Add(Job(a.client, a.id, a.state))) << a.id;
    EXPECT_TRUE(table->Add(Job(c.newcomer.client, c.newcomer.id, c.newcomer.state)));
    EXPECT_TRUE(table->Contains(JobKey{c.newcomer.client, c.newcomer.id}));
    std::vector<const char*> gone;
    for (const Added& a : c.added) {
        if (!table->Contains(JobKey{a.client, a.id})) gone.push_back(a.id);
    }
    EXPECT_EQ(c.gone, gone);
    EXPECT_EQ(c.added.size() + 1 - c.gone.size(), table->Size());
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
    Table table(2);
    table->Add(Job("A", "old1"));
    table->Add(Job("A", "old2"));
    EXPECT_FALSE(table->Add(Job("A", "old1", cs_finished)));
    EXPECT_EQ(cs_running, table->Find({"A", "old1"})->GetCommandState());
    EXPECT_EQ((JobKey{"A", "old1"}), Register(table, *Job("A", "old1", cs_finished), "A"));
    EXPECT_EQ(2u, table->Size());
    EXPECT_TRUE(table->Contains(JobKey{"A", "old2"}));
}

// A job whose client chose more finished phases than it has never ends; one
// address sending them without end must not crowd out everybody else.
TEST(JobAdmission, OneClientCannotFillTheTable) {
    Table table;
    const size_t share = CommandStatusList::kMaxJobsPerClient;
    const int sent = 10080;
    for (int i = 0; i < sent; ++i) {
        const JobKey key{"10.0.0.9", QString("flood%1").arg(i)};
        EXPECT_TRUE(table->Add(CommandStatusPtr(
            new CommandStatus(key.commandId, key.clientIp, ct_collectlog, cs_running, 5, 0))))
            << i;
        table->Find(key)->AdvanceCommandPhase();  // stays running: 5 phases of 1 are "done"
        ASSERT_EQ(cs_running, table->Find(key)->GetCommandState());
    }
    EXPECT_EQ(share, table->Size());
    // The newest of the flood stay, the oldest went first.
    EXPECT_FALSE(table->Contains(JobKey{"10.0.0.9", "flood0"}));
    EXPECT_FALSE(table->Contains(JobKey{"10.0.0.9", QString("flood%1").arg(sent - share - 1)}));
    EXPECT_TRUE(table->Contains(JobKey{"10.0.0.9", QString("flood%1").arg(sent - share)}));
    EXPECT_TRUE(table->Contains(JobKey{"10.0.0.9", QString("flood%1").arg(sent - 1)}));

    EXPECT_TRUE(table->Add(Job("10.0.0.2", "other")));
    EXPECT_TRUE(table->Contains(JobKey{"10.0.0.2", "other"}));
}

// Ten addresses fill the table with jobs that never end: a new client's job
// still gets in, in place of the oldest job of one of them.
TEST(JobAdmission, FullTableAdmitsANewClient) {
    Table table;
    for (int a = 0; a < 10; ++a) {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(table->Add(Job(QString("10.0.1.%1").arg(a), QString("f%1").arg(i))));
        }
    }
    ASSERT_EQ(CommandStatusList::kMaxJobs, table->Size());
    EXPECT_EQ((JobKey{"10.0.0.7", "newcomer"}), Register(table, *Job("0.0.0.0", "newcomer"), "10.0.0.7"));
    EXPECT_EQ(CommandStatusList::kMaxJobs, table->Size());
    EXPECT_FALSE(table->Contains(JobKey{"10.0.1.0", "f0"}));
    EXPECT_TRUE(table->Contains(JobKey{"10.0.1.1", "f0"}));
}

// A job's error details after each step: a failure lasts until the job ends
// well; a note its work left stays.
enum eStep { kAdvance, kFail, kFailUnfinished };

struct Step {
    eStep step;
    const char* text;  // the note or the failure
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
    Table table;
    const JobKey key =
        Register(table, CommandStatus("id", "x", c.type, cs_pending, 0, 0), QString::fromLatin1("10.0.0.5"));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(i);
        switch (s.step) {
            case kAdvance: {
                // As the builder ends its phase: a note comes after the phase.
                const CommandStatusPtr job = table->Find(key);
                job->SetProgressDetails("phase ended");
                job->AdvanceCommandPhase();
                if (*s.text) job->SetErrorDetails(s.text);
            } break;
            case kFail:
                // As an operation fails its job, whatever its state.
                table->Find(key)->SetCommandState(cs_failed);
                table->Find(key)->SetErrorDetails(s.text);
                break;
            case kFailUnfinished: {
                // As the request thread fails the job of a failed request.
                FilterByJob filter(key);
                EXPECT_EQ(1, CommandStatusList::SetFailed(table.locked, s.text, &filter));
            } break;
        }
        const auto job = table->Find(key);
        EXPECT_EQ(s.state, job->GetCommandState());
        EXPECT_EQ(s.errorDetails, job->GetErrorDetails().toStdString());
    }
}

const char kNote[] = "Collection incomplete: 1 source(s) left out: a";

INSTANTIATE_TEST_SUITE_P(Table, FailureAndNotes,
                         ::testing::Values(FailureCase{"FailureOfAnEarlierRequestEndsWithSuccess",
                                                       ct_collectlog,
                                                       {{kFail, "not found", cs_failed, "not found"},
                                                        {kAdvance, "", cs_finished, ""}}},
                                           // One text: a failure replaces a note for good.
                                           FailureCase{"FailureReplacesANote",
                                                       ct_loggather,
                                                       {{kAdvance, kNote, cs_running, kNote},
                                                        {kFail, "aborted", cs_failed, "aborted"},
                                                        {kAdvance, "", cs_finished, ""}}},
                                           FailureCase{"ClientTextGoneOnceFailed",
                                                       ct_loggather,
                                                       {{kFailUnfinished, "fault", cs_failed, "fault"},
                                                        {kAdvance, "", cs_failed, "fault"},
                                                        {kAdvance, "", cs_finished, ""}}},
                                           FailureCase{
                                               "FailUnfinishedLeavesEndedJobs",
                                               ct_collectlog,
                                               {{kFailUnfinished, "fault", cs_failed, "fault"},
                                                {kFailUnfinished, "other", cs_failed, "fault"},
                                                {kAdvance, "", cs_finished, ""},
                                                {kFailUnfinished, "late", cs_finished, ""},
                                                {kFail, "failed after all", cs_failed, "failed after all"}}}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A client's own ErrorDetails stand until the service writes its own.
TEST(JobAdmission, ClientErrorDetailsNeverComeBack) {
    Table table;
    CommandStatus sent("id", "x", ct_collectlog, cs_pending, 0, 0);
    sent.SetErrorDetails("client's text");
    const JobKey key = Register(table, sent, "10.0.0.5");
    EXPECT_EQ("client's text", table->Find(key)->GetErrorDetails().toStdString());
    FilterByJob filter(key);
    CommandStatusList::SetFailed(table.locked, "fault", &filter);
    table->Find(key)->AdvanceCommandPhase();
    EXPECT_EQ(cs_finished, table->Find(key)->GetCommandState());
    EXPECT_EQ("", table->Find(key)->GetErrorDetails().toStdString());
}

TEST(JobAdmission, UpdatesOfNoJobRunNothing) {
    {
        CommandStatusListWritePtr table(CommandStatusList::GetInstance());
        table->Add(Job("192.0.2.1", "a"));
    }
    int ran = 0;
    EXPECT_FALSE(UpdateJob(JobKey(), [&](CommandStatus&) { ++ran; }));
    EXPECT_FALSE(UpdateJob(JobKey{"192.0.2.2", "a"}, [&](CommandStatus&) { ++ran; }));
    EXPECT_EQ(0, ran);
    EXPECT_TRUE(UpdateJob(JobKey{"192.0.2.1", "a"}, [&](CommandStatus& job) {
        ++ran;
        job.SetProgressPercent(40);
    }));
    EXPECT_EQ(1, ran);
    CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    EXPECT_DOUBLE_EQ(40, table->Find(JobKey{"192.0.2.1", "a"})->GetProgressPercent());
}

}  // namespace
}  // namespace zelmaintenance
