#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// How the audio thread gets its parameter changes published without anybody polling for them.
// The audio thread rings (an atomic store and a semaphore post: no lock, no allocation, no
// write), and one thread of the process's own, asleep until then, asks the message thread to
// call back, at most once per pace. That thread runs only while some bell is armed, and sleeps
// while none rings; nothing else runs on a clock.
class PublishingBell final : private juce::AsyncUpdater
{
public:
    // callback: on the message thread, for each ring (rings before it is called coalesce).
    PublishingBell (int paceMs, std::function<void()> callback);
    ~PublishingBell() override;

    // Not on the audio thread. Disarmed, rings are ignored and a callback not yet made is
    // cancelled.
    void arm (bool armed);

    // Any thread, the audio thread included.
    void ring() noexcept;

private:
    friend class BellThread;
    void handleAsyncUpdate() override;

    const double paceMs;
    const std::function<void()> onRing;
    std::atomic<bool> armed { false }, rung { false };
    double lastCallMs = -1.0e9; // the bell thread's, under its lock

    JUCE_DECLARE_NON_COPYABLE (PublishingBell)
};
