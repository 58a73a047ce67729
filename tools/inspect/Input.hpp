#pragma once

// One input of the tool, read as a transport reads a socket: a portion of bounded size at a
// time, with read(2), into a receive buffer that holds the bytes not yet used.
//
// The buffer grows with the bytes that arrive, never with the size asked for, and is not
// filled before a read: a portion of 8 GiB asked of a file of 19 bytes costs a block for
// the 19. Before it grows, the bytes not yet used move to its front, so it holds at most the
// longest run of them (a head, at most the readers' limit) and one portion.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace Kelo::Inspect {

// A system call on the input failed; `error` is its errno.
struct InputError {
    int error;
};

// The input goes on past --max-bytes.
struct InputTooLong {};

class Input {
public:
    // Opens `path` for reading; "-" is standard input, which stays open after. Throws
    // InputError when the file cannot be opened.
    Input(std::string const& path, std::size_t portion, std::uint64_t maxBytes);
    ~Input();
    Input(Input const&) = delete;
    Input& operator=(Input const&) = delete;

    // The bytes received and not yet used, writable: chunked bodies are decoded in place.
    char* Data() noexcept { return buffer_.get() + begin_; }
    std::size_t Size() const noexcept { return end_ - begin_; }
    // Where Data() stands in the input, counting every byte received before it.
    std::uint64_t Offset() const noexcept { return offset_; }

    // Drops the first `bytes` of Data().
    void Consume(std::size_t bytes) noexcept;

    // Receives the next portion, behind the bytes not used: at most the portion's size, as
    // much of it as the input has ready. False once the input has ended. Throws InputError,
    // InputTooLong or Interrupted.
    bool Receive();
    // The input has ended: Receive() gave false and will again, without reading.
    bool Ended() const noexcept { return ended_; }

private:
    struct Free {
        void operator()(char* bytes) const noexcept { std::free(bytes); }
    };

    // Room for at most `wanted` more bytes behind the unused ones, and at least one: its size.
    std::size_t MakeRoom(std::size_t wanted);
    // One read(2) of at most `room` bytes behind the unused ones: the bytes read, 0 at the end.
    std::size_t ReadSome(std::size_t room, bool wait);

    int fd_;
    bool owned_;
    bool ended_ = false;
    std::size_t portion_;
    std::uint64_t maxBytes_;
    std::uint64_t received_ = 0;
    // malloc'd, so that growing it is realloc's: in place, or the pages moved, where it can.
    std::unique_ptr<char, Free> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
};

} // namespace Kelo::Inspect
