/*
 * Checks AdmitJob, which decides whether a job may enter a CommandStatusList. It refuses null jobs
 * and texts over kMaxJobTextLength. A full table makes room only by dropping ended jobs, and a
 * known id leaves the stored job in place. Each client address is held to its own limit by
 * dropping that address's oldest job. Job builds a collect-log job for one client and Fill
 * preloads numbered jobs in chosen states; every case starts from its own empty table.
 */
#include "zelmaintenance/service/WebserviceMethodsCommon.h"

#include <gtest/gtest.h>

namespace zelmaintenance {
namespace {

// Both phase counts are zero, so these jobs are plain running or ended jobs by their state alone.
// Details are set only when given, so the default empty argument sets nothing.
CommandStatusPtr Job(const QString& id, eCommandState state, const QString& details = QString(),
                     const QString& client = "10.0.0.1") {
    CommandStatusPtr job(new CommandStatus(id, client, ct_collectlog, state, 0, 0));
    if (!details.isEmpty()) job->SetProgressDetails(details);
    return job;
}

// Adds jobs "old1", "old2", ... in the given states.
void Fill(CommandStatusList& table, std::initializer_list<eCommandState> states) {
    int n = 0;
    for (eCommandState s : states) table.Add(Job(QString("old%1").arg(++n), s));
}

TEST(JobAdmission, TextLimits) {
    CommandStatusList table;
    // An id of exactly kMaxJobTextLength characters is accepted and one character more is refused.
    // A details text of kMaxJobTextLength beside a one-character id is refused too, although that
    // id alone would pass.
    EXPECT_TRUE(AdmitJob(table, Job(QString(kMaxJobTextLength, 'a'), cs_running)));
    EXPECT_FALSE(AdmitJob(table, Job(QString(kMaxJobTextLength + 1, 'b'), cs_running)));
    EXPECT_FALSE(AdmitJob(table, Job("c", cs_running, QString(kMaxJobTextLength, 'd'))));
    EXPECT_FALSE(AdmitJob(table, CommandStatusPtr()));
    // Only the first job got in: each refusal, the null job included, leaves the table as it was.
    EXPECT_EQ(1u, table.Size());
}

// Each case fills a fresh table and admits one running job with a table limit of 4. Second case:
// of four jobs, finished and failed have ended, so both go and the table holds the two running
// ones plus the new one, 3 in all. Third case: all four have ended, so only the new job remains.
// When every job is running or pending nothing can go and the new job is refused.
TEST(JobAdmission, FullTableDropsEndedJobsOnly) {
    struct Case {
        std::initializer_list<eCommandState> states;
        bool admitted;
        size_t sizeAfter;
    };
    const Case cases[] = {
        {{cs_running, cs_pending, cs_running}, true, 4},              // room left
        {{cs_running, cs_finished, cs_failed, cs_running}, true, 3},  // ended ones go
        {{cs_canceled, cs_disconnected, cs_finished, cs_failed}, true, 1},
        {{cs_running, cs_pending, cs_running, cs_running}, false, 4},  // all still open
    };
    for (const Case& c : cases) {
        CommandStatusList table;
        Fill(table, c.states);
        EXPECT_EQ(c.admitted, AdmitJob(table, Job("new", cs_running), 4));
        EXPECT_EQ(c.sizeAfter, table.Size());
        EXPECT_EQ(c.admitted, table.Contains(QString("new")));
        // Wherever jobs were dropped, the survivors must be running or pending; when the size is
        // still 4 (room was left, or the job was refused) the check is waived.
        for (auto it = table.GetFirstEntry(); it != table.GetLastEntry(); ++it) {
            const eCommandState s = it->second->GetCommandState();
            EXPECT_TRUE(s == cs_running || s == cs_pending || c.sizeAfter == 4);
        }
    }
}

// The incoming job reuses the id old1 and is already finished. Admission reports success, yet the
// object stored before is still the one found, and the table stays at its limit of 2.
TEST(JobAdmission, KnownIdKeepsItsJobEvenWhenFull) {
    CommandStatusList table;
    Fill(table, {cs_running, cs_running});
    CommandStatusPtr stored = table.Find("old1");
    EXPECT_TRUE(AdmitJob(table, Job("old1", cs_finished), 2));
    EXPECT_EQ(stored, table.Find("old1"));
    EXPECT_EQ(2u, table.Size());
}

// A job whose client chose more finished phases than it has never ends; one
// address sending them without end must not crowd out everybody else.
TEST(JobAdmission, OneClientCannotFillTheTable) {
    CommandStatusList table;
    // The count is far beyond kMaxJobsPerClient, and every flood job stays running, so the
    // whole-table rule can never drop one; only the per-address rule can make room.
    const int sent = 10080;
    for (int i = 0; i < sent; ++i) {
        CommandStatusPtr job(
            new CommandStatus(QString("flood%1").arg(i), "10.0.0.9", ct_collectlog, cs_running, 5, 0));
        job->AdvanceCommandPhase();  // stays running: 5 phases of 1 are "done"
        ASSERT_EQ(cs_running, job->GetCommandState());
        EXPECT_TRUE(AdmitJob(table, job)) << i;
    }
    // Admission kept succeeding while the table stopped at kMaxJobsPerClient, so each new job
    // pushed out that address's oldest. The survivors are indexes sent - kMaxJobsPerClient through
    // sent - 1, which the four checks test at both edges.
    EXPECT_EQ(kMaxJobsPerClient, table.Size());
    // The newest of the flood stay, the oldest went first.
    EXPECT_FALSE(table.Contains(QString("flood0")));
    EXPECT_FALSE(table.Contains(QString("flood%1").arg(sent - kMaxJobsPerClient - 1)));
    EXPECT_TRUE(table.Contains(QString("flood%1").arg(sent - kMaxJobsPerClient)));
    EXPECT_TRUE(table.Contains(QString("flood%1").arg(sent - 1)));

    // A second address is admitted under the default limits although the flood filled its own
    // share.
    EXPECT_TRUE(AdmitJob(table, Job("other", cs_running, QString(), "10.0.0.2")));
    EXPECT_TRUE(table.Contains(QString("other")));
}

// Table limit 100, per-address limit 3. After a1, b1, a2, a3, b2, address A holds three, so a4
// pushes out a1 and a5 pushes out a2. That happens although a5 is already finished, because the
// oldest of A goes, not an ended one. B keeps both of its jobs and the total stays 5.
TEST(JobAdmission, FullAddressDropsItsOwnOldestJobOnly) {
    CommandStatusList table;
    const char* const order[] = {"a1", "b1", "a2", "a3", "b2"};
    for (const char* id : order)
        ASSERT_TRUE(AdmitJob(table, Job(id, cs_running, QString(), id[0] == 'a' ? "A" : "B"), 100, 3));
    // A holds three: its fourth pushes out a1, then a2; B keeps both of its own.
    EXPECT_TRUE(AdmitJob(table, Job("a4", cs_running, QString(), "A"), 100, 3));
    EXPECT_TRUE(AdmitJob(table, Job("a5", cs_finished, QString(), "A"), 100, 3));
    for (const char* id : {"a3", "a4", "a5", "b1", "b2"}) EXPECT_TRUE(table.Contains(QString(id))) << id;
    for (const char* id : {"a1", "a2"}) EXPECT_FALSE(table.Contains(QString(id))) << id;
    EXPECT_EQ(5u, table.Size());
}

}  // namespace
}  // namespace zelmaintenance
