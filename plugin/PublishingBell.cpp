/*
 * Turns rings from any thread into paced callbacks on the message thread. A ring sets the bell's
 * own flag and posts one semaphore shared by all bells; the worker wakes, scans the armed bells
 * and triggers a JUCE async update for those whose pace has elapsed. Arming adds a bell to the
 * shared list and disarming takes it out, which also starts and joins the worker.
 */
#include "PublishingBell.h"

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// The one thread that answers every bell of the process. It starts with the first armed bell and
// stops with the last, so an unloaded library leaves no thread behind.
class BellThread
{
public:
    BellThread() { sem_init (&wake, 0, 0); }
    ~BellThread() { sem_destroy (&wake); } // every bell is disarmed by then: no thread

    void add (PublishingBell& bell)
    {
        const std::lock_guard<std::mutex> changing (lifecycle);
        {
            const std::lock_guard<std::mutex> lock (bellsLock);
            bells.push_back (&bell);
            stopping = false;
        }
        if (! worker.joinable())
        {
            worker = std::thread ([this] { run(); });
            pthread_setname_np (worker.native_handle(), "Gnarlbox bell");
        }
    }

    void remove (PublishingBell& bell)
    {
        // Held through the join, so a concurrent add cannot see a worker that is about to exit.
        const std::lock_guard<std::mutex> changing (lifecycle);
        {
            const std::lock_guard<std::mutex> lock (bellsLock);
            bells.erase (std::remove (bells.begin(), bells.end(), &bell), bells.end());
            if (! bells.empty())
                return;
            stopping = true;
        }
        // Joined with bellsLock released, because run() needs that lock to see the stop.
        if (worker.joinable())
        {
            sem_post (&wake);
            worker.join();
        }
    }

    // Async-signal-safe, lock-free: a futex wake when the thread sleeps, nothing else.
    void post() noexcept { sem_post (&wake); }

private:
    void run()
    {
        auto nextDueMs = std::numeric_limits<double>::infinity();

        for (;;)
        {
            sleepUntil (nextDueMs);
            // Drained before the flags are read: a ring after this leaves a count behind, so the
            // next sleep returns at once.
            while (sem_trywait (&wake) == 0) // rings while awake need no second pass
                ;

            const std::lock_guard<std::mutex> lock (bellsLock);
            if (stopping)
                return;

            const auto now = nowMs();
            nextDueMs = std::numeric_limits<double>::infinity();
            for (auto* bell : bells)
            {
                if (! bell->rung.load (std::memory_order_acquire))
                    continue;
                // With a pace of 20, a last call at 1000 and a ring seen at 1005, due is 1020: the
                // flag stays set and the thread sleeps about 15 ms more.
                const auto due = bell->lastCallMs + bell->paceMs;
                if (now < due)
                {
                    nextDueMs = std::min (nextDueMs, due);
                    continue;
                }
                // Cleared before the update is triggered, so a ring arriving from here on earns
                // another pass.
                bell->rung.store (false, std::memory_order_relaxed);
                bell->lastCallMs = now;
                bell->triggerAsyncUpdate();
            }
        }
    }

    void sleepUntil (double dueMs)
    {
        if (dueMs == std::numeric_limits<double>::infinity())
        {
            while (sem_wait (&wake) != 0 && errno == EINTR)
                ;
            return;
        }

        // steady_clock is CLOCK_MONOTONIC here.
        const auto waitMs = std::max (0.0, dueMs - nowMs());
        timespec until {};
        clock_gettime (CLOCK_MONOTONIC, &until);
        // Carries whole seconds, as tv_nsec must stay below one second: 900000000 plus 200 ms
        // becomes one second and 100000000.
        const auto nanoseconds = (long long) until.tv_nsec + (long long) (waitMs * 1.0e6);
        until.tv_sec += (time_t) (nanoseconds / 1000000000);
        until.tv_nsec = (long) (nanoseconds % 1000000000);
        // The deadline is absolute, so retrying after a signal does not lengthen the wait.
        while (sem_clockwait (&wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
            ;
    }

    sem_t wake {};
    std::mutex lifecycle; // add and remove, start to join
    std::mutex bellsLock; // the list and the stop; never the audio thread
    std::vector<PublishingBell*> bells;
    bool stopping = false;
    std::thread worker;
};

namespace
{
BellThread bellThread;
}

PublishingBell::PublishingBell (int pace, std::function<void()> callback) :
    paceMs ((double) pace), onRing (std::move (callback))
{
}

PublishingBell::~PublishingBell() { arm (false); }

void PublishingBell::arm (bool on)
{
    // Keeps a bell from entering the list twice.
    if (on == armed.load())
        return;

    if (on)
    {
        bellThread.add (*this);
        armed.store (true, std::memory_order_release);
        return;
    }

    armed.store (false, std::memory_order_release);
    // Once this returns the worker no longer touches the bell, so the cancel below catches its
    // last trigger.
    bellThread.remove (*this);
    cancelPendingUpdate();
    rung.store (false);
}

void PublishingBell::ring() noexcept
{
    if (! armed.load (std::memory_order_acquire))
        return;
    rung.store (true, std::memory_order_release);
    bellThread.post();
}

void PublishingBell::handleAsyncUpdate()
{
    if (armed.load())
        onRing();
}
