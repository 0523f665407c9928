/*
 * Implements MolSerialPort on termios. open takes the node, an exclusive flock and only then the
 * stored settings. A read thread polls the descriptor together with an eventfd and calls the
 * listener whenever bytes are buffered. readData and writeData move bytes without blocking. Four
 * locks split the work: mControlMutex serialises open, close, connect and disconnect; mMutex
 * briefly guards the descriptor, settings and last error; mIoMutex is shared by I/O and exclusive
 * in close; mWriteMutex queues writers. A reader stopped from its own callback is parked and
 * joined later by JoinRetired.
 */
#include "serial/MolSerialPort.h"

#include "MotLogManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::shared_ptr<MotLogger> Log()
{
    // Looked up once; later calls return the same logger.
    static std::shared_ptr<MotLogger> logger = MotLogManager::Instance()->GetLogger("Serial", MotLogger::Level::Info);
    return logger;
}

// Per read-thread stop request: set by a stop from inside the callback, where
// the thread must not touch the (possibly closed) descriptor again.
struct ReaderStop {
    // Checked by the read loop each time a callback returns.
    std::atomic<bool> requested{false};
};
// Lets disconnectReadEvent, run inside a callback, reach the stop flag of the reader it runs on;
// null on every other thread.
thread_local ReaderStop* t_readerStop = nullptr;

} // namespace

MolSerialPort::MolSerialPort() = default;

MolSerialPort::~MolSerialPort()
{
    // close stops the reader and releases the descriptor; JoinRetired then joins a reader parked
    // by a stop from inside its callback.
    close();
    JoinRetired();
}

// Settings are only stored; ConfigureLocked reads them at the next open.
void MolSerialPort::init(const std::string& portName, int baudRate, Parity parity, DataBits dataBits, StopBits stopBits,
                         FlowControl flowControl, unsigned int)
{
    std::lock_guard lock(mMutex);
    mPortName = portName;
    mBaudRate = baudRate;
    mParity = parity;
    mDataBits = dataBits;
    mStopBits = stopBits;
    mFlowControl = flowControl;
}

void MolSerialPort::setReadIntervalTimeout(unsigned int) {}

void MolSerialPort::setMinByteReadNotify(unsigned int) {}

void MolSerialPort::setPortName(const std::string& portName)
{
    std::lock_guard lock(mMutex);
    mPortName = portName;
}

std::string MolSerialPort::getPortName() const
{
    std::lock_guard lock(mMutex);
    return mPortName;
}

void MolSerialPort::setHangUpOnClose(bool hangUp)
{
    std::lock_guard lock(mMutex);
    mHangUpOnClose = hangUp;
}

void MolSerialPort::setBaudRate(int baudRate)
{
    std::lock_guard lock(mMutex);
    mBaudRate = baudRate;
}

// Exact matches only, found by a linear search: 2000000 gives B2000000, while 14400 is absent, so
// open fails with ConfigureError.
bool MolSerialPort::BaudToSpeed(int baudRate, unsigned int& speed)
{
    static const struct {
        int rate;
        speed_t speed;
    } table[] = {{9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& entry : table) {
        if (entry.rate == baudRate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Callers hold mMutex, since the getters read these fields under it.
void MolSerialPort::SetError(ErrorKind kind, int code, const std::string& text)
{
    mLastErrorKind = kind;
    mLastErrorCode = code;
    mLastErrorMsg = text;
}

bool MolSerialPort::open()
{
    std::unique_lock control(mControlMutex);
    // close runs before mMutex is taken because it takes mMutex itself; the recursive control
    // mutex lets it lock mControlMutex again.
    close();
    std::lock_guard lock(mMutex);
    SetError(NoError, 0, "");
    // A hang-up seen in an earlier session must not stick to the new one.
    mHungUp = false;
    if (mPortName.empty()) {
        SetError(OpenError, ENOENT, "no port name");
        return false;
    }
    const int fd = ::open(mPortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        SetError(OpenError, err, std::strerror(err));
        return false;
    }
    // Lock before anything is changed: a busy port keeps its owner's settings.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB a port held by another opener fails here at once, and the descriptor is
        // closed without any termios change.
        const int err = errno;
        ::close(fd);
        SetError(LockError, err, std::strerror(err));
        return false;
    }
    mFd = fd;
    // On failure the error from ConfigureLocked remains as the last error, and the lock and
    // descriptor are released.
    if (!ConfigureLocked()) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        mFd = -1;
        return false;
    }
    return true;
}

// Runs with mMutex held and mFd set, from open.
bool MolSerialPort::ConfigureLocked()
{
    speed_t speed = 0;
    if (!BaudToSpeed(mBaudRate, speed)) {
        SetError(ConfigureError, EINVAL, "unsupported baud rate " + std::to_string(mBaudRate));
        return false;
    }
    termios tio{};
    if (::tcgetattr(mFd, &tio) != 0) {
        const int err = errno;
        SetError(ConfigureError, err, std::string("tcgetattr: ") + std::strerror(err));
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Clears every framing and flow bit so only the chosen ones end up set: DataBits7 with
    // ParityEven gives CS7 and PARENB.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (mDataBits) {
    case DataBits5: tio.c_cflag |= CS5; break;
    case DataBits6: tio.c_cflag |= CS6; break;
    case DataBits7: tio.c_cflag |= CS7; break;
    // DataBits8 and any other value select eight bits.
    default: tio.c_cflag |= CS8; break;
    }
    if (mParity == ParityOdd) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (mParity == ParityEven) {
        tio.c_cflag |= PARENB;
    }
    if (mStopBits == StopTwo) {
        tio.c_cflag |= CSTOPB;
    }
    if (mFlowControl == FlowHardware) {
        tio.c_cflag |= CRTSCTS;
    }
    if (mHangUpOnClose) {
        tio.c_cflag |= HUPCL;
    } else {
        tio.c_cflag &= ~HUPCL;
    }
    // With VMIN and VTIME at 0 and O_NONBLOCK, a read returns whatever is buffered at once,
    // possibly nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(mFd, TCSANOW, &tio) != 0) {
        const int err = errno;
        SetError(ConfigureError, err, std::string("tcsetattr: ") + std::strerror(err));
        return false;
    }
    return true;
}

bool MolSerialPort::isOpen() const
{
    std::lock_guard lock(mMutex);
    return mFd >= 0;
}

void MolSerialPort::close()
{
    // On the read thread the control mutex is not taken: a stop from another thread may hold it
    // while joining this very thread.
    const bool onReader = std::this_thread::get_id() == mReaderId.load();
    std::unique_lock<std::recursive_mutex> control(mControlMutex, std::defer_lock);
    if (!onReader) {
        control.lock();
    }
    // The reader stops first, so no callback runs while the descriptor is closed, unless close is
    // called from that callback.
    disconnectReadEvent();
    // A writer waiting for room gives up at its next slice; readers and
    // writers in flight finish before the descriptor goes.
    mClosing = true;
    // The exclusive lock waits until every readData and writeData has dropped its shared lock;
    // mClosing, set before, ends a writer's wait for room within one 10 ms slice.
    std::unique_lock io(mIoMutex);
    std::lock_guard lock(mMutex);
    if (mFd >= 0) {
        ::flock(mFd, LOCK_UN);
        ::close(mFd);
        mFd = -1;
    }
    // Cleared so writes after a later open wait normally.
    mClosing = false;
}

std::string MolSerialPort::getLastErrorMsg() const
{
    std::lock_guard lock(mMutex);
    return mLastErrorMsg;
}

MolSerialPort::ErrorKind MolSerialPort::getLastErrorKind() const
{
    std::lock_guard lock(mMutex);
    return mLastErrorKind;
}

int MolSerialPort::getLastErrorCode() const
{
    std::lock_guard lock(mMutex);
    return mLastErrorCode;
}

int MolSerialPort::GetNativeHandle() const
{
    std::lock_guard lock(mMutex);
    return mFd;
}

bool MolSerialPort::setFlowControl(FlowControl flowControl)
{
    std::lock_guard lock(mMutex);
    // Only CRTSCTS changes on an open port; the other settings stay as they are.
    mFlowControl = flowControl;
    if (mFd < 0) {
        return true; // applied at the next open
    }
    termios tio{};
    if (::tcgetattr(mFd, &tio) != 0) {
        const int err = errno;
        SetError(ConfigureError, err, std::string("tcgetattr: ") + std::strerror(err));
        return false;
    }
    if (flowControl == FlowHardware) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_cflag &= ~CRTSCTS;
    }
    if (::tcsetattr(mFd, TCSANOW, &tio) != 0) {
        const int err = errno;
        SetError(ConfigureError, err, std::string("tcsetattr: ") + std::strerror(err));
        return false;
    }
    return true;
}

bool MolSerialPort::connectReadEvent(MolSerialReadListenerI* listener)
{
    std::unique_lock control(mControlMutex);
    // A previous reader is stopped and any parked one joined before a new thread starts.
    disconnectReadEvent();
    JoinRetired();
    std::lock_guard lock(mMutex);
    // A null listener is reported with the same kind and code as a closed port.
    if (mFd < 0 || listener == nullptr) {
        SetError(NotOpenError, EBADF, "port not open");
        return false;
    }
    // The reader polls this eventfd beside the port; a write to it is the stop signal.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int err = errno;
        SetError(NotOpenError, err, std::string("eventfd: ") + std::strerror(err));
        return false;
    }
    mWakeFd = wakeFd;
    mHungUp = false;
    // The thread gets its own copies of the descriptor, wake fd and name, so it reads none of
    // these members later.
    mReader = std::thread(&MolSerialPort::ReadThreadProc, this, mFd, wakeFd, mPortName, listener);
    // Recorded so close and disconnectReadEvent can tell whether they run inside the callback.
    mReaderId = mReader.get_id();
    return true;
}

void MolSerialPort::disconnectReadEvent()
{
    const bool onReader = std::this_thread::get_id() == mReaderId.load();
    std::unique_lock<std::recursive_mutex> control(mControlMutex, std::defer_lock);
    if (!onReader) {
        control.lock();
    }
    std::thread reader;
    int wakeFd = -1;
    {
        std::lock_guard lock(mMutex);
        // No reader: nothing to stop, so a second call returns here.
        if (!mReader.joinable()) {
            return;
        }
        reader = std::move(mReader);
        wakeFd = mWakeFd;
        mWakeFd = -1;
    }
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof(one));
    if (onReader) {
        // Inside our own callback: the thread ends when the callback returns.
        if (t_readerStop != nullptr) {
            t_readerStop->requested = true;
        }
        std::lock_guard lock(mMutex);
        mRetiredReader = std::move(reader);
        mRetiredWakeFd = wakeFd;
        return;
    }
    // The wake fd is closed only after the join, once the thread no longer polls it.
    reader.join();
    mReaderId = std::thread::id();
    ::close(wakeFd);
}

void MolSerialPort::JoinRetired()
{
    std::thread retired;
    int wakeFd = -1;
    {
        std::lock_guard lock(mMutex);
        retired = std::move(mRetiredReader);
        wakeFd = mRetiredWakeFd;
        mRetiredWakeFd = -1;
    }
    // The thread is joined unless it is the calling thread, which cannot join itself; its wake fd
    // is closed in both branches.
    if (retired.joinable() && retired.get_id() != std::this_thread::get_id()) {
        retired.join();
        ::close(wakeFd);
    } else if (retired.joinable()) {
        // Called from that very thread (destructor run by a callback): let it go.
        retired.detach();
        ::close(wakeFd);
    }
}

void MolSerialPort::ReadThreadProc(int fd, int wakeFd, std::string name, MolSerialReadListenerI* listener)
{
    ReaderStop stop;
    t_readerStop = &stop;
    int emptyWakeups = 0;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // No timeout: the loop wakes only for data, a line event, a poll error or the stop signal.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log()->Error("Read thread of %s: poll failed, %s", name.c_str(), std::strerror(errno));
            break;
        }
        // Checked before the data, so a stop wins when both are ready.
        if (fds[1].revents != 0) {
            break; // stop requested
        }
        int available = 0;
        // A failed FIONREAD counts as nothing buffered and falls through to the hang-up test.
        if (::ioctl(fd, FIONREAD, &available) != 0) {
            available = 0;
        }
        if (available > 0) {
            emptyWakeups = 0;
            // If the listener leaves bytes unread, the next poll reports them again at once.
            listener->onReadEvent(name.c_str(), static_cast<unsigned int>(available));
            if (stop.requested) {
                break;
            }
            continue;
        }
        // Three wakeups in a row with nothing buffered also count as a hang-up; the count resets
        // whenever data arrives.
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ++emptyWakeups >= 3) {
            // Nothing buffered and the line is gone (or keeps waking us with
            // nothing to read): the device went away. Stop instead of spinning.
            mHungUp = true;
            Log()->Info("Read thread of %s stopped: the port hung up", name.c_str());
            break;
        }
    }
    t_readerStop = nullptr;
}

int MolSerialPort::FdForIo() const
{
    std::lock_guard lock(mMutex);
    return mFd;
}

int MolSerialPort::readData(void* buffer, int length)
{
    // Only the shared I/O lock is held: the descriptor stays valid, and the
    // open check, a writer and this reader never wait for one another.
    std::shared_lock io(mIoMutex);
    // The shared lock keeps close from closing this descriptor before the call returns.
    const int fd = FdForIo();
    if (fd < 0) {
        return -EBADF;
    }
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(length));
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // No data waiting reads as 0, the same as an empty read.
            return 0;
        }
        return -errno;
    }
}

int MolSerialPort::writeData(const void* buffer, int length)
{
    // Writers queue on their own lock; the wait for room below holds no lock
    // that isOpen, readData or the configuration getters take.
    std::lock_guard writer(mWriteMutex);
    std::shared_lock io(mIoMutex);
    const int fd = FdForIo();
    if (fd < 0) {
        return -EBADF;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int written = 0;
    while (written < length) {
        // Partial writes add up until every byte is out or the wait runs out.
        const ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // An error after some bytes went out reports the count and drops the error.
            return written > 0 ? written : -errno;
        }
        // The port is full (peer not reading, flow control): wait up to
        // kWriteWaitMs for room in short slices, so a close does not wait
        // for the whole of it, then report what went out so far.
        int ready = 0;
        pollfd pfd{fd, POLLOUT, 0};
        // At most 10 slices of 10 ms make up the 100 ms wait; mClosing is checked between slices.
        for (int waited = 0; waited < kWriteWaitMs && ready == 0 && !mClosing; waited += kWriteSliceMs) {
            pfd.revents = 0;
            ready = ::poll(&pfd, 1, kWriteSliceMs);
            if (ready < 0 && errno == EINTR) {
                ready = 0;
            }
        }
        // A timeout or a broken line returns the count so far; only POLLERR or POLLHUP with
        // nothing written gives -EIO, while POLLNVAL with nothing written returns 0.
        if (ready <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP)) != 0 && written == 0) {
                return -EIO;
            }
            return written;
        }
    }
    return written;
}
