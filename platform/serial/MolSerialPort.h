#pragma once
// Our serial port layer on termios: exactly what the link port needs.
//
// open() opens the node (close-on-exec, non-blocking), takes an exclusive
// non-blocking flock and only then applies the stored configuration (raw,
// baud rate, data bits, parity, stop bits, flow control), so a second opener
// of a busy port fails before it can touch the first one's settings.
//
// Reading: connectReadEvent starts a read thread that polls the descriptor
// and calls onReadEvent(portName, bytesAvailable) as soon as one byte is
// buffered. The listener reads with readData. The thread ends on
// disconnectReadEvent, on close, and by itself on hang-up (device gone), so
// it never spins on a dead descriptor. Stopping waits for a running callback,
// except when it is called from inside that callback.
//
// Threads: open/close/connect/disconnect may come from any thread and are
// serialised; readData and writeData may run concurrently with each other,
// and a writer waiting for room (a device that stopped draining) never holds
// a lock that isOpen, readData or the getters need.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

class MolSerialReadListenerI {
public:
    virtual ~MolSerialReadListenerI() = default;
    // Runs on the port's read thread; readBufferLength bytes can be read now.
    virtual void onReadEvent(const char* portName, unsigned int readBufferLength) = 0;
};

class MolSerialPort {
public:
    enum Parity { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };
    enum DataBits { DataBits5 = 5, DataBits6 = 6, DataBits7 = 7, DataBits8 = 8 };
    enum StopBits { StopOne = 1, StopTwo = 2 };
    enum FlowControl { FlowNone = 0, FlowHardware = 1 };
    // Which step of open() failed; see getLastErrorCode for the errno.
    enum ErrorKind { NoError = 0, OpenError, LockError, ConfigureError, NotOpenError };

    MolSerialPort();
    ~MolSerialPort();
    MolSerialPort(const MolSerialPort&) = delete;
    MolSerialPort& operator=(const MolSerialPort&) = delete;

    void init(const std::string& portName, int baudRate, Parity parity, DataBits dataBits, StopBits stopBits,
              FlowControl flowControl, unsigned int readBufferSize);
    // Kept for the interface; the read thread always notifies at once.
    void setReadIntervalTimeout(unsigned int ms);
    void setMinByteReadNotify(unsigned int bytes);
    void setPortName(const std::string& portName);
    std::string getPortName() const;
    void setBaudRate(int baudRate);

    bool open();
    bool isOpen() const;
    void close();

    std::string getLastErrorMsg() const;
    ErrorKind getLastErrorKind() const;
    int getLastErrorCode() const; // errno of the last failure, 0 if none

    // With false, the next open clears HUPCL so that closing leaves DTR and
    // RTS as they are (a probe of someone else's board must not reset it);
    // with true (the default) it sets HUPCL. The port never drives DTR or
    // RTS itself either way.
    void setHangUpOnClose(bool hangUp);

    int GetNativeHandle() const; // -1 when closed
    bool setFlowControl(FlowControl flowControl);

    // Starts (or restarts) the read thread for an open port.
    bool connectReadEvent(MolSerialReadListenerI* listener);
    void disconnectReadEvent();
    // True once the read thread has seen the device hang up.
    bool isHungUp() const { return mHungUp.load(); }

    // Bytes read (0 when none are available) or -errno.
    int readData(void* buffer, int length);
    // Bytes written (0 when the port accepted nothing within 100 ms) or -errno.
    // Concurrent writers are served one after the other.
    int writeData(const void* buffer, int length);

    // Maps a numeric rate to a termios speed; false for rates termios lacks.
    static bool BaudToSpeed(int baudRate, unsigned int& speed);

    static constexpr int kWriteWaitMs = 100;
    static constexpr int kWriteSliceMs = 10;

private:
    bool ConfigureLocked();
    int FdForIo() const;
    void SetError(ErrorKind kind, int code, const std::string& text);
    void StopReaderLocked(std::unique_lock<std::mutex>& lock);
    void JoinRetired();
    void ReadThreadProc(int fd, int wakeFd, std::string name, MolSerialReadListenerI* listener);

    mutable std::mutex mMutex; // fd, configuration, errors; never held while waiting
    // Shared by readData/writeData while they use the descriptor, exclusive
    // while close() closes it: the descriptor never changes under a reader
    // or writer, which work without mMutex.
    std::shared_mutex mIoMutex;
    std::mutex mWriteMutex;             // one writer at a time
    std::atomic<bool> mClosing{false};  // cuts a writer's wait for room short
    std::recursive_mutex mControlMutex; // open/close/connect/disconnect from other threads
    std::string mPortName;
    int mBaudRate = 2000000;
    Parity mParity = ParityNone;
    DataBits mDataBits = DataBits8;
    StopBits mStopBits = StopOne;
    FlowControl mFlowControl = FlowNone;
    bool mHangUpOnClose = true;
    int mFd = -1;
    ErrorKind mLastErrorKind = NoError;
    int mLastErrorCode = 0;
    std::string mLastErrorMsg;

    std::thread mReader;
    int mWakeFd = -1;
    std::atomic<std::thread::id> mReaderId{};
    std::atomic<bool> mHungUp{false};
    // A reader stopped from inside its own callback cannot join itself; it is
    // kept here and joined by the next stop, start or the destructor.
    std::thread mRetiredReader;
    int mRetiredWakeFd = -1;
};
