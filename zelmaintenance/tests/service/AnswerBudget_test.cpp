#include "zelmaintenance/service/AnswerBudget.h"

#include <gtest/gtest.h>

#include "soapplugins/env/SoapContext.h"

namespace zelmaintenance {
namespace {

// What a request holds is given back with its context, whatever it took.
TEST(AnswerBudget, SharesAndTotalGivenBackWithTheContext) {
    const unsigned long long share = AnswerBudget::kBytesPerClient;
    ASSERT_EQ(0u, AnswerBudget::InUse());
    {
        zelsoap::ContextPtr a(soap_new());
        zelsoap::ContextPtr b(soap_new());
        EXPECT_TRUE(AnswerBudget::Reserve(a.get(), "10.0.0.1", share - 10));
        EXPECT_FALSE(AnswerBudget::Reserve(b.get(), "10.0.0.1", 11));  // beyond the address's share
        EXPECT_TRUE(AnswerBudget::Reserve(b.get(), "10.0.0.1", 10));
        EXPECT_EQ(share, AnswerBudget::InUse("10.0.0.1"));
        EXPECT_TRUE(AnswerBudget::Reserve(b.get(), "10.0.0.1", 0));
    }
    EXPECT_EQ(0u, AnswerBudget::InUse());
    EXPECT_EQ(0u, AnswerBudget::InUse("10.0.0.1"));

    // Other addresses fill the whole budget: a fifth address finds no room.
    std::vector<zelsoap::ContextPtr> held;
    for (int i = 0; i < static_cast<int>(AnswerBudget::kBytes / share); ++i) {
        held.emplace_back(soap_new());
        EXPECT_TRUE(AnswerBudget::Reserve(held.back().get(), "10.0.1." + std::to_string(i), share));
    }
    zelsoap::ContextPtr late(soap_new());
    EXPECT_FALSE(AnswerBudget::Reserve(late.get(), "10.0.2.1", 1));
    EXPECT_EQ(AnswerBudget::kBytes, AnswerBudget::InUse());
    held.pop_back();
    EXPECT_TRUE(AnswerBudget::Reserve(late.get(), "10.0.2.1", 1));
    held.clear();
    late.reset();
    EXPECT_EQ(0u, AnswerBudget::InUse());
}

// An address keeps an entry only while it holds bytes: answers over no jobs
// (every address that merely asked) leave nothing behind.
TEST(AnswerBudget, AddressesHoldingNothingLeaveNoEntry) {
    ASSERT_EQ(0u, AnswerBudget::Clients());
    {
        std::vector<zelsoap::ContextPtr> answers;
        for (int i = 0; i < 200; ++i) {
            answers.emplace_back(soap_new());
            EXPECT_TRUE(AnswerBudget::Reserve(answers.back().get(), "10.0.3." + std::to_string(i), 0));
        }
        EXPECT_EQ(0u, AnswerBudget::Clients());
        EXPECT_TRUE(AnswerBudget::Reserve(answers.front().get(), "10.0.3.0", 5));
        EXPECT_EQ(1u, AnswerBudget::Clients());
        // A refused reservation leaves no entry either.
        zelsoap::ContextPtr refused(soap_new());
        EXPECT_FALSE(AnswerBudget::Reserve(refused.get(), "10.0.4.1", AnswerBudget::kBytesPerClient + 1));
        EXPECT_EQ(1u, AnswerBudget::Clients());
    }
    EXPECT_EQ(0u, AnswerBudget::Clients());
    EXPECT_EQ(0u, AnswerBudget::InUse());
}

}  // namespace
}  // namespace zelmaintenance
