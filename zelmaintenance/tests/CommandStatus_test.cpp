#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "zelcore/testing/LogCapture.h"

namespace zelmaintenance {
namespace {

const char kFinishedWarning[] =
    "SetProgressPercent - set progress of an already finished command. Default to 100%";

CommandStatusPtr Make(const char* id, const char* ip, eCommandType type, eCommandState state,
                      int phases = 0) {
    return CommandStatusPtr(
        new CommandStatus(QString::fromLatin1(id), QString::fromLatin1(ip), type, state, phases, 0.0));
}

// One step of a progress sequence: either SetProgressPercent(arg) or
// AdvanceCommandPhase() (arg < 0), and what the job shows afterwards.
struct Step {
    double arg;
    double percent;
    int phases;
    eCommandState state;
    bool warns;
};

struct Sequence {
    const char* name;
    eCommandType type;
    int startPhases;
    std::vector<Step> steps;
};

const double kAdvance = -1;

class ProgressSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(ProgressSequence, FollowsPhases) {
    const Sequence& seq = GetParam();
    CommandStatusPtr job = Make("id", "10.0.0.1", seq.type, cs_running, seq.startPhases);
    ZelCore::testing::LogCapture log;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        log.Clear();
        if (step.arg == kAdvance)
            job->AdvanceCommandPhase();
        else
            job->SetProgressPercent(step.arg);
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(step.percent, job->GetProgressPercent());
        EXPECT_EQ(step.phases, job->GetFinishedPhases());
        EXPECT_EQ(step.state, job->GetCommandState());
        const auto records = log.Records();
        if (step.warns) {
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ(3, records[0].level);
            EXPECT_EQ("maintenance", records[0].module);
            EXPECT_EQ(kFinishedWarning, records[0].text);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressSequence,
    ::testing::Values(Sequence{"loggather",
                               ct_loggather,
                               0,
                               {{50, 25, 0, cs_running, false},
                                {kAdvance, 50, 1, cs_running, false},
                                {50, 75, 1, cs_running, false},
                                {kAdvance, 100, 2, cs_finished, false},
                                {kAdvance, 100, 2, cs_finished, true}}},
                      Sequence{"onephase",
                               ct_fetchlog,
                               0,
                               {{40, 40, 0, cs_running, false},
                                {kAdvance, 100, 1, cs_finished, false},
                                {30, 100, 1, cs_finished, true}}},
                      Sequence{"unknowntype", ct_unknown, 0, {{40.96, 40.96, 0, cs_running, false}}},
                      Sequence{"beyondcount",
                               ct_fetchlog,
                               3,
                               {{10, 310, 3, cs_running, false}, {kAdvance, 400, 3, cs_running, false}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST(CommandStatus, PhaseCountByType) {
    EXPECT_EQ(2, Make("a", "", ct_loggather, cs_running)->GetPhaseCount());
    for (eCommandType t : {ct_unknown, ct_fetchlog, ct_collectlog, ct_logstatus})
        EXPECT_EQ(1, Make("a", "", t, cs_running)->GetPhaseCount()) << t;
}

TEST(CommandStatus, AdvanceFinishesAFailedJob) {
    CommandStatusPtr job = Make("a", "", ct_fetchlog, cs_failed);
    job->AdvanceCommandPhase();
    EXPECT_EQ(cs_finished, job->GetCommandState());
}

TEST(CommandStatusTexts, WireTexts) {
    EXPECT_EQ("ct_unknown", eCommandTypeToString(ct_unknown));
    EXPECT_EQ("ct_unknown", eCommandTypeToString(static_cast<eCommandType>(42)));
    EXPECT_EQ("ct_loggather", eCommandTypeToString(ct_loggather));
    EXPECT_EQ("ct_logstatus", eCommandTypeToString(ct_logstatus));
    EXPECT_EQ(ct_fetchlog, StringToeCommandType("ct_fetchlog"));
    EXPECT_EQ(ct_unknown, StringToeCommandType("CT_FETCHLOG"));
    EXPECT_EQ(ct_unknown, StringToeCommandType("ct_unknown"));
    EXPECT_EQ("cs_failed", eCommandStateToString(cs_failed));
    EXPECT_EQ("cs_failed", eCommandStateToString(static_cast<eCommandState>(9)));
    EXPECT_EQ("cs_disconnected", eCommandStateToString(cs_disconnected));
    EXPECT_EQ(cs_pending, StringToeCommandState("cs_pending"));
    EXPECT_EQ(cs_failed, StringToeCommandState(""));
    EXPECT_EQ(cs_failed, StringToeCommandState("Cs_running"));
    EXPECT_EQ("Gather logs", eCommandTypeToDisplayString(ct_loggather).toStdString());
    EXPECT_EQ("Unknown command", eCommandTypeToDisplayString(static_cast<eCommandType>(-1)).toStdString());
    EXPECT_EQ("Failed", eCommandStateToDisplayString(static_cast<eCommandState>(6)).toStdString());
    for (int i = 0; i <= 9; ++i) {
        const auto t = static_cast<eCommandType>(i);
        EXPECT_EQ(i == 0 ? ct_unknown : t, StringToeCommandType(eCommandTypeToString(t)));
    }
    for (int i = 0; i <= 5; ++i) {
        const auto s = static_cast<eCommandState>(i);
        EXPECT_EQ(s, StringToeCommandState(eCommandStateToString(s)));
    }
}

TEST(CommandStatusList, AddFindAndDuplicates) {
    CommandStatusList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Add(CommandStatusPtr()));
    CommandStatusPtr first = Make("job", "1.1.1.1", ct_fetchlog, cs_running);
    CommandStatusPtr second = Make("job", "1.1.1.1", ct_loggather, cs_pending);
    EXPECT_TRUE(list.Add(first));
    EXPECT_FALSE(list.Add(second));
    ASSERT_TRUE(list.Find({"1.1.1.1", "job"}));
    EXPECT_EQ(*first, *list.Find({"1.1.1.1", "job"}));
    EXPECT_FALSE(list.Find({"1.1.1.1", "other"}));
    EXPECT_FALSE(list.Find({"2.2.2.2", "job"}));
    // The same identifier from another address is another job.
    EXPECT_TRUE(list.Add(Make("job", "2.2.2.2", ct_loggather, cs_pending)));
    EXPECT_EQ(ct_loggather, list.Find({"2.2.2.2", "job"})->GetCommandType());
    EXPECT_EQ(ct_fetchlog, list.Find({"1.1.1.1", "job"})->GetCommandType());
    EXPECT_TRUE(list.Contains({"1.1.1.1", "job"}));
    EXPECT_FALSE(list.Remove({"3.3.3.3", "job"}));
    EXPECT_TRUE(list.Remove({"1.1.1.1", "job"}));
    EXPECT_TRUE(list.Remove({"2.2.2.2", "job"}));
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CommandStatusList, EqualsComparesFields) {
    CommandStatusList a;
    CommandStatusList b;
    a.Add(Make("x", "1.1.1.1", ct_fetchlog, cs_running));
    b.Add(Make("x", "1.1.1.1", ct_fetchlog, cs_running));
    EXPECT_TRUE(a.Equals(b));
    b.SetProgressPercent({"1.1.1.1", "x"}, std::nan(""), QString());
    a.SetProgressPercent({"1.1.1.1", "x"}, std::nan(""), QString());
    EXPECT_FALSE(a.Equals(b));
}

TEST(CommandStatusList, SetFailedByClientAddress) {
    CommandStatusList list;
    list.Add(Make("a-run", "10.0.0.1", ct_fetchlog, cs_running));
    list.Add(Make("a-done", "10.0.0.1", ct_fetchlog, cs_finished));
    list.Add(Make("a-pend", "10.0.0.1", ct_loggather, cs_pending));
    list.Add(Make("b-run", "10.0.0.2", ct_fetchlog, cs_running));
    list.Add(Make("a-prefix", "10.0.0.10", ct_fetchlog, cs_running));

    EXPECT_EQ(0, list.SetFailed(QString::fromLatin1("x"), nullptr));
    EXPECT_EQ(cs_running, list.Find({"10.0.0.1", "a-run"})->GetCommandState());

    const FilterByClientIp filter(QString::fromLatin1("10.0.0.1"));
    EXPECT_EQ(3, list.SetFailed(QString::fromLatin1("gone"), &filter));
    struct Expect {
        const char* ip;
        const char* id;
        eCommandState state;
        const char* error;
    } expected[] = {{"10.0.0.1", "a-run", cs_failed, "gone"},
                    {"10.0.0.1", "a-pend", cs_failed, "gone"},
                    {"10.0.0.1", "a-done", cs_finished, ""},
                    {"10.0.0.2", "b-run", cs_running, ""},
                    {"10.0.0.10", "a-prefix", cs_running, ""}};
    for (const Expect& e : expected) {
        const auto job = list.Find({e.ip, e.id});
        ASSERT_TRUE(job) << e.id;
        EXPECT_EQ(e.state, job->GetCommandState()) << e.id;
        EXPECT_EQ(e.error, job->GetErrorDetails().toStdString()) << e.id;
    }
}

TEST(CommandStatusList, InstanceIsShared) {
    EXPECT_EQ(&CommandStatusList::GetInstance(), &CommandStatusList::GetInstance());
}

// Writers add jobs and advance them while readers list the table; run under
// ThreadSanitizer to see the locking is complete.
TEST(CommandStatusList, ConcurrentReadersAndWriters) {
    CommandStatusList table;
    constexpr int kWriters = 4;
    constexpr int kJobs = 200;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kJobs; ++i) {
                const JobKey key{"10.0.0.1",
                                 QString::number(w) + QString::fromLatin1("-") + QString::number(i)};
                table.Add(CommandStatusPtr(
                    new CommandStatus(key.commandId, key.clientIp, ct_loggather, cs_running, 0, 0)));
                table.SetProgressPercent(key, 50, QString());
                table.AdvanceCommandPhase(key, QString::fromLatin1("built"), QString());
                if (i % 10 == 0) {
                    const FilterByClientIp filter(QString::fromLatin1("10.0.0.2"));
                    table.SetFailed(QString::fromLatin1("x"), &filter);
                }
            }
        });
    }
    std::atomic<long> seen{0};
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!done.load()) {
                for (const CommandStatus& job : table.List(nullptr)) {
                    if (job.GetProgressPercent() > 0) seen.fetch_add(1);
                }
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    done.store(true);
    for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

    const std::vector<CommandStatus> jobs = table.List(nullptr);
    for (const CommandStatus& job : jobs) {
        EXPECT_DOUBLE_EQ(50, job.GetProgressPercent());
        EXPECT_EQ(1, job.GetFinishedPhases());
    }
    EXPECT_EQ(size_t(kWriters * kJobs), jobs.size());
}

}  // namespace
}  // namespace zelmaintenance
