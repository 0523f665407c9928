// Fuzz target for the simulator's UF2 reader (and the firmware header it
// reads from the information block): any bytes, as a storage-mode drive may
// receive them. No crash, no sanitizer report, and no single allocation
// larger than the input (one 8-byte block entry per 512 input bytes, plus
// short error texts): every allocation during a call is measured.

#include "LumoSimUf2.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>

namespace {

std::atomic<bool> s_measuring{false};
std::atomic<size_t> s_largest{0};

// Sees every allocation the sanitizer's allocator makes (malloc and
// operator new alike).
void OnMalloc(const volatile void*, size_t size)
{
    if (s_measuring.load(std::memory_order_relaxed) && size > s_largest.load(std::memory_order_relaxed))
        s_largest.store(size, std::memory_order_relaxed);
}

void OnFree(const volatile void*) {}

const int s_hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)s_hooked;
    s_largest = 0;
    s_measuring = true;
    const lumosim::Uf2Image image = lumosim::ReadUf2(data, size);
    s_measuring = false;
    // Error texts are short; the block list is at most one entry per block.
    if (s_largest > 256 && s_largest > size)
        std::abort();
    if (image.Ok()) {
        if (image.blocks.size() != size / 512 || size % 512 != 0)
            std::abort();
        for (const lumosim::Uf2Block& block : image.blocks) {
            if (block.address < lumosim::kFlashBase || block.address - lumosim::kFlashBase >= lumosim::kFlashSize ||
                block.payloadOffset + 256 > size)
                std::abort();
        }
        // The information block of a storage-mode file carries a header.
        for (const lumosim::Uf2Block& block : image.blocks) {
            if (block.address == lumosim::kFlashInfoAddress)
                (void)lumosim::ParseFirmwareHeader(data + block.payloadOffset, 256);
        }
    } else if (!image.blocks.empty()) {
        std::abort();
    }
    (void)lumosim::ParseFirmwareHeader(data, size);
    return 0;
}
