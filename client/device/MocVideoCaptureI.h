#pragma once
// The Lumo's camera as the connection sees it. MocVideoCapture opens the
// camera whose card name contains the device identifier, pulls frames when
// asked (DoCapture, the connection's capture thread) and hands each frame to
// the registered consumers in ascending id order: the video panel, a pending
// screenshot, the recorder. Frames arrive as MolVideoFrame records in the
// camera's own format (YUY2 from a Lumo), valid only during the callback.
//
// Threads: every operation may be called from any thread; one mutex per
// instance guards the camera, the name, the format and the consumers, and
// DoCapture holds it while the consumers run. A consumer must not call back
// into the same capture object.

#include "MocCaptureResponse.h"
#include "video/MolVideoFrame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MocVideoCaptureI {
public:
    // DoCapture results.
    enum CaptureResult : int {
        NoFrame = 0,    // nothing ready yet
        NotOpened = 1,  // no camera open
        DeviceGone = 2, // the camera's device was lost ("zombie")
        Delivered = 3,  // one frame went to the consumers
    };

    virtual ~MocVideoCaptureI() = default;
    // Opens the Lumo camera whose name contains name (the device identifier).
    virtual MocCaptureResponse Open(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual bool IsOpened() = 0;
    // Width, height and frames per second in use; returns the pixel format
    // (an SDL_PIXELFORMAT_* value).
    virtual uint32_t GetSpec(int& width, int& height, int& fps) = 0;
    // Returns the consumer id (the first is 1; ids are never reused).
    virtual int RegisterConsumer(MolVideoFrameCallback callback, void* user) = 0;
    virtual void UnRegisterConsumer(int id) = 0;
    // Pulls at most one frame and delivers it; a CaptureResult.
    virtual int DoCapture() = 0;

    // A new MocVideoCapture, owned by the caller.
    static std::unique_ptr<MocVideoCaptureI> CreateInstance();
    // The names of the cameras whose names contain "Lumo (", in node order.
    // permissionDenied (optional) tells whether such a camera could not be
    // opened to check it for lack of permission.
    static std::vector<std::string> GetLumoDevices(bool* permissionDenied = nullptr);
};
