#pragma once

// Names and tokens matched without regard to case, as HTTP compares them: shared by the
// framing of heads and the readers' checks of heads and trailers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Kelo::Transport::PicoHttp::Internal {

// A name or token of four or more bytes, matched without regard to the case of its letters
// and without a locale. Each word of the candidate is ORed with 0x20 where the literal has a
// letter and compared with the literal in lower case: for a letter, only its two cases give
// that byte; every other byte must be equal as it is.
template <std::size_t N>
class CaselessLiteral {
    static_assert(N >= 4, "shorter literals need no words");
    using Word = std::conditional_t<(N >= 8), std::uint64_t, std::uint32_t>;
    static constexpr std::size_t Step = sizeof(Word);
    static constexpr std::size_t Words = (N + Step - 1) / Step;

public:
    constexpr explicit CaselessLiteral(char const (&text)[N + 1]) noexcept {
        for (std::size_t i = 0; i < N; ++i) {
            char const c = text[i];
            bool const upper = c >= 'A' && c <= 'Z';
            bool const letter = upper || (c >= 'a' && c <= 'z');
            lower_[i] = upper ? static_cast<char>(c - 'A' + 'a') : c;
            mask_[i] = letter ? '\x20' : '\0';
        }
    }

    // True when the `size` bytes at `bytes` are the literal in any mix of case.
    bool Matches(char const* bytes, std::size_t size) const noexcept {
        return size == N && MatchesSized(bytes);
    }

    // The same for `bytes` of exactly N bytes. The last word may overlap the one before. The
    // differences of all words are taken together and tested once: one to three words, in a
    // loop of a fixed count that the compiler unrolls, and one branch.
    bool MatchesSized(char const* bytes) const noexcept {
        Word difference = 0;
        for (std::size_t word = 0; word < Words; ++word) {
            std::size_t const offset = word + 1 < Words ? word * Step : N - Step;
            difference |=
                (Load(bytes + offset) | Load(mask_.data() + offset)) ^ Load(lower_.data() + offset);
        }
        return difference == 0;
    }

private:
    static Word Load(char const* bytes) noexcept {
        Word word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }

    std::array<char, N> lower_{};
    std::array<char, N> mask_{};
};

template <std::size_t M>
CaselessLiteral(char const (&)[M]) -> CaselessLiteral<M - 1>;

// The names that both the framing of a head and the readers' check of trailers look for.
inline constexpr CaselessLiteral ContentLengthName("content-length");
inline constexpr CaselessLiteral TransferEncodingName("transfer-encoding");
inline constexpr CaselessLiteral HostName("host");

} // namespace Kelo::Transport::PicoHttp::Internal
