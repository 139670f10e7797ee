/*
 * Tests CommandStatus, the progress record of one job, and CommandStatusList, the keyed table of
 * jobs that threads reach through read and write guards. Progress is driven as sequences of
 * percent updates and phase advances. Each step checks the overall percent, the finished phases,
 * the state and any logged warning. The table tests cover keying by client address plus id, lookup
 * and removal by key or by identity, field-wise comparison, bulk failing through filters, the
 * shared process-wide instance, recursive write locking and concurrent use.
 */
#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "zelcore/testing/LogCapture.h"

namespace zelmaintenance {
namespace {

// Exact text of the warning logged when progress is changed on a job that has already finished.
const char kFinishedWarning[] =
    "SetProgressPercent - set progress of an already finished command. Default to 100%";

// phases is the number of phases already finished when the job is created, as the beyondcount
// sequence shows.
CommandStatusPtr Make(const char* id, const char* ip, eCommandType type, eCommandState state,
                      int phases = 0) {
    return CommandStatusPtr(
        new CommandStatus(QString::fromLatin1(id), QString::fromLatin1(ip), type, state, phases, 0.0));
}

// One step of a progress sequence: either SetProgressPercent(arg) or
// AdvanceCommandPhase() (arg < 0), and what the job shows afterwards.
struct Step {
    // Percent to set, or kAdvance to advance a phase instead.
    double arg;
    // Overall percent expected afterwards. For a two-phase job, 50 within the first phase reads
    // 25.
    double percent;
    int phases;
    eCommandState state;
    // Whether this step must log exactly one finished-command warning.
    bool warns;
};

struct Sequence {
    const char* name;
    eCommandType type;
    int startPhases;
    std::vector<Step> steps;
};

// Sentinel compared with ==, so it must stay a value no step uses as a real percent.
const double kAdvance = -1;

class ProgressSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(ProgressSequence, FollowsPhases) {
    const Sequence& seq = GetParam();
    CommandStatusPtr job = Make("id", "10.0.0.1", seq.type, cs_running, seq.startPhases);
    ZelCore::testing::LogCapture log;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        // Cleared before each step so the records hold only what this step logged.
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
            // Level 3 and module "maintenance" are what the finished-job warning carries.
            EXPECT_EQ(3, records[0].level);
            EXPECT_EQ("maintenance", records[0].module);
            EXPECT_EQ(kFinishedWarning, records[0].text);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

// The expected percents fit (finished phases × 100 + percent) / phase count. For loggather (two
// phases), 50 at phase 0 reads 25 and one advance reads 50. Another 50 reads 75, a second advance
// finishes at 100, and a third only warns. Single-phase types show the percent unscaled, as with
// 40.96. beyondcount starts three phases into a one-phase type: 10 reads 310, and advancing reads
// 400 while the job stays running with 3 phases.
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

// Only ct_loggather has two phases; each other listed type, ct_unknown included, has one.
TEST(CommandStatus, PhaseCountByType) {
    EXPECT_EQ(2, Make("a", "", ct_loggather, cs_running)->GetPhaseCount());
    for (eCommandType t : {ct_unknown, ct_fetchlog, ct_collectlog, ct_logstatus})
        EXPECT_EQ(1, Make("a", "", t, cs_running)->GetPhaseCount()) << t;
}

// Advancing the only phase finishes the job even from cs_failed.
TEST(CommandStatus, AdvanceFinishesAFailedJob) {
    CommandStatusPtr job = Make("a", "", ct_fetchlog, cs_failed);
    job->AdvanceCommandPhase();
    EXPECT_EQ(cs_finished, job->GetCommandState());
}

TEST(CommandStatusTexts, WireTexts) {
    EXPECT_EQ("ct_unknown", eCommandTypeToString(ct_unknown));
    // Out-of-range values fall back: types to ct_unknown, states to cs_failed. Parsing is
    // case-sensitive, and unrecognised text, empty included, becomes ct_unknown or cs_failed.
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
    // Type values 1 to 9 must survive conversion to text and back unchanged; value 0 must come
    // back as ct_unknown.
    for (int i = 0; i <= 9; ++i) {
        const auto t = static_cast<eCommandType>(i);
        EXPECT_EQ(i == 0 ? ct_unknown : t, StringToeCommandType(eCommandTypeToString(t)));
    }
    // The six state values 0 to 5 each round-trip through their own text.
    for (int i = 0; i <= 5; ++i) {
        const auto s = static_cast<eCommandState>(i);
        EXPECT_EQ(s, StringToeCommandState(eCommandStateToString(s)));
    }
}

// A table of its own, reached as the service reaches the process-wide one.
CommandStatusListPtr NewTable() { return CommandStatusListPtr(new CommandStatusList); }

TEST(CommandStatusList, AddFindAndDuplicates) {
    const CommandStatusListPtr shared = NewTable();
    // The write guard holds the table for the whole test body.
    CommandStatusListWritePtr list(shared);
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_FALSE(list->Add(CommandStatusPtr()));
    CommandStatusPtr first = Make("job", "1.1.1.1", ct_fetchlog, cs_running);
    CommandStatusPtr second = Make("job", "1.1.1.1", ct_loggather, cs_pending);
    EXPECT_TRUE(list->Add(first));
    // A second job under an existing address and id is refused and the first stays stored.
    EXPECT_FALSE(list->Add(second));
    // Find gives the stored object itself: changes through it are the table's.
    EXPECT_EQ(first, list->Find({"1.1.1.1", "job"}));
    // Lookup needs both the address and the id to match.
    EXPECT_FALSE(list->Find({"1.1.1.1", "other"}));
    EXPECT_FALSE(list->Find({"2.2.2.2", "job"}));
    // The same identifier from another address is another job.
    EXPECT_TRUE(list->Add(Make("job", "2.2.2.2", ct_loggather, cs_pending)));
    EXPECT_EQ(ct_loggather, list->Find({"2.2.2.2", "job"})->GetCommandType());
    EXPECT_EQ(ct_fetchlog, list->Find({"1.1.1.1", "job"})->GetCommandType());
    EXPECT_EQ(2u, list->Size());
}

TEST(CommandStatusList, ContainsAndRemoveByKeyAndByObject) {
    const CommandStatusListPtr shared = NewTable();
    CommandStatusListWritePtr list(shared);
    const CommandStatusPtr stored = Make("job", "1.1.1.1", ct_fetchlog, cs_running);
    const CommandStatusPtr twin = Make("job", "1.1.1.1", ct_fetchlog, cs_running);
    ASSERT_TRUE(list->Add(stored));
    EXPECT_TRUE(list->Contains(JobKey{"1.1.1.1", "job"}));
    EXPECT_FALSE(list->Contains(JobKey{"1.1.1.2", "job"}));
    // Membership by pointer is object identity, unlike membership by key.
    EXPECT_TRUE(list->Contains(stored));
    EXPECT_FALSE(list->Contains(twin));  // equal fields, another object
    EXPECT_FALSE(list->Contains(CommandStatusPtr()));
    // Removal by object also goes by identity, so neither twin nor a null pointer removes
    // anything.
    EXPECT_FALSE(list->Remove(twin));
    EXPECT_FALSE(list->Remove(CommandStatusPtr()));
    EXPECT_TRUE(list->Contains(stored));
    EXPECT_TRUE(list->Remove(stored));
    EXPECT_FALSE(list->Remove(stored));
    // twin now enters under the key the removed job held. Removal by an unknown address then
    // returns false.
    ASSERT_TRUE(list->Add(twin));
    EXPECT_FALSE(list->Remove(JobKey{"3.3.3.3", "job"}));
    EXPECT_TRUE(list->Remove(JobKey{"1.1.1.1", "job"}));
    EXPECT_TRUE(list->IsEmpty());
    ASSERT_TRUE(list->Add(Make("again", "1.1.1.1", ct_fetchlog, cs_running)));
    list->Clear();
    EXPECT_TRUE(list->IsEmpty());
    // Room is given back: a key removed can be added again.
    EXPECT_TRUE(list->Add(Make("again", "1.1.1.1", ct_fetchlog, cs_running)));
}

TEST(CommandStatusList, WalkCoversEveryEntryOnce) {
    const CommandStatusListPtr shared = NewTable();
    {
        // This read guard ends with its scope, before the write guard below is taken. On an empty
        // table the first and last iterators are equal.
        CommandStatusListReadPtr empty(shared);
        EXPECT_TRUE(empty->GetFirstEntry() == empty->GetLastEntry());
    }
    CommandStatusListWritePtr list(shared);
    for (const char* id : {"a", "b", "c"}) list->Add(Make(id, "1.1.1.1", ct_fetchlog, cs_running));
    std::vector<std::string> seen;
    for (auto it = list->GetFirstEntry(); it != list->GetLastEntry(); ++it) {
        // Each entry is stored under the key its job reports.
        EXPECT_EQ(it->first, it->second->GetKey());
        seen.push_back(it->second->GetCommandId().toStdString());
    }
    // Walk order is not asserted, so the ids are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), seen);
}

TEST(CommandStatusList, EqualsComparesFields) {
    const CommandStatusListPtr a = NewTable();
    const CommandStatusListPtr b = NewTable();
    CommandStatusListWritePtr la(a);
    CommandStatusListWritePtr lb(b);
    la->Add(Make("x", "1.1.1.1", ct_fetchlog, cs_running));
    lb->Add(Make("x", "1.1.1.1", ct_fetchlog, cs_running));
    EXPECT_TRUE(la->Equals(*lb));
    lb->Find({"1.1.1.1", "x"})->SetProgressDetails("busy");
    // Equality compares fields across distinct objects: differing details break it, and clearing
    // them restores it.
    EXPECT_FALSE(la->Equals(*lb));
    lb->Find({"1.1.1.1", "x"})->SetProgressDetails(QString());
    EXPECT_TRUE(la->Equals(*lb));
    // A NaN percent never equals.
    la->Find({"1.1.1.1", "x"})->SetProgressPercent(std::nan(""));
    lb->Find({"1.1.1.1", "x"})->SetProgressPercent(std::nan(""));
    EXPECT_FALSE(la->Equals(*lb));
    lb->Add(Make("y", "1.1.1.1", ct_fetchlog, cs_running));
    // A table with an extra job is never equal.
    EXPECT_FALSE(la->Equals(*lb));
}

TEST(CommandStatusList, SetFailedCountsWhatTheFilterAccepts) {
    const CommandStatusListPtr shared = NewTable();
    CommandStatusListWritePtr list(shared);
    list->Add(Make("a-run", "10.0.0.1", ct_fetchlog, cs_running));
    list->Add(Make("a-done", "10.0.0.1", ct_fetchlog, cs_finished));
    list->Add(Make("a-pend", "10.0.0.1", ct_loggather, cs_pending));
    list->Add(Make("b-run", "10.0.0.2", ct_fetchlog, cs_running));
    list->Add(Make("a-prefix", "10.0.0.10", ct_fetchlog, cs_running));

    // A null filter fails nothing and returns 0.
    EXPECT_EQ(0, CommandStatusList::SetFailed(list, QString::fromLatin1("x"), nullptr));
    EXPECT_EQ(cs_running, list->Find({"10.0.0.1", "a-run"})->GetCommandState());

    FilterByClientIp filter(QString::fromLatin1("10.0.0.1"));
    EXPECT_EQ(3, CommandStatusList::SetFailed(list, QString::fromLatin1("gone"), &filter));
    // One job: what a failed request fails.
    FilterByJob one(JobKey{"10.0.0.2", "b-run"});
    EXPECT_EQ(1, CommandStatusList::SetFailed(list, QString::fromLatin1("cut"), &one));
    // A default key matches no job.
    FilterByJob none{JobKey()};
    EXPECT_EQ(0, CommandStatusList::SetFailed(list, QString::fromLatin1("x"), &none));
    struct Expect {
        const char* ip;
        const char* id;
        eCommandState state;
        const char* error;
    } expected[] = {{"10.0.0.1", "a-run", cs_failed, "gone"},
                    {"10.0.0.1", "a-pend", cs_failed, "gone"},
                    {"10.0.0.1", "a-done", cs_finished, ""},
                    {"10.0.0.2", "b-run", cs_failed, "cut"},
                    {"10.0.0.10", "a-prefix", cs_running, ""}};
    for (const Expect& e : expected) {
        const auto job = list->Find({e.ip, e.id});
        ASSERT_TRUE(job) << e.id;
        EXPECT_EQ(e.state, job->GetCommandState()) << e.id;
        EXPECT_EQ(e.error, job->GetErrorDetails().toStdString()) << e.id;
    }
}

TEST(CommandStatusList, InstanceIsOneTableInManyShares) {
    const CommandStatusListPtr one = CommandStatusList::GetInstance();
    const CommandStatusListPtr two = CommandStatusList::GetInstance();
    ASSERT_TRUE(one);
    // Both shares point at the same table object.
    EXPECT_EQ(one.GetUnlocked(), two.GetUnlocked());
    EXPECT_GE(one.GetShared().use_count(), 3);  // the process-wide share and these two
}

// A thread that holds the write lock takes it again; others wait until the
// outer guard goes.
TEST(CommandStatusList, WriteLockIsRecursive) {
    const CommandStatusListPtr shared = NewTable();
    std::atomic<bool> otherIn{false};
    std::thread other;
    {
        CommandStatusListWritePtr outer(shared);
        // The reader in this thread must block while outer holds the write lock.
        other = std::thread([&] {
            CommandStatusListReadPtr reader(shared);
            otherIn.store(true);
        });
        {
            // Taking the write lock again on the same thread must not deadlock.
            CommandStatusListWritePtr inner(shared);
            inner->Add(Make("x", "1.1.1.1", ct_fetchlog, cs_running));
        }
        // Gives the other thread 50 ms to reach its read guard; it must still be waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherIn.load());
        EXPECT_TRUE(outer->Contains(JobKey{"1.1.1.1", "x"}));
    }
    // Leaving the outer scope released the lock, so the reader can finish.
    other.join();
    EXPECT_TRUE(otherIn.load());
}

// Writers add jobs and advance them while readers walk the table; run under
// ThreadSanitizer to see the locking is complete.
TEST(CommandStatusList, ConcurrentReadersAndWriters) {
    const CommandStatusListPtr shared = NewTable();
    constexpr int kWriters = 4;
    constexpr int kJobs = 200;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // Ids carry the writer's own number, so keys never clash between writers and each Add
        // succeeds.
        threads.emplace_back([&, w] {
            for (int i = 0; i < kJobs; ++i) {
                const JobKey key{"10.0.0.1",
                                 QString::number(w) + QString::fromLatin1("-") + QString::number(i)};
                {
                    // Adding, updating and advancing each take the write guard separately, so
                    // readers can walk the table between the steps.
                    CommandStatusListWritePtr table(shared);
                    table->Add(CommandStatusPtr(
                        new CommandStatus(key.commandId, key.clientIp, ct_loggather, cs_running, 0, 0)));
                }
                {
                    CommandStatusListWritePtr table(shared);
                    table->Find(key)->SetProgressPercent(50);
                }
                {
                    CommandStatusListWritePtr table(shared);
                    const CommandStatusPtr job = table->Find(key);
                    job->SetProgressDetails("built");
                    job->AdvanceCommandPhase();
                }
                // Every tenth job, a bulk fail runs for an address no job uses. It takes the lock
                // and walks the table but changes no job.
                if (i % 10 == 0) {
                    CommandStatusListWritePtr table(shared);
                    FilterByClientIp filter(QString::fromLatin1("10.0.0.2"));
                    CommandStatusList::SetFailed(table, QString::fromLatin1("x"), &filter);
                }
            }
        });
    }
    std::atomic<long> seen{0};
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            // Each pass holds a read guard for a whole walk while writers add and modify entries.
            while (!done.load()) {
                CommandStatusListReadPtr table(shared);
                for (auto it = table->GetFirstEntry(); it != table->GetLastEntry(); ++it) {
                    if (it->second->GetProgressPercent() > 0) seen.fetch_add(1);
                }
            }
        });
    }
    // Writers are the first kWriters threads. done is set only after they all finish, so readers
    // stop after the last change.
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    done.store(true);
    for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

    CommandStatusListReadPtr table(shared);
    for (auto it = table->GetFirstEntry(); it != table->GetLastEntry(); ++it) {
        // After 50 and one advance, a two-phase job reads 50 overall with one phase finished, as
        // in the loggather sequence.
        EXPECT_DOUBLE_EQ(50, it->second->GetProgressPercent());
        EXPECT_EQ(1, it->second->GetFinishedPhases());
    }
    // 4 writers × 200 jobs = 800 entries.
    EXPECT_EQ(size_t(kWriters * kJobs), table->Size());
}

}  // namespace
}  // namespace zelmaintenance
