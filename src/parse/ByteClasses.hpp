#pragma once

// Tables of byte classes, made at compile time: the readers and the authority grammar look up
// every byte of what they check in them.

#include <cstddef>

namespace Kelo::Transport::PicoHttp::Internal {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of each byte as a hexadecimal digit, or -1: a table, since chunk sizes are read
// a digit at a time.
class HexDigitValues {
public:
    constexpr HexDigitValues() noexcept {
        for (auto& value : values_) {
            value = -1;
        }
        for (int digit = 0; digit != 10; ++digit) {
            values_['0' + digit] = static_cast<signed char>(digit);
        }
        for (int digit = 0; digit != 6; ++digit) {
            values_['a' + digit] = values_['A' + digit] = static_cast<signed char>(10 + digit);
        }
    }
    constexpr int operator()(char c) const noexcept {
        return values_[static_cast<unsigned char>(c)];
    }

private:
    signed char values_[256] = {};
};

inline constexpr HexDigitValues HexValue;

constexpr bool IsHexDigit(char c) noexcept { return HexValue(c) >= 0; }

// A set of bytes: the letters, the digits and the marks given.
class LettersDigitsAnd {
public:
    template <std::size_t N>
    constexpr explicit LettersDigitsAnd(char const (&marks)[N]) noexcept {
        for (char c = 'a'; c <= 'z'; ++c) {
            Set(c);
            Set(static_cast<char>(c - 'a' + 'A'));
        }
        for (char c = '0'; c <= '9'; ++c) {
            Set(c);
        }
        for (std::size_t i = 0; i + 1 < N; ++i) {
            Set(marks[i]);
        }
    }
    constexpr bool operator()(char c) const noexcept {
        return chars_[static_cast<unsigned char>(c)];
    }

private:
    constexpr void Set(char c) noexcept { chars_[static_cast<unsigned char>(c)] = true; }
    bool chars_[256] = {};
};

} // namespace Kelo::Transport::PicoHttp::Internal
