/*
 * Plays the controller's part of the protocol over a Line, as receiver in acceptTransmission and
 * as sender in offerTransmission. The overloads that take a descriptor wrap it in a DescriptorLine
 * and pass it on, so each exchange is written once, against Line. Reads come down to waitForByte,
 * which keeps one deadline across interrupted waits. Both directions log each byte they read with
 * its time, and the caller learns from the result's flags how the exchange ended.
 */
#include "tools/controller/controller_line.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "platform/deadline.h"
#include "platform/linux/write_all.h"
#include "transfer/line_bytes.h"

namespace controller {

ByteWait waitForByte(int fd, std::uint8_t& byte, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The remaining time is worked out anew on each turn, so signals that interrupt the wait
        // do not lengthen it. poll passes over a negative descriptor, so a wait on -1 lasts its
        // full time and ends as TimedOut.
        int n = ::poll(&p, 1, deadline.remainingMilliseconds());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return ByteWait::TimedOut;
        }
        ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) {
            return ByteWait::Got;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Reached at the end of input (read gives 0) and on errors such as the EIO of a terminal
        // whose other end has closed.
        return ByteWait::Closed;
    }
}

bool DescriptorLine::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    // A PC side that closed gives nothing more, as a time-out does.
    return waitForByte(m_fd, byte, Deadline::after(limit)) == ByteWait::Got;
}

bool DescriptorLine::writeBytes(const std::string& bytes) {
    const int fd = m_fd;
    // A PC that takes nothing for this long has stopped reading; the controller gives up as it
    // does when the PC falls silent.
    constexpr std::chrono::milliseconds kRoomWait{10000};
    return posix::writeAll(fd, bytes.data(), bytes.size(), {.roomWait = kRoomWait}) == 0;
}

bool readByte(int fd, std::uint8_t& byte, std::chrono::milliseconds limit) {
    // The temporary DescriptorLine does not own the descriptor, so `fd` stays open after the call.
    return DescriptorLine(fd).readByte(byte, limit);
}

bool writeBytes(int fd, const std::string& bytes) {
    return DescriptorLine(fd).writeBytes(bytes);
}

namespace {

bool writeByte(Line& line, std::uint8_t byte) {
    return line.writeBytes(std::string(1, char(byte)));
}

}  // namespace

AcceptResult acceptTransmission(int fd, const AcceptOptions& options) {
    DescriptorLine line(fd);
    return acceptTransmission(line, options);
}

AcceptResult acceptTransmission(Line& line, const AcceptOptions& options) {
    AcceptResult result;
    bool started = false;
    int sohSeen = 0;
    // Makes up for the SOH the caller has read, with the same answers as below. With ackOnSoh 2
    // and two already seen, the first stays unanswered and the second gets ACK. These bytes are
    // not in the log.
    for (; sohSeen < options.sohAlreadySeen; ++sohSeen) {
        if (sohSeen + 1 >= options.ackOnSoh) {
            line.answer(ACK);
        }
    }
    int stxInBlock = 0;
    long confirmed = 0;
    std::uint8_t byte;
    while (line.readByte(byte, options.idleLimit)) {
        result.log.push_back({byte, Clock::now()});
        if (options.onByte) {
            options.onByte(byte);
        }
        if (byte == BS) {
            result.ended = true;
            return result;
        }
        if (!started && byte == SOH) {
            if (++sohSeen >= options.ackOnSoh) {
                line.answer(ACK);
            }
            continue;
        }
        if (!started && sohSeen < options.ackOnSoh) {
            continue;  // nothing counts before the start was accepted
        }
        // The first byte other than SOH or BS after the accepted start ends the start phase. From
        // here on an SOH is no longer answered and counts as data.
        started = true;
        if (byte == STX) {
            // With unansweredStxPerBlock 2 the first and second STX get nothing, the third gets
            // BEL and the count begins again.
            if (++stxInBlock > options.unansweredStxPerBlock) {
                if (options.confirmLimit < 0 || confirmed < options.confirmLimit) {
                    line.answer(BEL);
                    ++confirmed;
                }
                // Starts over even when confirmLimit held the BEL back, so the next block is
                // counted from its own first STX.
                stxInBlock = 0;
            }
            continue;
        }
        result.data += static_cast<char>(byte);
    }
    result.timedOut = true;
    return result;
}

std::vector<ReceivedByte> drain(int fd, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit) {
    DescriptorLine line(fd);
    return drain(line, quiet, limit);
}

std::vector<ReceivedByte> drain(Line& line, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit) {
    std::vector<ReceivedByte> log;
    const Deadline deadline = Deadline::after(limit);
    std::uint8_t byte;
    // The deadline is looked at between bytes: it ends the loop for a PC that keeps sending, while
    // a quiet one ends it through readByte.
    while (!deadline.passed() && line.readByte(byte, quiet)) {
        log.push_back({byte, Clock::now()});
    }
    return log;
}

namespace {

// Waits for `expected`, logging everything the PC sends meanwhile.
bool awaitByte(Line& line, std::uint8_t expected, OfferResult& result,
               std::chrono::milliseconds limit) {
    const Deadline deadline = Deadline::after(limit);
    std::uint8_t byte;
    while (!deadline.passed()) {
        // Each read gets only what is left of the limit, so other bytes arriving do not extend the
        // wait for `expected`.
        if (!line.readByte(byte, std::chrono::milliseconds(deadline.remainingMilliseconds()))) {
            return false;
        }
        result.log.push_back({byte, Clock::now()});
        if (byte == expected) {
            return true;
        }
    }
    return false;
}

}  // namespace

OfferResult offerTransmission(int fd, const std::string& bytes, const OfferOptions& options) {
    DescriptorLine line(fd);
    return offerTransmission(line, bytes, options);
}

OfferResult offerTransmission(Line& line, const std::string& bytes, const OfferOptions& options) {
    OfferResult result;
    if ((!options.ackAlreadySeen && !awaitByte(line, ACK, result, options.answerLimit)) ||
        !writeByte(line, SOH)) {
        return result;
    }
    // The PC answers the start with a run of ACK; waiting for BEL passes over them.
    std::size_t blockSize = options.blockSize > 0 ? options.blockSize : 14;
    // 30 bytes in blocks of 14 go out as 14, 14 and 2, each followed by STX. With no bytes the run
    // of BS follows SOH directly.
    for (std::size_t pos = 0; pos < bytes.size(); pos += blockSize) {
        std::string block = bytes.substr(pos, blockSize);
        if (!line.writeBytes(block) || !writeByte(line, STX) ||
            !awaitByte(line, BEL, result, options.answerLimit)) {
            return result;
        }
        // Counted only after BEL, so on an early return bytesSent covers the confirmed blocks
        // alone.
        result.bytesSent += block.size();
    }
    for (int i = 0; i < kMarkRepeat; ++i) {
        if (!writeByte(line, BS)) {
            return result;
        }
    }
    result.completed = true;
    return result;
}

}  // namespace controller
