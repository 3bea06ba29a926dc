#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/KivError.h"
#include "base/KivFloat.h"
#include "base/KivParallel.h"
#include "picture/KivPicture.h"

namespace {

// Raises the flags of a / b: the quotient is stored, so the division is not left out.
void Divide(long double a, long double b)
{
    volatile long double x = a, y = b;
    volatile long double q = x / y;
    (void)q;
}

} // namespace

TEST(Parallel, EveryUnitOnceAndProgressInOrderOnTheCallingThread)
{
    for (const int threads : { 1, 2, 4 }) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(257);
        std::vector<int> reported;
        bool progressElsewhere = false;
        const auto caller = std::this_thread::get_id();
        KivRunParallel(
            threads, 257, [&](int unit) { runs[unit].fetch_add(1); },
            [&](int done) {
                progressElsewhere = progressElsewhere || std::this_thread::get_id() != caller;
                reported.push_back(done);
            });
        for (const auto& count : runs)
            ASSERT_EQ(count.load(), 1);
        EXPECT_FALSE(progressElsewhere);
        ASSERT_FALSE(reported.empty());
        for (std::size_t i = 1; i < reported.size(); ++i)
            EXPECT_LT(reported[i - 1], reported[i]);
        EXPECT_EQ(reported.back(), 257);
    }
    // Progress may be left out.
    std::atomic<int> total { 0 };
    KivRunParallel(2, 10, [&](int unit) { total += unit; }, {});
    EXPECT_EQ(total.load(), 45);
}

TEST(Parallel, FaultsAndErrorsOfTheUnitsReachTheCaller)
{
    KivClearFaults();
    try {
        KivRunParallel(2, 8, [](int unit) { Divide(1, unit == 5 ? 0 : 1); }, {});
        FAIL() << "no fault";
    } catch (const KivError& e) {
        EXPECT_EQ(std::string(e.what()), "Floating point/Division by zero");
    }
    EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0);

    EXPECT_THROW(KivRunParallel(
                     2, 8,
                     [](int unit) {
                         if (unit == 3)
                             throw std::runtime_error("unit 3");
                     },
                     {}),
        std::runtime_error);
}

// A job without faults, and so the allocation of a large picture (faulted in on every
// core), must leave the caller's pending faults alone: its own check comes later.
TEST(Parallel, TheCallersPendingFaultsSurviveAJobAndALargeAllocation)
{
    KivClearFaults();
    Divide(1, 0);
    KivRunParallel(2, 8, [](int) {}, {});
    EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);

    KivClearFaults();
    Divide(0, 0);
    KivPicture large(3000, 2000); // 18 MB
    EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
    EXPECT_EQ(large.Row(1999)[8999], 0);
    KivClearFaults();
}
