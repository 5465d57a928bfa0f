/*
 * Runs one serial line through a backend picked from the device string and turns its error numbers
 * into a stored failure reason. An open must succeed before the other calls do useful work;
 * without a backend they record EBADF. Bytes in both directions go through moveByte, which sets
 * the deadline, and finishByte, which turns the outcome into 1, 0 or -1. The reason is kept under
 * a lock and the line-gone flag is atomic, so another thread can read either.
 */
#include "platform/serial_port.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const std::string& devicePath) {
    close();
    m_device = devicePath;
    m_lineGone = false;
    // The backend stays local until it has opened, so a failed open leaves m_line null and the
    // port closed.
    auto line = makeLineBackend(devicePath);
    if (const int error = line->open(devicePath); error != 0) {
        return fail(error);
    }
    m_line = std::move(line);
    std::lock_guard lock(m_errorLock);
    m_lastError = FailureReason{};
    return true;
}

void SerialPort::close() {
    if (m_line) {
        m_line->close();
    }
    m_line.reset();
}

FailureReason SerialPort::lastError() const {
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

// Always returns false, so that callers can record the error and report failure in one expression,
// as in `error == 0 || fail(error)`.
bool SerialPort::fail(int errorNumber) {
    std::lock_guard lock(m_errorLock);
    m_lastError = failureOf(errorNumber, m_device);
    return false;
}

bool SerialPort::getControlBlock(DeviceControlBlock& block) {
    if (!m_line) {
        return fail(EBADF);
    }
    const int error = m_line->getControlBlock(block);
    return error == 0 || fail(error);
}

bool SerialPort::setControlBlock(const DeviceControlBlock& block) {
    if (!m_line) {
        return fail(EBADF);
    }
    const int error = m_line->setControlBlock(block);
    return error == 0 || fail(error);
}

bool SerialPort::setBufferSizes(std::uint32_t, std::uint32_t) {
    return m_line || fail(EBADF);
}

bool SerialPort::purge(unsigned flags) {
    if (!m_line) {
        return fail(EBADF);
    }
    const int error = m_line->purge(flags);
    return error == 0 || fail(error);
}

bool SerialPort::setTimeouts(const CommTimeouts& timeouts) {
    // Stored even with no port open, so the values already hold for a later open.
    m_timeouts = timeouts;
    return m_line || fail(EBADF);
}

bool SerialPort::setEventMask(std::uint32_t) {
    return m_line || fail(EBADF);
}

bool SerialPort::lineGoneNow() {
    // Once the line is known to be gone it is not asked again, which keeps the first reason found
    // here.
    if (m_lineGone.load() || !m_line) {
        return m_lineGone.load();
    }
    if (const int error = m_line->goneWhileIdle()) {
        m_lineGone = true;
        fail(error);
    }
    return m_lineGone.load();
}

int SerialPort::readByte(std::uint8_t& byte) {
    return moveByte(Direction::Read, byte);
}

int SerialPort::writeByte(std::uint8_t byte) {
    return moveByte(Direction::Write, byte);
}

int SerialPort::moveByte(Direction direction, std::uint8_t& byte) {
    if (!m_line) {
        fail(EBADF);
        return 0;
    }
    const bool reads = direction == Direction::Read;
    // The deadline is fixed before the transfer starts: a constant of 500 and a multiplier of 10
    // give 510 ms in all, including any sleep in finishByte.
    const auto deadline = Deadline::after(std::chrono::milliseconds(
        reads ? m_timeouts.ReadTotalTimeoutConstant + m_timeouts.ReadTotalTimeoutMultiplier
              : m_timeouts.WriteTotalTimeoutConstant + m_timeouts.WriteTotalTimeoutMultiplier));
    return finishByte(reads ? m_line->readByte(byte, deadline) : m_line->writeByte(byte, deadline),
                      deadline);
}

int SerialPort::finishByte(const ByteResult& result, const Deadline& deadline) {
    switch (result.outcome) {
        case ByteOutcome::Moved: return 1;
        case ByteOutcome::TimedOut: return 0;
        case ByteOutcome::LineGone:
            m_lineGone = true;
            fail(result.errorNumber);
            // A dead line answers at once; the callers' loops count on each call taking its
            // time-out.
            std::this_thread::sleep_until(deadline.at());
            return -1;
        case ByteOutcome::Failed: break;
    }
    // Other errors return 0 like a time-out, also after the full wait; only lastError() tells the
    // two apart.
    fail(result.errorNumber);
    std::this_thread::sleep_until(deadline.at());
    return 0;
}
