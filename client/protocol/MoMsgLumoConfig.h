#pragma once
// Body of the LumoConfig message (type 120, host to device): the device's
// feature and logging configuration. The one instance lives inside the
// settings record (section "lumoConfig") and is sent from there unchanged, so
// the record is the packed wire image itself: 20 bytes, little-endian.
//
// Threads: written on the main thread (settings load, settings and I/O
// windows); the link threads read it as plain loads when they send it.

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire records are little-endian host images");

namespace MoConfig {

// Where the device routes a virtual serial stream.
enum VPortMode : uint8_t {
    Disabled = 0,
    TargetDevice = 1, // the target's USB CDC serial function
    SideUart = 2,     // the side port's UART
};

} // namespace MoConfig

namespace MoMsg {
namespace Body {

#pragma pack(push, 1)
struct LumoConfig {
    // Level from which the device sends its log lines (0 verbose .. 5 fatal).
    // Set from the LumoDevice log channel right before every send; not stored
    // in the settings file.
    uint16_t logLevel = 2;
    // Device logging switches of the debug window; kept for the run only.
    uint8_t logCommInput = 0;
    uint8_t logCommOutput = 0;
    uint8_t logKeyboard = 0;
    uint8_t logMouse = 0;
    uint8_t reserved6[2] = {0, 0};
    uint8_t vCommMode = MoConfig::Disabled; // MoConfig::VPortMode
    uint8_t vTermMode = MoConfig::Disabled; // MoConfig::VPortMode
    uint8_t reserved10[4] = {0, 0, 0, 0};
    // Interval of the device's LumoState reports; the unit is the device's.
    uint32_t stateReportInterval = 200;
    uint8_t reserved18 = 0x30; // constant, never changed by the host
    uint8_t forceKeyboardInLegacyMode = 0;
};
#pragma pack(pop)

static_assert(sizeof(LumoConfig) == 20, "LumoConfig body is 20 bytes on the wire");
static_assert(__builtin_offsetof(LumoConfig, vCommMode) == 8);
static_assert(__builtin_offsetof(LumoConfig, stateReportInterval) == 14);
static_assert(__builtin_offsetof(LumoConfig, forceKeyboardInLegacyMode) == 19);

} // namespace Body
} // namespace MoMsg
