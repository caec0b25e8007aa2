#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// Parameter changes made on the audio thread on their way to the message thread: a fixed ring of
// records for one writer and one reader, with no allocation and no lock. A change that finds the
// ring full sets its parameter's bit instead, so it is not lost: the reader announces such a
// parameter with its latest value.
template <int capacity, int numParameters> class ParameterChangeQueue
{
public:
    static_assert (capacity > 0 && (capacity & (capacity - 1)) == 0, "the counters wrap at a power of two");
    static_assert (numParameters <= 32, "one overflow bit per parameter");

    struct Change
    {
        int index;
        float value;
    };

    // Writer only.
    void push (int index, float value) noexcept
    {
        const auto write = writePosition.load (std::memory_order_relaxed);
        if (write - readPosition.load (std::memory_order_acquire) >= (std::uint32_t) capacity)
        {
            overflowed.fetch_or (1u << index, std::memory_order_release);
            return;
        }

        slots[write % (std::uint32_t) capacity] = { index, value };
        writePosition.store (write + 1, std::memory_order_release);
    }

    // Reader only: hands every waiting record to change (index, value) in the order written, then
    // returns the bits of the parameters whose changes found the ring full, and clears them.
    template <typename Handler> std::uint32_t pop (Handler&& change)
    {
        const auto write = writePosition.load (std::memory_order_acquire);
        auto read = readPosition.load (std::memory_order_relaxed);

        for (; read != write; ++read)
        {
            const auto record = slots[read % (std::uint32_t) capacity];
            change (record.index, record.value);
            readPosition.store (read + 1, std::memory_order_release);
        }

        return overflowed.exchange (0, std::memory_order_acq_rel);
    }

private:
    std::array<Change, (size_t) capacity> slots {};
    std::atomic<std::uint32_t> writePosition { 0 }, readPosition { 0 };
    std::atomic<std::uint32_t> overflowed { 0 };
};
