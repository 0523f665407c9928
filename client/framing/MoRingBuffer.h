#pragma once
// A fixed byte ring. Not locked: the owner (MoMsgInBuffer, MoMsgOutBuffer)
// guards every call with its own mutex. Appends and consumes wrap from the
// end of the array to its start.

#include <cstddef>
#include <cstdint>
#include <memory>

class MoRingBuffer {
public:
    MoRingBuffer(size_t capacity, const char* name);
    virtual ~MoRingBuffer() = default;
    MoRingBuffer(const MoRingBuffer&) = delete;
    MoRingBuffer& operator=(const MoRingBuffer&) = delete;

    size_t Capacity() const { return capacity; }
    size_t Count() const { return count; }
    size_t FreeSpace() const { return capacity - count; }
    const char* Name() const { return name; }

    // Appends all n bytes or nothing; false when they do not fit.
    bool Append(const uint8_t* bytes, size_t n);
    // Copies min(n, count) bytes out and consumes them; returns how many.
    size_t Consume(uint8_t* out, size_t n);
    // Drops n stored bytes (n <= count).
    void Skip(size_t n);
    // Forgets every stored byte.
    void Clear();

protected:
    size_t capacity;
    std::unique_ptr<uint8_t[]> data;
    size_t count = 0;
    size_t writePos = 0;
    size_t readPos = 0;
    const char* name;
};
