#pragma once
// A ring of pre-allocated slots handing items (video frames) from one
// producer thread to one consumer thread. Slots are filled and read without
// the lock; the busy flags keep a second producer or consumer away instead of
// blocking it. A full ring drops the new item, it never overwrites.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

template <typename T>
class MotInLineRingBuffer {
public:
    using Factory = std::function<void(T&)>;

    MotInLineRingBuffer(uint32_t capacity_ = 0, Factory factory_ = {})
        : capacity(capacity_), factory(std::move(factory_))
    {}
    virtual ~MotInLineRingBuffer() = default;

    void SetCapacity(uint32_t slots)
    {
        std::lock_guard lock(mutex);
        capacity = slots;
    }
    void SetFactory(Factory fn)
    {
        std::lock_guard lock(mutex);
        factory = std::move(fn);
    }

    // Recreates every slot. Waits until neither side holds a slot, so a
    // producer or consumer never writes into or reads a destroyed slot.
    void Reset()
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return !readerBusy && !writerBusy; });
        count = 0;
        readIndex = 0;
        writeIndex = 0;
        slots.clear();
        slots.resize(capacity);
        if (factory) {
            for (T& slot : slots) {
                factory(slot);
            }
        }
    }

    // Producer: a free slot, or null (ring full or producer busy).
    T* AcquireWriteSlot()
    {
        std::lock_guard lock(mutex);
        if (writerBusy || count >= capacity || slots.size() != capacity) {
            return nullptr;
        }
        writerBusy = true;
        return &slots[writeIndex];
    }
    void CommitWrite()
    {
        {
            std::lock_guard lock(mutex);
            if (!writerBusy) {
                return;
            }
            ++count;
            writerBusy = false;
            writeIndex = (writeIndex + 1 == capacity) ? 0 : writeIndex + 1;
        }
        idle.notify_all();
    }
    void AbortWrite()
    {
        {
            std::lock_guard lock(mutex);
            writerBusy = false;
        }
        idle.notify_all();
    }

    // Consumer: the oldest filled slot, or null (empty or consumer busy).
    T* AcquireReadSlot()
    {
        std::lock_guard lock(mutex);
        if (readerBusy || count == 0) {
            return nullptr;
        }
        readerBusy = true;
        return &slots[readIndex];
    }
    void ReleaseRead()
    {
        {
            std::lock_guard lock(mutex);
            if (!readerBusy) {
                return;
            }
            --count;
            readerBusy = false;
            readIndex = (readIndex + 1 == capacity) ? 0 : readIndex + 1;
        }
        idle.notify_all();
    }

    bool HasFilledSlot()
    {
        std::lock_guard lock(mutex);
        return count > 0;
    }

private:
    std::mutex mutex;
    std::condition_variable idle;
    uint32_t capacity = 0;
    uint32_t count = 0;
    std::vector<T> slots;
    uint32_t readIndex = 0;
    bool readerBusy = false;
    uint32_t writeIndex = 0;
    bool writerBusy = false;
    Factory factory;
};
