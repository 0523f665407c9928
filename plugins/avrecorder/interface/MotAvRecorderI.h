#pragma once
// The recorder plug-in's interface, shared by the program and libmotavrecdr.
// The layout is the contract across the library boundary: virtual slots and
// record fields in this order, nothing added in the middle.
//
// Objects crossing the boundary are reference counted with plain (not
// atomic) counts: each object is used by one thread at a time.

#include <cstdint>

class MotRefObject {
public:
    virtual void AddRef() { ++refCount; }
    // Destroys the object when the count was 1.
    virtual void Release()
    {
        if (refCount-- <= 1)
            delete this;
    }
    virtual ~MotRefObject() = default;

    uint32_t refCount = 1;
};

// Sound handed to the recorder; samples interleaved.
struct MotAudioSpec {
    enum Format : int32_t { None = 0, F32LE = 1, S16LE = 2 };
    int32_t format = None;
    uint32_t channels = 0;
    int32_t frequency = 0; // samples per second
};

// Pictures handed to the recorder.
struct MotVideoSpec {
    enum Format : int32_t { None = 0, YUY2 = 1, NV12 = 2 };
    int32_t format = None;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0; // whole frames per second, at least 1
};

class MotResponse : public MotRefObject {
public:
    enum Kind : int32_t { NoText = 0, Text = 1 };
    ~MotResponse() override { delete[] text; }

    bool HasText() const { return kind == Text && length > 0 && text != nullptr; }

    bool success = false;
    int32_t code = 0;
    int32_t kind = NoText;
    uint32_t length = 0;   // bytes of text without the terminator
    char* text = nullptr; // owned, zero-terminated; null when there is none
};

class MotAvRecorderI : public MotRefObject {
public:
    // path without extension; the recorder appends ".mp4". Never returns
    // null; the caller releases the response. Main thread.
    virtual MotResponse* Start(const char* path, const MotAudioSpec& audio, const MotVideoSpec& video) = 0;
    // Finishes and closes the file (a no-op without one). The client's
    // stopping worker (it may take seconds); never while Start runs.
    virtual void Stop() = 0;
    // Copies the bytes before returning. The capture thread.
    virtual void OnAudioData(void* data, unsigned int length, unsigned long ptsNs, unsigned long durationNs) = 0;
    // Copies one frame of the started size before returning. The sender thread.
    virtual void OnVideoFrame(void* data, unsigned long ptsNs, unsigned long durationNs) = 0;
};

// The one export: a new recorder with a reference count of 1.
extern "C" MotAvRecorderI* CreateInstance();
using MotCreateInstanceFn = MotAvRecorderI* (*)();
