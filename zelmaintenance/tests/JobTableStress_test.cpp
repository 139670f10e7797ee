// Many clients register, advance, fail and list jobs at once while the table
// evicts all the time. Meant for a -DZEL_SANITIZE=thread build (label tsan).
#include "zelmaintenance/CommandStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace zelmaintenance {
namespace {

TEST(JobTableStress, RegisterReportFailAndListWhileEvicting) {
    const size_t limit = 64, share = 16;
    CommandStatusList table(limit, share);
    constexpr int kClients = 8;
    constexpr int kJobs = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            const QString client = QString("10.0.0.%1").arg(c);
            for (int i = 0; i < kJobs; ++i) {
                const CommandStatus sent(QString::number(i % 100), "x", i % 2 ? ct_loggather : ct_fetchlog,
                                         cs_pending, 0, 0);
                const JobKey key = table.Register(sent, client);
                table.SetProgressDetails(key, "started");
                table.SetProgressPercent(key, 40, QString());
                table.AdvanceCommandPhase(key, "ended", i % 3 ? QString() : QString("note"));
                if (i % 5 == 0) table.FailUnfinished(key, "fault");
                if (i % 7 == 0) table.Fail(key, "failed");
                if (i % 11 == 0) table.Remove(key);
            }
        });
    }
    std::atomic<long> listed{0};
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&, r] {
            const FilterByClientIp filter(QString("10.0.0.%1").arg(r));
            while (!done.load()) {
                listed += static_cast<long>(table.List(r == 0 ? nullptr : &filter).size());
                table.Find({QString("10.0.0.%1").arg(r), "1"});
                table.Size();
            }
        });
    }
    for (int c = 0; c < kClients; ++c) threads[c].join();
    done.store(true);
    for (size_t t = kClients; t < threads.size(); ++t) threads[t].join();

    const std::vector<CommandStatus> jobs = table.List(nullptr);
    EXPECT_LE(jobs.size(), limit);
    std::map<QString, size_t> perClient;
    for (const CommandStatus& job : jobs) ++perClient[job.GetClientIp()];
    for (const auto& held : perClient) EXPECT_LE(held.second, share) << held.first.toStdString();
    EXPECT_GT(listed.load(), 0);
}

}  // namespace
}  // namespace zelmaintenance
