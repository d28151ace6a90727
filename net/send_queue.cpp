/*
 * Sends bytes without blocking and keeps what the system did not take for a later try.
 * sendWhatFits moves the caller's pointer, count and front part past what was sent; SendQueue runs
 * it over its own buffer and advances head by the result. The queue also counts the bytes taken
 * per time window, which is how a stalled peer shows.
 */
#include "net/send_queue.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace LVR::Net {

void skipBytes(iovec*& parts, int& count, size_t n)
{
    // Parts of 3, 0 and 5 bytes with n = 3 leave only the 5: n falls to 0, and >= drops the empty
    // part too.
    while (count > 0 && n >= parts->iov_len) {
        n -= parts->iov_len;
        ++parts;
        --count;
    }
    if (count > 0) {
        parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + n;
        parts->iov_len -= n;
    }
}

ssize_t sendWhatFits(SocketHandle handle, iovec*& parts, int& count)
{
    size_t sent = 0;
    skipBytes(parts, count, 0);
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count < IOV_MAX ? count : IOV_MAX);
        const ssize_t n = sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            skipBytes(parts, count, size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n == 0 || errno != EINTR) {
            return -1;
        }
    }
    return ssize_t(sent);
}

void SendQueue::append(const iovec* parts, int count, double now)
{
    // An empty queue starts a new window, so idle time before the append does not count against
    // the peer.
    if (empty()) {
        bytes.clear();
        head = 0;
        windowStart = now;
        takenInWindow = 0;
    }
    for (int i = 0; i < count; ++i) {
        const auto* start = static_cast<const uint8_t*>(parts[i].iov_base);
        bytes.insert(bytes.end(), start, start + parts[i].iov_len);
    }
}

bool SendQueue::sendTo(SocketHandle handle)
{
    iovec part{bytes.data() + head, size()};
    iovec* parts = &part;
    int count = 1;
    const ssize_t sent = sendWhatFits(handle, parts, count);
    if (sent < 0)
        return false;
    head += size_t(sent);
    takenInWindow += size_t(sent);
    if (empty()) {
        bytes.clear();
        head = 0;
    } else if (head > bytes.size() / 2) {
        // Waiting until more than half is sent keeps the move small: with 100 bytes and head at
        // 51, 49 are moved.
        bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(head));
        head = 0;
    }
    return true;
}

bool SendQueue::drainsSlowerThan(double now, double windowSeconds, size_t minBytes)
{
    if (empty() || now - windowStart < windowSeconds)
        return false;
    if (takenInWindow < minBytes)
        return true;
    windowStart = now;
    takenInWindow = 0;
    return false;
}

} // namespace LVR::Net
