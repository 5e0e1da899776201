#pragma once

// A fixed-size queue of short MIDI messages between exactly two threads: one
// pushes, the other pops. Lock-free (atomic indices, acquire/release), so a
// JACK process callback can use it without waiting on a lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Midi {

// A channel message: at most three bytes, status first; with the frame of
// the MIDI system's clock it is meant for, when it has one.
struct ShortMessage {
    unsigned char size = 0;
    unsigned char bytes[3] = {0, 0, 0};
    bool timed = false;
    std::uint32_t frame = 0;
};

template<std::size_t Slots>
class MessageRing {
    static_assert(Slots >= 2, "one slot always stays free");

public:
    // Producer side. False (and nothing queued) when the ring is full or the
    // message is empty or longer than three bytes.
    bool push(const unsigned char *bytes, std::size_t size) { return put(bytes, size, false, 0); }
    // The same, meant for `frame`.
    bool pushAt(std::uint32_t frame, const unsigned char *bytes, std::size_t size)
    {
        return put(bytes, size, true, frame);
    }

    // Consumer side: the oldest message, left in the ring; false when empty.
    bool peek(ShortMessage &message) const
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return false;
        message = m_slots[head];
        return true;
    }

    // Consumer side: removes the oldest message (after peek said there is one).
    void drop() { m_head.store((m_head.load(std::memory_order_relaxed) + 1) % Slots, std::memory_order_release); }

    bool pop(ShortMessage &message)
    {
        if (!peek(message))
            return false;
        drop();
        return true;
    }

    // Either side: how many messages wait, at the moment of looking.
    std::size_t size() const
    {
        return (m_tail.load(std::memory_order_acquire) + Slots - m_head.load(std::memory_order_acquire)) % Slots;
    }
    static constexpr std::size_t capacity() { return Slots - 1; }

    // Either side: whether everything pushed has been taken.
    bool empty() const { return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire); }

private:
    bool put(const unsigned char *bytes, std::size_t size, bool timed, std::uint32_t frame)
    {
        if (size == 0 || size > 3)
            return false;
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % Slots;
        if (next == m_head.load(std::memory_order_acquire))
            return false;
        ShortMessage &slot = m_slots[tail];
        slot.size = static_cast<unsigned char>(size);
        slot.timed = timed;
        slot.frame = frame;
        for (std::size_t i = 0; i < size; ++i)
            slot.bytes[i] = bytes[i];
        m_tail.store(next, std::memory_order_release);
        return true;
    }

    std::array<ShortMessage, Slots> m_slots{};
    std::atomic<std::size_t> m_head{0}; // next to pop
    std::atomic<std::size_t> m_tail{0}; // next to push
};

} // namespace Midi
