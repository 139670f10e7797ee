// Many clients register, advance, fail and list jobs at once while the table
// evicts all the time. Meant for a -DZEL_SANITIZE=thread build (label tsan).
#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace zelmaintenance {
namespace {

TEST(JobTableStress, RegisterReportFailAndListWhileEvicting) {
    // Eight clients, each cycling through 100 identifiers, far exceed both the share of 16 per
    // address and the total of 64. Eight shares of 16 make 128, so both the per-address and the
    // total eviction keep firing.
    const size_t limit = 64, share = 16;
    const CommandStatusListPtr table(new CommandStatusList(limit, share));
    // Each step takes the lock as the service does, for one block.
    const auto update = [&table](const JobKey& key, const std::function<void(CommandStatus&)>& change) {
        // The lookup and the change run under one write lock. A job already evicted or removed by
        // another thread yields a null pointer, and the change is skipped.
        CommandStatusListWritePtr locked(table);
        if (const CommandStatusPtr job = locked->Find(key)) change(*job);
    };
    constexpr int kClients = 8;
    constexpr int kJobs = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            const QString client = QString("10.0.0.%1").arg(c);
            for (int i = 0; i < kJobs; ++i) {
                // Identifiers repeat every 100 jobs, so an Add may meet a key still held (the
                // stored job stays) or one evicted meanwhile.
                const CommandStatusPtr sent(new CommandStatus(
                    QString::number(i % 100), client, i % 2 ? ct_loggather : ct_fetchlog, cs_running, 0, 0));
                const JobKey key = sent->GetKey();
                {
                    CommandStatusListWritePtr locked(table);
                    locked->Add(sent);
                }
                update(key, [](CommandStatus& job) { job.SetProgressDetails("started"); });
                update(key, [](CommandStatus& job) { job.SetProgressPercent(40); });
                update(key, [i](CommandStatus& job) {
                    job.SetProgressDetails("ended");
                    job.AdvanceCommandPhase();
                    if (i % 3 == 0) job.SetErrorDetails("note");
                });
                // Failing through SetFailed (every 5th), failing directly (every 7th) and removing
                // (every 11th) overlap at multiples such as 35, 55 and 77, so these paths also run
                // against the same job.
                if (i % 5 == 0) {
                    CommandStatusListWritePtr locked(table);
                    FilterByJob filter(key);
                    CommandStatusList::SetFailed(locked, "fault", &filter);
                }
                if (i % 7 == 0) {
                    update(key, [](CommandStatus& job) {
                        job.SetCommandState(cs_failed);
                        job.SetErrorDetails("failed");
                    });
                }
                if (i % 11 == 0) {
                    CommandStatusListWritePtr locked(table);
                    locked->Remove(key);
                }
            }
        });
    }
    std::atomic<long> listed{0};
    for (int r = 0; r < 3; ++r) {
        // Reader 0 lists every job; readers 1 and 2 list only their own address's jobs, reading
        // each one's error details while writers change them.
        threads.emplace_back([&, r] {
            FilterByClientIp filter(QString("10.0.0.%1").arg(r));
            while (!done.load()) {
                CommandStatusListReadPtr locked(table);
                for (auto it = locked->GetFirstEntry(); it != locked->GetLastEntry(); ++it) {
                    if (r == 0 || filter(it->second)) {
                        ++listed;
                        (void)it->second->GetErrorDetails().size();
                    }
                }
                locked->Find({QString("10.0.0.%1").arg(r), "1"});
            }
        });
    }
    // Writers are joined before done is set, so the readers keep listing for the whole writing
    // phase.
    for (int c = 0; c < kClients; ++c) threads[c].join();
    done.store(true);
    for (size_t t = kClients; t < threads.size(); ++t) threads[t].join();

    CommandStatusListReadPtr locked(table);
    // After all churn, the total stays within the limit and each address within its share.
    EXPECT_LE(locked->Size(), limit);
    std::map<QString, size_t> perClient;
    for (auto it = locked->GetFirstEntry(); it != locked->GetLastEntry(); ++it)
        ++perClient[it->second->GetClientIp()];
    for (const auto& held : perClient) EXPECT_LE(held.second, share) << held.first.toStdString();
    // Shows the readers actually saw jobs, not only an empty table.
    EXPECT_GT(listed.load(), 0);
}

}  // namespace
}  // namespace zelmaintenance
