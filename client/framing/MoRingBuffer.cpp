/*
 * Implements the byte ring declared in the header. Append writes at writePos and Consume reads at
 * readPos, each with at most two memcpy calls when the span wraps past the array's end. count
 * holds the stored bytes, and Skip moves the read side for Consume and for direct drops.
 */
#include "MoRingBuffer.h"

#include <algorithm>
#include <cstring>

MoRingBuffer::MoRingBuffer(size_t capacity_, const char* name_)
    : capacity(capacity_), data(new uint8_t[capacity_]), name(name_)
{}

bool MoRingBuffer::Append(const uint8_t* bytes, size_t n)
{
    if (n > capacity - count) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    // Example: capacity 8, writePos 6, n 5 gives first 2 (slots 6..7), the other 3 go to slots
    // 0..2, and writePos becomes (6+5)%8 = 3.
    const size_t first = std::min(n, capacity - writePos);
    std::memcpy(&data[writePos], bytes, first);
    if (n > first) {
        std::memcpy(&data[0], bytes + first, n - first);
    }
    writePos = (writePos + n) % capacity;
    count += n;
    return true;
}

size_t MoRingBuffer::Consume(uint8_t* out, size_t n)
{
    n = std::min(n, count);
    if (n == 0) {
        return 0;
    }
    const size_t first = std::min(n, capacity - readPos);
    std::memcpy(out, &data[readPos], first);
    if (n > first) {
        std::memcpy(out + first, &data[0], n - first);
    }
    Skip(n);
    return n;
}

void MoRingBuffer::Skip(size_t n)
{
    readPos = (readPos + n) % capacity;
    count -= n;
}

void MoRingBuffer::Clear()
{
    count = 0;
    readPos = 0;
    writePos = 0;
}
