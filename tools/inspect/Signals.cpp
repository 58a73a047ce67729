/*
 * Lets SIGINT and SIGTERM end the tool in an orderly way: the handler only records the signal, and
 * ordinary code acts on it later. HandleSignals keeps both blocked except during the wait in
 * ppoll, so one arriving between a check and the wait stays pending instead of being missed.
 */
#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <poll.h>
#include <pthread.h>

#include "Signals.hpp"

namespace Kelo::Inspect {
namespace {

volatile std::sig_atomic_t interruptSignal = 0;
sigset_t waitMask;

extern "C" void OnInterrupt(int signal) { interruptSignal = signal; }

} // namespace

void HandleSignals() {
    // A write to a closed pipe then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int const signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        // A signal ignored from the start, as under nohup, stays ignored.
        if (action.sa_handler == SIG_IGN) {
            continue;
        }
        action.sa_handler = OnInterrupt;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        sigaddset(&interrupts, signal);
    }
    pthread_sigmask(SIG_BLOCK, &interrupts, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
}

int InterruptSignalNumber() noexcept { return interruptSignal; }

void StopWhenInterrupted() {
    if (interruptSignal != 0) {
        throw Interrupted{interruptSignal};
    }
}

sigset_t const& WaitMask() noexcept { return waitMask; }

bool WaitUntilReady(int fd, short events) {
    for (;;) {
        pollfd wanted{fd, events, 0};
        // A signal blocked until now is taken here, and ends the wait.
        if (ppoll(&wanted, 1, nullptr, &waitMask) >= 0 || errno != EINTR) {
            // Errors other than EINTR also count as ready, leaving the caller's next read or write
            // to report them.
            return true;
        }
        if (interruptSignal != 0) {
            return false;
        }
    }
}

} // namespace Kelo::Inspect
