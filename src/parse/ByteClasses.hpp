#pragma once

// Sets of bytes, as tables made at compile time: the readers and the authority grammar look up
// every byte of what they check in them.

#include <cstddef>

namespace Kelo::Transport::PicoHttp::Internal {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// A set of bytes: those of the strings given. One load a byte, where a test of ranges would be
// a chain of compares.
class ByteSet {
public:
    template <std::size_t... N>
    constexpr explicit ByteSet(char const (&... groups)[N]) noexcept {
        (Add(groups, N - 1), ...);
    }
    constexpr bool operator()(char c) const noexcept {
        return members_[static_cast<unsigned char>(c)];
    }

private:
    constexpr void Add(char const* bytes, std::size_t size) noexcept {
        for (std::size_t i = 0; i != size; ++i) {
            members_[static_cast<unsigned char>(bytes[i])] = true;
        }
    }
    bool members_[256] = {};
};

// The letters and digits, of which the sets below are made up with marks.
inline constexpr char LettersAndDigits[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

inline constexpr ByteSet IsHexDigit("0123456789abcdefABCDEF");

} // namespace Kelo::Transport::PicoHttp::Internal
