// Sock and xSock: stream sockets for the server.
//
// Sock owns one socket handle (INVALID_SOCKET when it has none) and offers the set-up calls of
// a listening socket, a readiness wait, shutdown and close. xSock adds what a connection
// needs: accepting a connection into another xSock, and whole-buffer Receive and Send that
// each end within a time limit of whole seconds (0: no limit), measured on the monotonic
// clock to the millisecond. Received bytes land in a receive buffer owned by the xSock,
// always followed by a NUL byte.
//
// Ownership: the object alone owns its handle, from a successful Open or Accept until a
// successful Close or its destructor, and its receive buffer (non-throwing array allocation).
// Neither class is copied or assigned. Constructors are constexpr so that process-wide objects
// are set up from constant data before any code runs.
//
// Threads: one thread uses an object, with one exception. Another thread (the console control
// handler) may call Handle, Shutdown and Close on a listening socket while its owner is
// blocked in Accept or runs its own Close:
//   - Close takes the handle out by an atomic exchange with INVALID_SOCKET, so of two threads
//     that close at once exactly one closes the handle and the other finds none. When the
//     close fails the handle is put back, unless the slot has meanwhile been given a new one.
//   - Every other operation reads the handle once and works on that value, so it never mixes
//     two handles. On Linux only shutdown wakes a thread blocked in accept (close alone does
//     not), hence Shutdown before Close. A handle closed after it was read makes the pending
//     call fail; the handle number may be reused by a socket opened in the meantime, which in
//     this program nothing does while the listening socket can still be closed.
#ifndef TOLVANEER_SHARED_PORVICK_SOCK_H_
#define TOLVANEER_SHARED_PORVICK_SOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/net.h"
#include "shared/porvick/ipaddr.h"

namespace Porvick {

class Sock {
  public:
    constexpr Sock() noexcept : handle(INVALID_SOCKET) {}
    // Closes the handle, as Close does.
    virtual ~Sock();

    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;

    // Creates an IPv4 stream socket. Fails, keeping the current handle, when the object
    // already has one; false when no socket could be created (no handle then).
    bool Open();

    // Set-up options and calls. Each is false without a handle or when the call fails;
    // nothing of the object changes either way.
    bool SetReuseAddr();
    bool SetLinger(uint16_t seconds);  // linger on close for that many seconds
    bool Bind(const IPAddr& addr);
    bool Listen();  // backlog SOMAXCONN

    // Waits until the socket is readable (data or an incoming connection; as on Windows, a
    // connection that the peer closed or reset with nothing left to read is not) or the
    // seconds are up; a negative value waits without limit, 0 does not wait. True only
    // when readiness was reported; false without a handle, on time-out and when the wait
    // itself fails.
    bool WaitReadable(int32_t seconds);

    // Shuts down both directions; the handle stays open. True without a handle, or when the
    // call succeeds.
    bool Shutdown();

    // True without a handle, or when the close succeeds, after which there is no handle. On
    // failure the handle stays in place (see the threading note above) and a later Close or
    // the destructor tries again.
    bool Close();

    SOCKET Handle() const { return handle.load(); }

  protected:
    // Polls `h` for the given events for up to `ms` milliseconds (negative: no limit). True
    // exactly when one of the requested events was returned; a failed poll is not ready.
    // `quiet` (optional) tells whether the poll ended without any event and without failing,
    // which is a time-out unless the wait ended early.
    static bool PollFor(SOCKET h, int events, int32_t ms, bool* quiet = nullptr);

    // The socket, or INVALID_SOCKET. Atomic because the console control handler may close a
    // listening socket from its own thread.
    std::atomic<SOCKET> handle;
};

class xSock : public Sock {
  public:
    constexpr xSock() noexcept
        : Sock(),
          flags(0),
          acceptWait(0),
          recvTimeout(0),
          sendTimeout(0),
          limited(false),
          deadline(),
          rbuf(nullptr),
          rcap(0),
          rlen(0) {}
    // Releases the receive buffer, then closes the handle.
    ~xSock() override;

    // Both time limits take `seconds` when it is 0 or more; a negative value changes nothing.
    void SetTimeouts(int16_t seconds);

    // Accepts one connection on this listening socket. Fails without calling accept when
    // this object has no handle or `connection` already has one. Waits without limit when
    // AcceptWait() is 0, otherwise at most that many seconds. On success `connection` holds
    // the new handle and `peer` the client's address (its texts are not touched). On failure
    // (time-out, this socket shut down or closed meanwhile, an error) `connection` and `peer`
    // are unchanged.
    bool Accept(xSock& connection, IPAddr& peer);

    // Receives up to n bytes within the receive time limit into the receive buffer, grown to
    // at least n + 1 bytes. Returns the number received (RecvLen()), the bytes at RecvData()
    // followed by a NUL. It returns early with what it has when the peer closes, on error and
    // when the time is up. n below 1 returns 0 and changes nothing. 0 also when the buffer
    // cannot be grown (RecvLen() is then 0, the old buffer kept with a NUL at its start).
    // Bytes beyond n stay in the socket for the next Receive.
    int32_t Receive(int32_t n);

    // Sends up to n bytes within the send time limit. Returns the number sent: n on success,
    // less when the time ran out, the connection failed or there is no handle. A null pointer
    // or n below 1 returns 0 without touching the socket. A peer that does not read cannot
    // hold it past the limit: the socket is switched to non-blocking mode for the transfer
    // and waited on for room, and is back in blocking mode afterwards.
    int32_t Send(const void* bytes, int32_t n);

    // Makes the receive buffer at least `size` bytes, keeping the first RecvLen() bytes and
    // zeroing the rest. Never shrinks it: a size not above RecvCapacity() is true with no
    // change. False when the allocation fails, with nothing changed.
    bool GrowRecvBuffer(int32_t size);

    // Releases the receive buffer: RecvData() null, RecvLen() and RecvCapacity() 0.
    void FreeRecvBuffer();

    const uint8_t* RecvData() const { return rbuf; }
    int32_t RecvLen() const { return rlen; }
    int16_t RecvTimeout() const { return recvTimeout; }
    int16_t SendTimeout() const { return sendTimeout; }
    int16_t AcceptWait() const { return acceptWait; }
    int32_t RecvCapacity() const { return rcap; }

  private:
    // Starts the time limit of one transfer: it ends `seconds` from now; 0 or less: no limit.
    void StartTimeLimit(int16_t seconds);
    // Milliseconds left of the transfer under way, rounded up: -1 without a limit, 0 once
    // the limit has passed.
    int32_t MsLeft() const;

    int32_t flags;       // handed to every send and recv
    int16_t acceptWait;  // seconds that Accept waits; 0: no limit
    int16_t recvTimeout;
    int16_t sendTimeout;
    bool limited;                                    // the transfer under way has a time limit
    std::chrono::steady_clock::time_point deadline;  // when that limit ends
    uint8_t* rbuf;
    int32_t rcap;
    int32_t rlen;
};

}  // namespace Porvick

#endif  // TOLVANEER_SHARED_PORVICK_SOCK_H_
