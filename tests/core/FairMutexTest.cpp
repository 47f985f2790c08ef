/*
 * These tests check that FairMutex excludes, that a failed try does not block, and that waiters
 * get the lock in the order they came. The threads share plain counters or a vector, so an overlap
 * or a wrong order shows in the values after the joins.
 */
#include "core/FairMutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(FairMutex, ExcludesAndLosesNoUpdate)
{
    dk::FairMutex mutex;
    long counter = 0;
    // Neither counter is atomic: only the mutex keeps inside at one and lets 8 threads of 2000
    // rounds reach 16000.
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard lock(mutex);
                if (++inside != 1)
                    overlapped = true;
                ++counter;
                --inside;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 16000);
    EXPECT_FALSE(overlapped);
}

TEST(FairMutex, TryLockFailsWhileHeld)
{
    dk::FairMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    bool other = true;
    std::thread([&] { other = mutex.try_lock(); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FairMutex, HandsItselfOutInArrivalOrder)
{
    dk::FairMutex mutex;
    mutex.lock();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            std::lock_guard lock(mutex);
            std::lock_guard guard(orderMutex);
            order.push_back(t);
        });
        // The next thread starts only once this one is counted as waiting, which fixes the arrival
        // order.
        while (mutex.Waiting() != std::size_t(t) + 1)
            std::this_thread::yield();
    }
    mutex.unlock();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(mutex.Waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}
