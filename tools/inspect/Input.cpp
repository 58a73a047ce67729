#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Input.hpp"
#include "Signals.hpp"

namespace Kelo::Inspect {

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
}

void Input::ConsumeDecoded(std::size_t decoded, std::size_t left) noexcept {
    offset_ += Size() - left;
    begin_ += decoded;
    end_ = begin_ + left;
}

// Makes room for a portion behind the bytes not consumed: moves them to the front of the
// buffer first, and grows the buffer only when they and a portion do not fit, so that it
// holds at most the longest run of unconsumed bytes (a head) and a portion.
void Input::MakeRoom() {
    if (capacity_ - end_ >= portion_) {
        return;
    }
    std::size_t const size = Size();
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, size);
        begin_ = 0;
        end_ = size;
    }
    if (capacity_ - end_ >= portion_) {
        return;
    }
    std::size_t const capacity = std::max(capacity_ * 2, size + portion_);
    auto grown = std::make_unique<char[]>(capacity);
    std::copy(buffer_.get(), buffer_.get() + size, grown.get());
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

bool Input::Receive() {
    MakeRoom();
    std::size_t want = portion_;
    bool const atLimit = maxBytes_ != 0 && received_ == maxBytes_;
    if (maxBytes_ != 0 && !atLimit) {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, maxBytes_ - received_));
    }
    for (;;) {
        StopWhenInterrupted();
        if (!WaitUntilReady(fd_, POLLIN)) {
            StopWhenInterrupted();
        }
        // At the limit, one byte more tells an input that ends there from one that goes on.
        ssize_t const got = ::read(fd_, buffer_.get() + end_, atLimit ? 1 : want);
        if (got < 0) {
            if (errno != EINTR) {
                throw InputError{errno};
            }
            continue;
        }
        if (got == 0) {
            return false;
        }
        if (atLimit) {
            throw InputTooLong{};
        }
        end_ += static_cast<std::size_t>(got);
        received_ += static_cast<std::uint64_t>(got);
        return true;
    }
}

} // namespace Kelo::Inspect
