#pragma once
// The camera seam under the video capture: lists the capture nodes of the
// system and streams frames from one of them, through V4L2 (real devices) or
// through the simulated Lumo's camera socket when a device root is set
// (deviceroot/MolDeviceRoot.h). Both are listed the same way: the entries of
// <root>/sys/class/video4linux, their "name" (the card name the kernel
// reports), and the node <root>/dev/video<N>.
//
// Frames are pulled without blocking. A pulled frame (MolVideoFrame) points
// into the back end's buffer and stays valid until Release(), the next
// Acquire() or Close(). A camera whose device went away is "gone": no frame
// will ever arrive again, and the owner closes it.
//
// Threads: one MolCameraI is used by one thread at a time (the owner holds
// its own lock); the static functions may run on any thread.

#include "video/MolVideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MolCameraFormat {
    uint32_t pixelFormat = 0; // SDL_PIXELFORMAT_*
    int width = 0;
    int height = 0;
    int fpsNum = 0; // frame rate as a fraction: fpsNum / fpsDen frames per second
    int fpsDen = 1;
};

struct MolCameraNode {
    std::string node; // /dev/video<N> (under the device root)
    std::string name; // the card name, e.g. "Lumo (1A2B3C4D19)"
};

struct MolCameraListing {
    std::vector<MolCameraNode> nodes; // capture nodes whose names were wanted, by node number
    std::vector<std::string> seen;    // the names of every video node listed
    bool permissionDenied = false;    // a wanted node could not be opened for lack of permission
};

struct MolCameraError {
    std::string text; // names the operation, the node and the system's error text
    int code = 0;     // errno of the failing call (EACCES for permissions)
};

class MolCameraI {
public:
    enum class Pull { Frame, NoFrame, Gone };

    virtual ~MolCameraI() = default;
    // Opens node and starts streaming in the wanted format (pixelFormat an
    // SDL YUV format, size, fpsNum/fpsDen); got receives what the device chose.
    virtual bool Open(const std::string& node, const MolCameraFormat& want, MolCameraFormat& got,
                      MolCameraError& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // At most one frame, never waiting. Gone: the device is lost.
    virtual Pull Acquire(MolVideoFrame& frame) = 0;
    // Gives the buffer of the last acquired frame back to the device.
    virtual void Release() = 0;
    // True once the device is known to be lost (hang-up, ENODEV).
    virtual bool IsGone() = 0;
    // The format in use (the last one negotiated); zero when closed.
    virtual MolCameraFormat GetFormat() const = 0;
};

namespace MolCamera {

// The capture nodes under the device root whose card names wanted() accepts
// (only those are opened to check that they capture video).
MolCameraListing List(const std::function<bool(const std::string& name)>& wanted);
// A V4L2 camera, or the simulated camera's client when a device root is set.
std::unique_ptr<MolCameraI> Create();
// Restarts the camera layer after devices were lost or changed. V4L2 keeps
// no process-wide state, so there is nothing to restart; kept as the one
// place a back end with such state would do it. False with a reason on failure.
bool ResetSubsystem(std::string& error);

} // namespace MolCamera
