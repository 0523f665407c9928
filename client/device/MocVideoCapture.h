#pragma once
// MocVideoCaptureI over the camera seam (platform/v4l2/MolCamera.h): V4L2 for
// real devices, the simulated Lumo's camera with a device root.

#include "MocVideoCaptureI.h"
#include "v4l2/MolCamera.h"

#include <map>
#include <mutex>

class MocVideoCapture : public MocVideoCaptureI {
public:
    struct ConsumerInfo {
        MolVideoFrameCallback callback = nullptr;
        void* user = nullptr;
    };

    MocVideoCapture();
    ~MocVideoCapture() override;

    MocCaptureResponse Open(const std::string& name) override;
    void Close() override;
    bool IsOpened() override;
    uint32_t GetSpec(int& width, int& height, int& fps) override;
    int RegisterConsumer(MolVideoFrameCallback callback, void* user) override;
    void UnRegisterConsumer(int id) override;
    int DoCapture() override;

private:
    void CloseLocked(bool& zombie);

    std::mutex mMutex;
    std::string mName;                   // the name Open was given; empty when closed
    std::unique_ptr<MolCameraI> mCamera; // open exactly when IsOpened
    MolCameraFormat mSpec;               // requested, then negotiated
    std::map<int, ConsumerInfo> mConsumers;
};
