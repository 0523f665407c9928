/*
 * Types text on the target from one worker thread, which is started on the first Queue and takes
 * jobs one at a time in queue order. A job goes one of two roads. On the device road, raw bytes
 * are pushed to the device in TextBatch chunks. On the host road, each character is translated
 * into key usages and HostTyping packs them into keyboard reports, each sent with its release.
 * Every job gets an increasing id, and its outcome is kept in a map of the newest kOutcomesKept
 * ids. StopAll raises a generation counter that the typing checks between reports, and Shutdown
 * joins the worker.
 */
#include "MocTextPaste.h"

#include "MocClock.h"
#include "MocGlobals.h"
#include "MocHidCapture.h"
#include "MocHidKeyMap.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocSettings.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using MocUtils::Os::KeyboardLayout;

namespace {

constexpr uint8_t kEnterUsage = 0x28;
// GetOutcome of an id older than the newest 64 returns a default Outcome.
constexpr size_t kOutcomesKept = 64;

const char* RoadName(MocTextPaste::Road road)
{
    return road == MocTextPaste::Road::Device ? "device" : "host";
}

// One queued paste. The text is already cut to kMaxTextBytes by Queue.
struct Job {
    uint64_t id = 0;
    uint64_t generation = 0; // StopAll's count when queued
    std::shared_ptr<const std::string> text;
    bool appendEnter = false;
    MocTextPaste::Road road = MocTextPaste::Road::Device;
    KeyboardLayout layout = KeyboardLayout::Unsupported;
};

// The one typing worker and its queue. The mutex guards everything but the
// two atomics, which the worker reads between reports without it.
struct Typist {
    std::mutex mutex;
    std::condition_variable wake; // a job arrived, a stop, the exit
    std::condition_variable idle; // the running job ended
    std::deque<Job> queue;
    // Ordered by id, so begin() is always the oldest outcome still kept.
    std::map<uint64_t, MocTextPaste::Outcome> outcomes;
    std::thread thread;
    // Lets StopAll and Shutdown tell when they are running on the worker itself, so they don't
    // wait for or join their own thread.
    std::thread::id threadId;
    // True while a job is typing with the mutex released. StopAll waits on idle until it falls.
    bool running = false;
    uint64_t lastId = 0;
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> exit{false};

    // The worker must never outlive the statics it uses: Shutdown joins it
    // at exit; this is the last resort when a program ends without it.
    ~Typist()
    {
        {
            std::lock_guard lock(mutex);
            exit = true;
            // Raising the generation makes a job that is still typing fail Wanted at its next
            // check, so the join below can finish.
            ++generation;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

Typist& State()
{
    static Typist typist;
    return typist;
}

// Keeps the outcome of `id`; the oldest ones go beyond kOutcomesKept. Lock held.
void Record(Typist& t, uint64_t id, const MocTextPaste::Outcome& outcome)
{
    // The map is ordered by id, so erasing begin() drops the smallest id. Recording id 65 drops id
    // 1.
    t.outcomes[id] = outcome;
    while (t.outcomes.size() > kOutcomesKept)
        t.outcomes.erase(t.outcomes.begin());
}

// True while the job may go on typing.
bool Wanted(const Job& job)
{
    Typist& t = State();
    // Reads only the atomics, so it works inside Pause's wait (mutex held) and on the worker
    // between reports (mutex not held).
    return !t.exit.load() && t.generation.load() == job.generation;
}

// The pause after a chunk or report; false when the job was stopped meanwhile.
bool Pause(const Job& job, int ms)
{
    Typist& t = State();
    std::unique_lock lock(t.mutex);
    // The predicate keeps the pause going through the wake notify that a new Queue sends. Only a
    // stop or exit ends it early.
    t.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !Wanted(job); });
    return Wanted(job);
}

// Whether typing may go on: not stopped, and a Lumo is there to take it.
bool MayType(const Job& job)
{
    if (!Wanted(job))
        return false;
    // Checked before every chunk or report, so a disconnect in the middle of a paste ends it at
    // the next step.
    if (!g_globals.connected.load()) {
        MocLog::mKeyboardLog->Info("Typing stopped: no Lumo connected");
        return false;
    }
    return true;
}

struct Pacing {
    int speedPct;
    int delayMs;
};

// The two settings as they are now, clamped; a value out of range is
// reported once per paste.
Pacing ReadPacing(bool& warned)
{
    const auto& hid = MocSettings::Get().hidCapture;
    const int32_t speed = hid.pastingBatchSpeedPct;
    const int32_t delay = hid.pastingBatchDelayMs;
    // Read again for every chunk, so a changed setting takes effect during a paste. Speed 0
    // silently becomes 1, while a delay of -5 becomes 0 and logs the warning.
    const Pacing pacing{std::clamp<int32_t>(speed, 1, MocTextPaste::kMaxChunkBytes), MocTextPaste::DelayMs(delay)};
    if (!warned && ((speed != pacing.speedPct && speed != 0) || delay != pacing.delayMs)) {
        warned = true;
        MocLog::mKeyboardLog->Warn("Pasting speed %d / delay %d ms out of range; using %d / %d ms", speed, delay,
                                   pacing.speedPct, pacing.delayMs);
    }
    return pacing;
}

void SendEnter()
{
    MoMsg::Body::Keyboard enter;
    enter.keys[0] = kEnterUsage;
    // sendRelease makes AlwaysSendEvent follow the Enter press with an all-zero report.
    MocHidCapture::Keyboard::AlwaysSendEvent('H', enter, true);
}

MocTextPaste::Outcome TypeOnDevice(const Job& job)
{
    MocTextPaste::Outcome outcome;
    const std::string& text = *job.text;
    size_t sent = 0;
    size_t refused = 0;
    bool warned = false;
    bool stopped = false;
    // The speed setting is used directly as the chunk size in bytes. For example, 120 bytes with a
    // speed of 50 (inside the limit) go out as 50, 50 and 20.
    while (sent < text.size()) {
        if (!MayType(job)) {
            stopped = true;
            break;
        }
        const Pacing pacing = ReadPacing(warned);
        const size_t size = std::min<size_t>(static_cast<size_t>(MocTextPaste::ChunkBytes(pacing.speedPct)),
                                             text.size() - sent);
        // A chunk the output refuses is lost; the typing goes on.
        if (!MocLumoMsg::GetOutput().PushPacketWithBuffer(MoMsg::Type::TextBatch, nullptr, size, text.data() + sent))
            ++refused;
        // A refused chunk still counts as sent: it is lost and not retried.
        sent += size;
        // The pause follows every chunk, the last one included, and a stop during it ends the job.
        if (!Pause(job, pacing.delayMs)) {
            stopped = true;
            break;
        }
    }
    // Enter is added only when the whole text went out and typing is still wanted.
    if (!stopped && job.appendEnter && MayType(job))
        SendEnter();
    // Set whether the job finished or was stopped.
    g_globals.lastInputTicks = MocClock::Now();
    if (refused != 0)
        MocLog::mKeyboardLog->Warn("Paste: %zu of its chunks were refused by the link", refused);
    outcome.stopped = stopped;
    return outcome;
}

MocTextPaste::Outcome TypeOnHost(const Job& job)
{
    MocTextPaste::Outcome outcome;
    // The host layout may have changed since the last paste.
    MocHidKeyMap::RefreshHostKeymap();
    // HostTyping keeps its own converted copy; job.text is left unchanged.
    MocTextPaste::HostTyping typing(MocTextPaste::ConvertLineEnds(*job.text), job.layout);
    bool warned = false;
    bool stopped = false;
    // Reused for every report; AlwaysSendEvent with sendRelease leaves it zeroed.
    MoMsg::Body::Keyboard report{};
    // Clears whatever the target still holds before the first key.
    MocHidCapture::Keyboard::AlwaysSendEvent('T', report, false);
    // The delay also separates this clearing report from the first key.
    if (!Pause(job, ReadPacing(warned).delayMs))
        stopped = true;
    while (!stopped) {
        if (!MayType(job)) {
            stopped = true;
            break;
        }
        const Pacing pacing = ReadPacing(warned);
        const auto step = typing.Next(MocTextPaste::MaxKeysPerReport(pacing.speedPct), report);
        if (step == MocTextPaste::HostTyping::Step::Done)
            break;
        MocHidCapture::Keyboard::AlwaysSendEvent('T', report, true);
        // The last report has already been sent with its release; no pause follows it.
        if (step == MocTextPaste::HostTyping::Step::Last)
            break;
        if (!Pause(job, pacing.delayMs))
            stopped = true;
    }
    if (!stopped && job.appendEnter && MayType(job))
        SendEnter();
    if (stopped) {
        // Every report went out with its release; this one also covers a
        // release the full output may have refused.
        MoMsg::Body::Keyboard allUp{};
        MocHidCapture::Keyboard::AlwaysSendEvent('R', allUp, false);
    }
    outcome.stopped = stopped;
    outcome.skipped = typing.Skipped();
    if (outcome.skipped != 0)
        MocLog::mKeyboardLog->Warn("Paste: %zu characters have no key on the host keyboard and were skipped",
                                   outcome.skipped);
    return outcome;
}

void WorkerMain()
{
    Typist& t = State();
    std::unique_lock lock(t.mutex);
    while (true) {
        // The mutex is held everywhere in this loop except while a job types.
        t.wake.wait(lock, [&] { return t.exit.load() || !t.queue.empty(); });
        if (t.exit.load())
            break;
        Job job = std::move(t.queue.front());
        t.queue.pop_front();
        // Starts from the record Queue made (road, bytes, cut). If that record was already
        // evicted, operator[] creates a blank one.
        MocTextPaste::Outcome outcome = t.outcomes[job.id];
        // A job queued before the latest stop is recorded as finished and stopped without typing
        // anything.
        if (job.generation != t.generation.load()) {
            outcome.finished = outcome.stopped = true;
            Record(t, job.id, outcome);
            continue;
        }
        t.running = true;
        // Released while typing, so Queue, GetOutcome and StopAll don't block for the length of a
        // paste.
        lock.unlock();
        MocLog::mKeyboardLog->Debug("Typing paste %llu: %zu bytes on the %s road",
                                    static_cast<unsigned long long>(job.id), job.text->size(), RoadName(job.road));
        const MocTextPaste::Outcome typed =
            job.road == MocTextPaste::Road::Device ? TypeOnDevice(job) : TypeOnHost(job);
        MocLog::mKeyboardLog->Debug("Paste %llu %s", static_cast<unsigned long long>(job.id),
                                    typed.stopped ? "stopped" : "typed");
        lock.lock();
        t.running = false;
        outcome.finished = true;
        outcome.stopped = typed.stopped;
        outcome.skipped = typed.skipped;
        Record(t, job.id, outcome);
        // Wakes a StopAll that is waiting for running to fall.
        t.idle.notify_all();
    }
    // Left in the queue at exit: never typed.
    for (const Job& job : t.queue) {
        MocTextPaste::Outcome outcome = t.outcomes[job.id];
        outcome.finished = outcome.stopped = true;
        Record(t, job.id, outcome);
    }
    t.queue.clear();
    t.running = false;
    t.idle.notify_all();
}

} // namespace

// For example, German under DeviceForEnglishUs goes to Host. Unsupported goes to Host under
// DeviceForEnglishUs but to Device under DeviceUnlessKnownLayout.
MocTextPaste::Road MocTextPaste::ChooseRoad(KeyboardLayout layout, int32_t mode)
{
    using Mode = MocSettings::HidCapture::TextPasteMode;
    switch (mode) {
    case Mode::DeviceForEnglishUs: break;
    case Mode::DeviceUnlessKnownLayout:
        return layout == KeyboardLayout::Unsupported || layout == KeyboardLayout::EnglishUs ? Road::Device
                                                                                             : Road::Host;
    case Mode::DeviceAlways: return Road::Device;
    // An unknown mode is logged and then falls through to the DeviceForEnglishUs rule below.
    default: MocLog::mKeyboardLog->Warn("Unknown text paste mode: %d", static_cast<int>(mode)); break;
    }
    return layout == KeyboardLayout::EnglishUs ? Road::Device : Road::Host;
}

int MocTextPaste::ChunkBytes(int32_t speedPct)
{
    return std::clamp<int32_t>(speedPct, 1, kMaxChunkBytes);
}

int MocTextPaste::MaxKeysPerReport(int32_t speedPct)
{
    const int product = ChunkBytes(speedPct) * kMaxKeysPerReport;
    // Scales kMaxKeysPerReport by speed / 100 and rounds down, but never below 1. A speed of 100
    // (if within kMaxChunkBytes) gives kMaxKeysPerReport; any speed whose product stays below 100
    // gives 1.
    return product >= 100 ? product / 100 : 1;
}

int MocTextPaste::DelayMs(int32_t delayMs)
{
    return std::clamp<int32_t>(delayMs, 0, kMaxDelayMs);
}

std::string MocTextPaste::ConvertLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Stops at the first NUL. Both LF and CR LF become a single CR, and a lone CR is kept:
    // "a\r\nb\nc" gives "a\rb\rc".
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == '\n') {
            // The line feed of a CR LF pair: its CR already typed the Enter.
            if (i > 0 && text[i - 1] == '\r')
                continue;
            out.push_back('\r');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

MocTextPaste::HostTyping::HostTyping(std::string text, KeyboardLayout layout, Translator translator)
    : mText(std::move(text)), mLayout(layout), mTranslate(std::move(translator)), mCursor(mText.c_str()),
      mRemaining(mText.size())
{
    // The default translator tries the layout's two-byte table first and falls back to the
    // one-byte keymap look-up. It reaches mLayout through this object.
    if (!mTranslate) {
        mTranslate = [this](const char*& cursor, size_t& remaining, uint8_t& usage, uint8_t& modifiers) {
            if (MocHidKeyMap::GetUtf8HidUsageId(mLayout, cursor, remaining, usage, modifiers))
                return true;
            return MocHidKeyMap::GetAsciiHidUsageId(cursor, remaining, usage, modifiers);
        };
    }
}

bool MocTextPaste::HostTyping::TakeCharacter()
{
    // Skips characters that have no key until it finds one that does, and leaves it pending. It
    // returns false at the end of the text or at a NUL.
    while (mRemaining > 0 && *mCursor != '\0') {
        uint8_t usage = 0;
        uint8_t modifiers = 0;
        const size_t before = mRemaining;
        const bool translated = mTranslate(mCursor, mRemaining, usage, modifiers);
        if (mRemaining == before) {
            // A translator that takes nothing would never end: skip a byte.
            ++mCursor;
            --mRemaining;
        }
        if (!translated || usage == 0) {
            // No key types it here (a key code without a key would fill a
            // slot and press nothing): it is left out, never sent as usage 0.
            if (translated)
                MocLog::mKeyboardLog->Warn("Character without a key on the host keyboard skipped");
            ++mSkipped;
            continue;
        }
        mPending = true;
        mPendingUsage = usage;
        mPendingModifiers = modifiers;
        // The raw byte after the character, or 0 at the end of the text. Next compares these
        // values between characters.
        mPendingFollow = mRemaining > 0 ? static_cast<uint8_t>(*mCursor) : 0;
        return true;
    }
    return false;
}

MocTextPaste::HostTyping::Step MocTextPaste::HostTyping::Next(int maxKeys, MoMsg::Body::Keyboard& report)
{
    if (mDone)
        return Step::Done;
    // Whatever the caller asks, a report holds between 1 and kMaxKeysPerReport keys.
    maxKeys = std::clamp(maxKeys, 1, kMaxKeysPerReport);
    while (true) {
        // At the end, the report built so far goes out as Last, even when it is empty. After that,
        // every call returns Done.
        if (!mPending && !TakeCharacter()) {
            report = mReport;
            mReport = MoMsg::Body::Keyboard{};
            mCount = 0;
            mDone = true;
            return Step::Last;
        }
        if (mCount > 0) {
            const bool inReport =
                std::find(std::begin(mReport.keys), std::begin(mReport.keys) + mCount, mPendingUsage) !=
                std::begin(mReport.keys) + mCount;
            // Starts a new report, keeping the pending character for the next call, when the
            // report is full, the modifiers differ (they cover the whole report), the key is
            // already in the report, or the follow bytes match. For example, "abc" with maxKeys 2
            // gives Flush [a,b], then Last [c], then Done.
            if (mPendingFollow == mLastFollow || mCount >= maxKeys || mPendingModifiers != mLastModifiers ||
                inReport) {
                report = mReport;
                mReport = MoMsg::Body::Keyboard{};
                mCount = 0;
                return Step::Flush;
            }
        }
        mReport.keys[mCount++] = mPendingUsage;
        mReport.modifiers = mPendingModifiers;
        mLastModifiers = mPendingModifiers;
        mLastFollow = mPendingFollow;
        mPending = false;
    }
}

uint64_t MocTextPaste::Send(const std::string& text, bool appendEnter)
{
    if (text.empty())
        return 0;
    // The length is logged as cut to kMaxTextBytes; the cut itself happens in Queue. Empty text
    // queues nothing and returns 0.
    const KeyboardLayout layout = MocUtils::Os::GetKeyboardLayout();
    const int32_t mode = MocSettings::Get().hidCapture.textPasteMode;
    const size_t length = std::min(text.size(), kMaxTextBytes);
    // The text is a secret: its length only.
    MocLog::mKeyboardLog->Debug("Send text with layout %d, mode %d: %zu bytes%s", static_cast<int>(layout),
                                static_cast<int>(mode), length, text.size() > length ? " (cut)" : "");
    const Road road = ChooseRoad(layout, mode);
    return Queue(text, appendEnter, road, layout);
}

uint64_t MocTextPaste::Queue(const std::string& text, bool appendEnter, Road road, KeyboardLayout layout)
{
    if (text.empty())
        return 0;
    Typist& t = State();
    Job job;
    // Only the first kMaxTextBytes bytes are copied; outcome.cut records that the rest was
    // dropped.
    job.text = std::make_shared<const std::string>(text, 0, std::min(text.size(), kMaxTextBytes));
    job.appendEnter = appendEnter;
    job.road = road;
    job.layout = layout;
    Outcome outcome;
    outcome.known = true;
    outcome.road = road;
    outcome.bytes = job.text->size();
    outcome.cut = text.size() > kMaxTextBytes;
    {
        std::lock_guard lock(t.mutex);
        job.id = ++t.lastId;
        job.generation = t.generation.load();
        // Starts the worker on first use, and again after Shutdown has reset the thread.
        if (!t.thread.joinable()) {
            t.exit = false;
            t.thread = std::thread(WorkerMain);
            t.threadId = t.thread.get_id();
        }
        if (!t.queue.empty() || t.running)
            MocLog::mKeyboardLog->Info("Paste %llu waits for the one typing now",
                                       static_cast<unsigned long long>(job.id));
        // Recorded before the push, so GetOutcome knows the job as soon as its id exists.
        Record(t, job.id, outcome);
        t.queue.push_back(std::move(job));
    }
    t.wake.notify_all();
    return t.lastId;
}

MocTextPaste::Outcome MocTextPaste::GetOutcome(uint64_t id)
{
    Typist& t = State();
    std::lock_guard lock(t.mutex);
    const auto it = t.outcomes.find(id);
    // An id that was never given out, or one already evicted, returns a default Outcome without
    // the fields Queue sets.
    return it == t.outcomes.end() ? Outcome{} : it->second;
}

uint64_t MocTextPaste::LastId()
{
    Typist& t = State();
    std::lock_guard lock(t.mutex);
    return t.lastId;
}

void MocTextPaste::StopAll()
{
    Typist& t = State();
    std::unique_lock lock(t.mutex);
    // Nothing is queued or typing, so there is nothing to stop and no wait.
    if (t.queue.empty() && !t.running)
        return;
    MocLog::mKeyboardLog->Info("Stopping the typing: %zu waiting, %s running", t.queue.size(),
                               t.running ? "one" : "none");
    // The running job sees the new generation at its next check. A queued job that escaped the
    // clear would be marked stopped by WorkerMain.
    ++t.generation;
    for (const Job& job : t.queue) {
        Outcome& outcome = t.outcomes[job.id];
        outcome.finished = outcome.stopped = true;
    }
    t.queue.clear();
    // Ends any Pause early, so the running job notices the stop without waiting out its delay.
    t.wake.notify_all();
    // The worker itself never waits for its own end.
    if (std::this_thread::get_id() != t.threadId)
        t.idle.wait(lock, [&] { return !t.running; });
}

void MocTextPaste::Shutdown()
{
    StopAll();
    Typist& t = State();
    {
        std::lock_guard lock(t.mutex);
        // Does nothing when there is no worker, or when called on the worker itself, which cannot
        // join itself.
        if (!t.thread.joinable() || std::this_thread::get_id() == t.threadId)
            return;
        t.exit = true;
    }
    t.wake.notify_all();
    t.thread.join();
    std::lock_guard lock(t.mutex);
    // After this reset, a later Queue starts a new worker.
    t.thread = std::thread();
    t.threadId = std::thread::id();
    t.exit = false;
}

// The capture's entry points for the clipboard and the macros.

void MocHidCapture::OnClipboardPaste()
{
    if (!SDL_HasClipboardText())
        return;
    char* text = SDL_GetClipboardText();
    if (text == nullptr)
        return;
    // Copied before SDL_free releases SDL's buffer.
    const std::string copy(text);
    SDL_free(text);
    SendText(copy, false);
}

void MocHidCapture::SendText(const std::string& text, bool appendEnter)
{
    // The job id is not used here; pastes from the clipboard and macros are not followed up.
    MocTextPaste::Send(text, appendEnter);
}
