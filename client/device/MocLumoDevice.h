#pragma once
// The connection to one Lumo: the link port, the audio capture and the video
// capture of the device chosen by the last scan, opened and closed together.
//
// Connect (main thread): choose the device; set up its video input through
// the HID channel; open and lock the link port (its read thread feeds the
// link engine, TxFrameFactor goes out first); open audio (unless muted) and
// video; send LumoConfig and the cable option; start the capture turns.
// Disconnect (main thread): stop the capture turns, send Disconnect twice,
// take the virtual disk away, end input capture, close audio, video and -
// last - the port, reset the device records.
//
// Other threads never connect or disconnect themselves: Connect and
// Disconnect called elsewhere leave a request (two separate flags, each
// taken atomically) that the main loop serves with ServiceRequests, so a
// request can never turn into its opposite. A disconnect that starts on
// another thread (lost camera, failed port, the link engine) of a shared USB
// device arms the automatic reconnection of the scan.
//
// The capture thread runs from Initialize to Finalize: while connected it
// pulls audio then video about six times per frame period (captureState 1 -
// turns allowed, 2 - a turn running, 0 - idle), and asks for a disconnect
// when the camera is gone.
//
// Threads: Initialize, Finalize, ServiceRequests, ReconnectVideo and
// WaitForResourcesClosed on the main thread; everything else anywhere.
// GetConnectedLumo never waits for a connect or disconnect in progress.

#include "MocLumoDeviceInfo.h"

#include <functional>
#include <mutex>
#include <string>

class MocAudioCaptureI;
class MocVideoCaptureI;

class MocLumoDevice {
public:
    // What the layers above do at the connection's fixed points, installed
    // once at start-up (client/core wires them); a hook left empty does
    // nothing. All run on the thread of the Connect, Disconnect or
    // ReconnectVideo that calls them (the main thread).
    struct Hooks {
        // Connect, after LumoConfig: opens (true) or closes (false) the
        // virtual serial port, as the device's configuration asks.
        std::function<void(bool open)> virtualSerialPort;
        // ReconnectVideo, once the new video capture is in place: the video
        // panel takes it.
        std::function<void()> videoCaptureReplaced;
        // The end of Connect, and ReconnectVideo after videoCaptureReplaced:
        // the monitor information is refreshed for the (new) video size.
        std::function<void()> monitorChanged;
        // Disconnect, after the two Disconnect messages: eject the virtual
        // disk.
        std::function<void()> ejectVirtualDisk;
        // Disconnect: end keyboard and mouse capture (only while it is on).
        std::function<void()> stopInputCapture;
        // Disconnect, before the Disconnect messages: stop text typing so
        // that its last release goes out first. Main thread or the switch
        // worker; returns once the typing has let go of the link.
        std::function<void()> stopTyping;
        // Disconnect, once the device records are reset: ATX LEDs off.
        std::function<void()> deviceRecordsReset;
    };
    static void SetHooks(Hooks hooks);

    static void Initialize();
    // Disconnects properly when anything is open (the link engine must still
    // be running: Disconnect goes out, the disk is ejected), then stops the
    // capture thread and destroys the port and captures.
    static void Finalize();

    static bool Connect();
    static void Disconnect();
    // Main loop: runs the disconnect and the connect other threads asked for.
    static void ServiceRequests();
    static bool IsConnectRequested();
    static bool IsDisconnectRequested();

    // False while the capture thread is stopped, else whether the port is open.
    static bool IsConnected();
    // Whether the port, the audio capture or the video capture is open.
    static bool IsAnyConnected();
    // The device connected last (empty record when none).
    static MocLumoDeviceInfo::LumoInfo GetConnectedLumo();
    // The next disconnect connects again after 3000 ms.
    static void SetReconnect();
    // Replaces the video capture while the link stays open.
    static void ReconnectVideo();
    // Main thread: switches the connection to another device without
    // blocking the window. A worker thread runs, in this order, Disconnect,
    // WaitForResourcesClosed, select (which makes the target the selected
    // device), Connect and ReconnectVideo, standing in for the main thread;
    // hooks that touch the user interface are run by the main loop's next
    // ServiceRequests instead. Connect and disconnect requests made meanwhile
    // wait for the switch's end. False while a switch already runs.
    static bool StartSwitch(const std::string& idText, std::function<void()> select);
    // Whether a switch runs; the device it goes to. Any thread.
    static bool IsSwitching();
    static std::string SwitchTarget();
    // Waits until port, audio and video report closed (at most 500 ms each),
    // then 100 ms more.
    static void WaitForResourcesClosed();
    static void CreateThread();
    static void ShutdownThread();

    // The capture instances of the connection (frame and sample consumers
    // register here). Valid until ReconnectVideo or Finalize; null before
    // Initialize.
    static MocVideoCaptureI* GetVideoCapture();
    static MocAudioCaptureI* GetAudioCapture();
    // Runs use with the capture instance (null before Initialize, after
    // Finalize and while ReconnectVideo swaps the camera) under the lock that
    // guards its replacement, so the instance cannot be destroyed while use
    // registers or unregisters a consumer on it. Lock order: this lock, then
    // the capture's own. use must not wait for the capture thread, connect or
    // disconnect. Any thread except a capture consumer.
    static void WithVideoCapture(const std::function<void(MocVideoCaptureI*)>& use);
    static void WithAudioCapture(const std::function<void(MocAudioCaptureI*)>& use);

    // The camera's session: a number that changes whenever the video
    // capture is opened, closed or replaced (connect, disconnect, device
    // switch, ReconnectVideo), after the old camera has delivered its last
    // frame. A frame consumer tags what it keeps with the value read during
    // the frame callback and never shows a picture of another session. Any
    // thread.
    static uint64_t CaptureSession();

    // Held by connect and disconnect while they open or close the link; link
    // supervision try-locks it around a re-open and skips the tick when busy.
    static std::mutex& ConnectionMutex();
};
