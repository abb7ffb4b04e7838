// The window's worker: jobs in the order asked for, a wait that returns only once the job
// has, and nothing queued lost when the worker ends (a run's end, a reading's result).

#include "mainwindow/window_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(WindowWorker, JobsInTurnWaitedForAndNoneLostAtTheEnd)
{
    std::mutex mutex;
    std::vector<int> done;
    std::atomic<bool> open { false };
    // A job that holds the worker until the gate opens, and one that only says it ran.
    const auto gated = [&](int id) {
        return [&, id] {
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            done.push_back(id);
        };
    };
    const auto opener = [&] {
        return std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            open.store(true);
        });
    };
    {
        WindowWorker worker;
        worker.post(gated(1));
        const std::uint64_t second = worker.post(gated(2));
        std::thread opening = opener();
        worker.waitFor(second);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(done, (std::vector<int> { 1, 2 })) << "the wait returned before its job";
        }
        opening.join();

        // The worker ends while a job holds it and another is queued: both are done.
        open.store(false);
        worker.post(gated(3));
        worker.post(gated(4));
        opening = opener();
        worker.finish();
        opening.join();
    }
    EXPECT_EQ(done, (std::vector<int> { 1, 2, 3, 4 }));
}

} // namespace
} // namespace orvane
