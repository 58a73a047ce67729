#pragma once

// SIGINT and SIGTERM stop the tool between two reads, with its output closed, and SIGPIPE is
// not a way to die. The two signals are blocked while the tool works and let through only
// while it waits for an input or an output (ppoll), so that one that comes just before a
// wait cannot be lost in front of a read that would then wait for ever.

#include <csignal>

#include <pthread.h>

namespace Kelo::Inspect {

// SIGINT or SIGTERM arrived; the tool stops reading.
struct Interrupted {
    int signal;
};

// Installs the handlers, ignores SIGPIPE and blocks the two signals outside the waits. A
// signal the tool was started with ignored (a background job's SIGINT) stays ignored.
void HandleSignals();

// The mask of the waits: the one the tool started with, the two signals let through.
sigset_t const& WaitMask() noexcept;

// The signal that arrived, or 0.
int InterruptSignalNumber() noexcept;

// Throws Interrupted once a signal has arrived.
void StopWhenInterrupted();

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or has failed, which the read or
// write after it then reports; false when a signal comes during the wait.
bool WaitUntilReady(int fd, short events);

// Calls `call` with the two signals let through, for a system call that may wait without a
// file descriptor to poll, the opening of a FIFO: a signal makes it fail with EINTR.
template <typename Call>
auto WithSignalsLetThrough(Call const& call) -> decltype(call()) {
    sigset_t working;
    pthread_sigmask(SIG_SETMASK, &WaitMask(), &working);
    auto result = call();
    pthread_sigmask(SIG_SETMASK, &working, nullptr);
    return result;
}

} // namespace Kelo::Inspect
