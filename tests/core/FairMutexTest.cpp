#include "core/FairMutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(FairMutex, ExcludesAndLosesNoUpdate)
{
    dk::FairMutex mutex;
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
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
