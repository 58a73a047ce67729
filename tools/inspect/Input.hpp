#pragma once

// One input of the tool, read as a transport reads a socket: a portion of bounded size at a
// time, with read(2), into a receive buffer that holds the bytes not yet consumed.

#include <cstddef>
#include <cstdint>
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

    // The bytes received and not yet consumed, writable: the chunked decoder works in place.
    char* Data() noexcept { return buffer_.get() + begin_; }
    std::size_t Size() const noexcept { return end_ - begin_; }
    // Where Data() stands in the input, counting every byte received before it.
    std::uint64_t Offset() const noexcept { return offset_; }

    // Drops the first `bytes` of Data().
    void Consume(std::size_t bytes) noexcept;
    // After the bytes of Data() were decoded in place into `decoded` data bytes directly
    // followed by `left` bytes not decoded: drops the data, keeps the `left` bytes, and moves
    // Offset() on by the bytes decoded from.
    void ConsumeDecoded(std::size_t decoded, std::size_t left) noexcept;

    // Receives the next portion, behind the bytes not consumed; false at the end of the
    // input. Throws InputError, InputTooLong or Interrupted.
    bool Receive();

private:
    void MakeRoom();

    int fd_;
    bool owned_;
    std::size_t portion_;
    std::uint64_t maxBytes_;
    std::uint64_t received_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
};

} // namespace Kelo::Inspect
