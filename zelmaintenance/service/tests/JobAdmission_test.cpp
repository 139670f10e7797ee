/*
 * Checks AdmitJob, which decides whether a new job enters a CommandStatusList. It refuses a null
 * job and jobs whose id or progress details go past kMaxJobTextLength. When the table is at its
 * limit, it removes ended jobs to make room, but refuses if every entry is still running or
 * pending. A job whose id is already stored reports success and leaves the stored object in place.
 */
#include "WebserviceMethodsCommon.h"

#include <gtest/gtest.h>

namespace zelmaintenance {
namespace {

CommandStatusPtr Job(const QString& id, eCommandState state, const QString& details = QString()) {
    CommandStatusPtr job(new CommandStatus(id, "10.0.0.1", ct_collectlog, state, 0, 0));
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
    EXPECT_TRUE(AdmitJob(table, Job(QString(kMaxJobTextLength, 'a'), cs_running)));
    EXPECT_FALSE(AdmitJob(table, Job(QString(kMaxJobTextLength + 1, 'b'), cs_running)));
    // A one-character id with details of exactly the limit's length is refused. Only the first of
    // these four calls adds a row, hence a size of 1.
    EXPECT_FALSE(AdmitJob(table, Job("c", cs_running, QString(kMaxJobTextLength, 'd'))));
    EXPECT_FALSE(AdmitJob(table, CommandStatusPtr()));
    EXPECT_EQ(1u, table.Size());
}

TEST(JobAdmission, FullTableDropsEndedJobsOnly) {
    struct Case {
        std::initializer_list<eCommandState> states;
        bool admitted;
        size_t sizeAfter;
    };
    const Case cases[] = {
        {{cs_running, cs_pending, cs_running}, true, 4},            // room left
        {{cs_running, cs_finished, cs_failed, cs_running}, true, 3},  // ended ones go
        {{cs_canceled, cs_disconnected, cs_finished, cs_failed}, true, 1},
        {{cs_running, cs_pending, cs_running, cs_running}, false, 4},  // all still open
    };
    for (const Case& c : cases) {
        CommandStatusList table;
        Fill(table, c.states);
        // The limit here is 4. With three old jobs there is room. With four, the ended ones are
        // dropped first: in the second case two of four go, and the new job brings the size to 3.
        EXPECT_EQ(c.admitted, AdmitJob(table, Job("new", cs_running), 4));
        EXPECT_EQ(c.sizeAfter, table.Size());
        EXPECT_EQ(c.admitted, table.Contains(QString("new")));
        for (auto it = table.GetFirstEntry(); it != table.GetLastEntry(); ++it) {
            const eCommandState s = it->second->GetCommandState();
            // Survivors must be running or pending whenever jobs were dropped. The check is waived
            // when the size is 4, since then nothing was removed.
            EXPECT_TRUE(s == cs_running || s == cs_pending || c.sizeAfter == 4);
        }
    }
}

TEST(JobAdmission, KnownIdKeepsItsJobEvenWhenFull) {
    CommandStatusList table;
    Fill(table, {cs_running, cs_running});
    CommandStatusPtr stored = table.Find("old1");
    // With the table full at limit 2, resubmitting a known id still returns true. The stored
    // pointer stays the same and no row is added.
    EXPECT_TRUE(AdmitJob(table, Job("old1", cs_finished), 2));
    EXPECT_EQ(stored, table.Find("old1"));
    EXPECT_EQ(2u, table.Size());
}

}  // namespace
}  // namespace zelmaintenance
