#pragma once
// Text typed on the target without touching the keys: the host clipboard
// (paste action, PasteText hotkey), the five macros, and the control
// socket's paste command. Two roads:
//
//   device  the UTF-8 bytes go out as they stand in TextBatch messages of
//           1..100 bytes and the Lumo types them itself;
//   host    every character becomes a usage and modifiers by the host's
//           keyboard layout and goes out in Keyboard reports, several keys
//           per report when the speed allows, each report followed by an
//           all-zero one.
//
// The road follows the host layout and "hidCapture.textPasteMode"
// (ChooseRoad). After each chunk or report the worker pauses for
// "hidCapture.pasting.batchDelayMs"; "pasting.batchSpeedPct" sets the bytes
// per chunk or the keys per report. Both are read afresh for every chunk or
// report and clamped to their ranges first.
//
// One worker thread types every paste, one after another: a paste started
// while another one types waits in a queue behind it, so their keys never
// interleave on the link. The worker is stopped and joined by Shutdown at
// exit, and a disconnect stops the running paste and drops the waiting ones
// (StopAll) before the device is told to disconnect. Whenever a paste ends,
// normally or stopped, nothing it typed is left held on the target.
//
// The text is a secret: log lines carry its length, the road and the
// layout, never its characters.
//
// Threads: Send and Outcome on the main thread (Send reads the X layout);
// StopAll and Shutdown on any thread but the worker; the pure helpers
// anywhere.

#include "MoMsg.h"
#include "MocUtilsOs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class MocTextPaste {
public:
    enum class Road { Device, Host };

    // Longest text typed: the rest is cut (the cut may split a character).
    static constexpr size_t kMaxTextBytes = 1000;
    // Longest TextBatch body, and the most keys one report holds.
    static constexpr int kMaxChunkBytes = 100;
    static constexpr int kMaxKeysPerReport = 6;
    // Longest pause after a chunk or report the worker accepts, ms.
    static constexpr int kMaxDelayMs = 1000;

    // The road by layout and "hidCapture.textPasteMode": mode 0 types on the
    // device for English (US) only, mode 1 also when no layout was detected,
    // mode 2 always; other modes log "Unknown text paste mode: %d" and act
    // as mode 0.
    static Road ChooseRoad(MocUtils::Os::KeyboardLayout layout, int32_t mode);
    // Bytes per TextBatch chunk for a speed setting: 1..100 (0 and below
    // count as 1, above 100 as 100).
    static int ChunkBytes(int32_t speedPct);
    // Keys per report for a speed setting (clamped as for ChunkBytes):
    // speed x 6 / 100 when that product is at least 100, else 1.
    static int MaxKeysPerReport(int32_t speedPct);
    // The pause setting clamped to 0..kMaxDelayMs.
    static int DelayMs(int32_t delayMs);
    // Host-road line ends: every CR LF, lone LF and lone CR becomes one CR
    // (the Enter key); the text ends at its first NUL.
    static std::string ConvertLineEnds(std::string_view text);

    // The host road's report packing, one report at a time. The text is the
    // line-end-converted copy. Translation is MocHidKeyMap's (the per-layout
    // table first, then the host keymap), unless a translator is given.
    class HostTyping {
    public:
        // Same roles as MocHidKeyMap::GetUtf8HidUsageId/GetAsciiHidUsageId
        // together: consumes one character (at least one byte) and says
        // whether it has a key.
        using Translator = std::function<bool(const char*& cursor, size_t& remaining, uint8_t& usage,
                                              uint8_t& modifiers)>;

        HostTyping(std::string text, MocUtils::Os::KeyboardLayout layout, Translator translator = {});
        // The cursor points into the object's own copy of the text.
        HostTyping(const HostTyping&) = delete;
        HostTyping& operator=(const HostTyping&) = delete;

        enum class Step {
            Flush, // send `report` with its release, then pause
            Last,  // the end of the text: send `report` with its release, no pause
            Done,  // nothing more
        };
        // The next report. maxKeys (1..6) is read on every call.
        Step Next(int maxKeys, MoMsg::Body::Keyboard& report);
        // Characters that had no key on the host and were left out.
        size_t Skipped() const { return mSkipped; }

    private:
        bool TakeCharacter();

        std::string mText;
        MocUtils::Os::KeyboardLayout mLayout;
        Translator mTranslate;
        const char* mCursor;
        size_t mRemaining;
        MoMsg::Body::Keyboard mReport{};
        int mCount = 0; // keys in mReport
        // The character translated but not yet placed in the report.
        bool mPending = false;
        uint8_t mPendingUsage = 0;
        uint8_t mPendingModifiers = 0;
        uint8_t mPendingFollow = 0; // the byte after it in the text (0 at the end)
        // Of the character placed last: its modifiers and the byte after it.
        uint8_t mLastModifiers = 0;
        uint8_t mLastFollow = 0;
        size_t mSkipped = 0;
        bool mDone = false;
    };

    // What became of one paste.
    struct Outcome {
        bool known = false;    // an id Send returned (the newest 64 are kept)
        bool finished = false; // typed to its end, or stopped
        bool stopped = false;  // ended early: disconnect, exit, no Lumo
        Road road = Road::Device;
        size_t bytes = 0;   // bytes of the text that were to be typed (after the cut)
        bool cut = false;   // the text was longer than kMaxTextBytes
        size_t skipped = 0; // host road: characters without a key
    };

    // Cuts the text, chooses the road by the current layout and mode and
    // queues the paste. Returns its id (0: an empty text, nothing queued).
    static uint64_t Send(const std::string& text, bool appendEnter);
    // Queues a paste on the given road (Send after its choice; tests).
    static uint64_t Queue(const std::string& text, bool appendEnter, Road road, MocUtils::Os::KeyboardLayout layout);
    static Outcome GetOutcome(uint64_t id);
    // The id of the newest paste queued (0 before the first).
    static uint64_t LastId();
    // Stops the running paste (its keys are released) and drops the waiting
    // ones; returns once the worker has let go of the link. Disconnect.
    static void StopAll();
    // StopAll, then ends and joins the worker. At exit, before the link
    // shuts down; a later Send starts a new worker.
    static void Shutdown();
};
