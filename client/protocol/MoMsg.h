#pragma once
// Wire records of the device link. A frame on the wire is
//   preamble (4) | head (8) | body (size) | postamble (4)
// with every multi-byte integer little-endian. Bodies are plain packed records
// whose sizes are fixed here at compile time; handlers check `size` before
// reading a body. Feature subsystems add their own body records to
// MoMsg::Body in their own headers.

#include "MoMsgLumoConfig.h"

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire records are little-endian");

namespace MoMsg {

// 0x3C 0x5A 0xA5 0xC3 and 0xC9 0x6D 0xD6 0x9C on the wire.
inline constexpr uint32_t Preamble = 0xC3A55A3Cu;
inline constexpr uint32_t Postamble = 0x9CD66DC9u;
inline constexpr uint8_t PreambleBytes[4] = {0x3C, 0x5A, 0xA5, 0xC3};
inline constexpr uint8_t PostambleBytes[4] = {0xC9, 0x6D, 0xD6, 0x9C};

// Largest body a receiver accepts; a head announcing more abandons the frame.
inline constexpr size_t MaxBodySize = 1088;
// Preamble, head and postamble around every body.
inline constexpr size_t FrameOverhead = 16;

enum class Type : uint16_t {
    Disconnect = 20,
    TxFrameFactor = 50,
    LumoInfo = 100,
    LumoState = 101,
    LumoConfig = 120,
    TargetConfig = 150,
    Ping = 200,
    LumoLog = 300,
    Keyboard = 400,
    Mouse = 410,
    AbsMouse = 411,
    TextBatch = 420,
    LegacyKeyboard = 430,
    VCommPort = 510,
    UartTerminal = 511,
    LumoSidePorts = 550,
    LumoSideGpio = 551,
    SharedUsbDevice = 601,
    NetworkLink = 603,
    MscDisk = 610,
    DiskRead10 = 650,
    DiskWrite10 = 660,
    RebootLumo = 3000,
    RebootToUsbStorage = 3010,
    NotifyFwUpdateBegin = 4110,
    EraseFlash = 4115,
    WriteFlash = 4120,
    GetFwCrc = 4130,
    NotifyFwUpdateFinish = 4150,
};

#pragma pack(push, 1)
struct Head {
    uint8_t revision = 0; // 2 for LumoInfo and LumoConfig, else 0
    uint8_t crc = 0;      // CRC-8 of the body; 0 = not checked
    uint16_t seq = 0;
    uint16_t type = 0; // a MoMsg::Type code
    uint16_t size = 0; // body bytes
};
#pragma pack(pop)
static_assert(sizeof(Head) == 8);

// Revision a sender writes into the head of a message of this type.
constexpr uint8_t RevisionOf(uint16_t type)
{
    return (type == static_cast<uint16_t>(Type::LumoInfo) || type == static_cast<uint16_t>(Type::LumoConfig)) ? 2 : 0;
}

namespace Body {

enum class PingType : uint16_t {
    WaitingInfo = 1, // the host waits for LumoInfo
    Alive = 2,       // keep-alive
};
static_assert(sizeof(PingType) == 2);

// Body of TxFrameFactor: the link pacing value.
using TxFrameFactor = uint32_t;

#pragma pack(push, 1)
struct TargetConfig {
    enum DeviceType : uint8_t {
        USB = 0,
        MSC = 1,
        CDC = 2,
        VGAUSB2In1 = 3,
        PS2 = 4,
        BootMouse = 5,
        UsbVID = 6,
    };
    uint8_t deviceType = 0;
    uint8_t value = 0;
};

// Keyboard (400): the boot-keyboard report. Modifier bits: 0x01 LCtrl,
// 0x02 LShift, 0x04 LAlt, 0x08 LGUI, 0x10 RCtrl, 0x20 RShift, 0x40 RAlt,
// 0x80 RGUI. keys hold keyboard-page usages of pressed keys, 0 = empty.
struct Keyboard {
    uint8_t modifiers = 0;
    uint8_t reserved = 0;
    uint8_t keys[6] = {};
};

// Mouse (410): buttons bit 0 left, bit 1 right, bit 2 middle; movement in
// host pixels; wheel positive away from the user, pan positive to the right.
struct Mouse {
    uint8_t buttons = 0;
    int8_t deltaX = 0;
    int8_t deltaY = 0;
    int8_t wheel = 0;
    int8_t pan = 0;
};

// AbsMouse (411): position over the video panel, 0..32767 on each axis.
struct AbsMouse {
    uint8_t buttons = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    int8_t wheel = 0;
    int8_t pan = 0;
};

// The device information record (LumoInfo body, revision 2).
struct LumoInfo {
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint64_t uid = 0; // non-zero once the information has arrived
    char board[32] = {};
    uint32_t flags = 0;
    uint8_t hostMac[6] = {};
    uint8_t targetMac[6] = {};
    uint8_t reserved1[16] = {};
    uint16_t bootMajor = 0;
    uint16_t bootMinor = 0;
    char bootText[21] = {};
    uint16_t firmwareMajor = 0;
    uint16_t firmwareMinor = 0;
    char firmwareText[21] = {};
    uint8_t reserved2 = 0;
    uint32_t features = 0;
    uint8_t gpios = 0;

    enum Flags : uint32_t {
        FlagVgaUsb2In1 = 1u << 3,
        FlagPs2 = 1u << 4,
        FlagMorvalenVid = 1u << 5,
    };
    enum Features : uint32_t {
        FeatureUsbMsc = 1u << 0,
        FeatureUsbCdc = 1u << 1,
        FeatureSharedUsb = 1u << 2,
        FeatureSharedDrive = 1u << 3,
        FeatureNetworkLink = 1u << 4,
        FeaturePs2Enabled = 1u << 6,
        FeatureUsbBootMouse = 1u << 7,
    };
};

// The device state record (LumoState body).
struct LumoState {
    uint32_t states = 0; // bit 1: target-side USB in boot mode
    uint32_t reserved = 0;
    uint8_t ioLevels = 0;
    uint8_t temperature = 0; // degrees Celsius
    uint8_t sharedUsb = 0;
    uint8_t networkLink = 0;

    enum States : uint32_t { StateUsbBootMode = 1u << 1 };
};
#pragma pack(pop)

static_assert(sizeof(TargetConfig) == 2);
static_assert(sizeof(Keyboard) == 8);
static_assert(sizeof(Mouse) == 5);
static_assert(sizeof(AbsMouse) == 7);
static_assert(sizeof(LumoInfo) == 132);
static_assert(offsetof(LumoInfo, board) == 12);
static_assert(offsetof(LumoInfo, flags) == 44);
static_assert(offsetof(LumoInfo, bootMajor) == 76);
static_assert(offsetof(LumoInfo, bootText) == 80);
static_assert(offsetof(LumoInfo, firmwareMajor) == 101);
static_assert(offsetof(LumoInfo, firmwareText) == 105);
static_assert(offsetof(LumoInfo, reserved2) == 126);
static_assert(offsetof(LumoInfo, features) == 127);
static_assert(offsetof(LumoInfo, gpios) == 131);
static_assert(sizeof(LumoState) == 12);
static_assert(offsetof(LumoState, ioLevels) == 8);

} // namespace Body

// The protocol version this application speaks (LumoInfo versionMajor.versionMinor).
inline constexpr uint16_t ProtocolMajor = 1;
inline constexpr uint16_t ProtocolMinor = 4;

} // namespace MoMsg
