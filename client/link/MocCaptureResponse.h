#pragma once
// Result of opening the serial port, the camera or the audio device: a title
// and a message for a dialog, and the success flag. A success has empty texts.

#include <string>

struct MocCaptureResponse {
    std::string title;
    std::string message;
    bool success = false;

    MocCaptureResponse() = default;
    MocCaptureResponse(bool success_, std::string title_, std::string message_)
        : title(std::move(title_)), message(std::move(message_)), success(success_)
    {}
    static MocCaptureResponse Success() { return MocCaptureResponse(true, "", ""); }
};
