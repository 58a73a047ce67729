#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Input.hpp"
#include "Signals.hpp"

namespace Kelo::Inspect {

namespace {

// The first block a portion is read into, and the least a later one adds; beyond it, the
// buffer grows by what the bytes not yet used already take, so that what is allocated is
// never more than about twice what arrived.
constexpr std::size_t FirstRoom = std::size_t{64} << 10;

// True when `fd` has bytes, or its end, to read at once.
bool ReadyNow(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

} // namespace

Input::Input(std::string const& path, std::size_t portion, std::uint64_t maxBytes)
    : fd_(STDIN_FILENO), owned_(path != "-"), portion_(portion), maxBytes_(maxBytes) {
    if (!owned_) {
        return;
    }
    for (;;) {
        // A FIFO opens once a writer has opened it too, as a socket connects.
        StopWhenInterrupted();
        fd_ = WithSignalsLetThrough([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
        if (fd_ >= 0) {
            return;
        }
        if (errno != EINTR) {
            throw InputError{errno};
        }
    }
}

Input::~Input() {
    if (owned_) {
        ::close(fd_);
    }
}

void Input::Consume(std::size_t bytes) noexcept {
    begin_ += bytes;
    offset_ += bytes;
    if (begin_ == end_) {
        begin_ = 0;
        end_ = 0;
    }
}

std::size_t Input::MakeRoom(std::size_t wanted) {
    std::size_t const room = std::min(wanted, std::max(FirstRoom, Size()));
    if (capacity_ - end_ >= room) {
        return std::min(wanted, capacity_ - end_);
    }
    // The bytes not yet used to the front first: the buffer grows only when they and the
    // room do not fit.
    std::size_t const size = Size();
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, size);
        begin_ = 0;
        end_ = size;
    }
    if (capacity_ - end_ < room) {
        std::size_t const capacity = end_ + room;
        // Not filled: only the bytes read into it are ever touched.
        void* const grown = std::realloc(buffer_.get(), capacity);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        static_cast<void>(buffer_.release());
        buffer_.reset(static_cast<char*>(grown));
        capacity_ = capacity;
    }
    return std::min(wanted, capacity_ - end_);
}

std::size_t Input::ReadSome(std::size_t room, bool wait) {
    for (;;) {
        StopWhenInterrupted();
        if (wait && !WaitUntilReady(fd_, POLLIN)) {
            StopWhenInterrupted();
        }
        ssize_t const got = ::read(fd_, buffer_.get() + end_, room);
        if (got < 0) {
            if (errno != EINTR) {
                throw InputError{errno};
            }
            continue;
        }
        return static_cast<std::size_t>(got);
    }
}

bool Input::Receive() {
    if (ended_) {
        return false;
    }
    if (maxBytes_ != 0 && received_ == maxBytes_) {
        // At the limit, one byte more tells an input that ends there from one that goes on.
        MakeRoom(1);
        if (ReadSome(1, true) > 0) {
            throw InputTooLong{};
        }
        ended_ = true;
        return false;
    }
    std::size_t want = portion_;
    if (maxBytes_ != 0) {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, maxBytes_ - received_));
    }
    // One portion, in blocks that follow what arrives: a read that fills its block is followed
    // by another while the input has more ready, as one read(2) of the whole portion would.
    std::size_t got = 0;
    while (got < want) {
        std::size_t const room = MakeRoom(want - got);
        std::size_t const read = ReadSome(room, got == 0);
        if (read == 0) {
            ended_ = true;
            break;
        }
        end_ += read;
        got += read;
        received_ += read;
        if (read < room || !ReadyNow(fd_)) {
            break;
        }
    }
    return got > 0;
}

} // namespace Kelo::Inspect
