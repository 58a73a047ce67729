#pragma once

// The authority of RFC 3986 3.2: uri-host [ ":" port ], the host an IP-literal in brackets, an
// IPv4address or a reg-name. One grammar for the two places that read one: the readers' check of
// a request's Host value, and the parser's check of a CONNECT request's target, which calls
// kelo_phr_is_connect_authority
// (cmake/patches/0006-take-targets-in-the-forms-of-their-method.patch).

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/ByteClasses.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

// Where the authority stands, and so how its port and its host are read.
enum class AuthorityForm : std::uint8_t {
    // A Host value (RFC 9112 3.2): the port may be left out, and may be empty (port is *DIGIT);
    // a reg-name holds no comma, since a Host value with a comma is a list of hosts, two Host
    // lines joined.
    HostValue,
    // The authority-form of a CONNECT target (RFC 9112 3.2.3): the port is required and is a
    // value from 1 to 65535 in 1 to 5 digits (a server rejects an empty or invalid port, RFC 9110
    // 9.3.6); a reg-name may hold any sub-delim.
    ConnectTarget,
};

namespace AuthorityInternal {

// unreserved / sub-delims of RFC 3986 (2.2, 2.3), but for the comma, which only some forms take.
inline constexpr ByteSet IsHostNameChar(LettersAndDigits, "-._~!$&'()*+;=");

// An IPv4address of RFC 3986 3.2.2 in [p, end): four dec-octets from 0 to 255, without
// leading zeros.
inline bool IsIpv4Address(char const* p, char const* end) noexcept {
    for (int octet = 0; octet != 4; ++octet) {
        if (octet != 0) {
            if (p == end || *p != '.') {
                return false;
            }
            ++p;
        }
        char const* const start = p;
        int value = 0;
        for (; p != end && IsDigit(*p) && p - start < 3; ++p) {
            value = value * 10 + (*p - '0');
        }
        if (p == start || value > 255 || (p - start > 1 && *start == '0')) {
            return false;
        }
    }
    return p == end;
}

// An IPv6address of RFC 3986 3.2.2 in [p, end): eight pieces of 1 to 4 hex digits, the last
// two of which may be an IPv4address, with one "::" for one or more pieces of zeros.
inline bool IsIpv6Address(char const* p, char const* end) noexcept {
    int pieces = 0;
    bool elided = false;
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
        elided = true;
        p += 2;
        if (p == end) {
            return true;
        }
    }
    for (;;) {
        char const* const start = p;
        while (p != end && IsHexDigit(*p) && p - start < 4) {
            ++p;
        }
        if (p == start) {
            return false;
        }
        if (p != end && *p == '.') {
            if (!IsIpv4Address(start, end)) {
                return false;
            }
            pieces += 2;
            break;
        }
        if (++pieces > 8) {
            return false;
        }
        if (p == end) {
            break;
        }
        if (*p++ != ':' || p == end) {
            return false;
        }
        if (*p == ':') {
            if (elided) {
                return false;
            }
            elided = true;
            if (++p == end) {
                break;
            }
        }
    }
    return elided ? pieces <= 7 : pieces == 8;
}

// An IPvFuture of RFC 3986 3.2.2: "v", hex digits, ".", then unreserved, sub-delims or ":".
inline bool IsIpvFuture(char const* p, char const* end) noexcept {
    if (p == end || (*p != 'v' && *p != 'V')) {
        return false;
    }
    char const* const start = ++p;
    while (p != end && IsHexDigit(*p)) {
        ++p;
    }
    if (p == start || p == end || *p++ != '.' || p == end) {
        return false;
    }
    for (; p != end; ++p) {
        if (!(IsHostNameChar(*p) || *p == ',' || *p == ':')) {
            return false;
        }
    }
    return true;
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `at` that is a letter, a digit, '-' or '.'.
inline unsigned PlainHostBytes(char const* at) noexcept {
    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
    // x is in [low, low + span] when x - low, wrapping, is at most span unsigned.
    auto const within = [](__m128i x, char low, char span) {
        __m128i const offset = _mm_sub_epi8(x, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(span)), offset);
    };
    __m128i const letter = within(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z' - 'a');
    __m128i const digit = within(bytes, '0', '9' - '0');
    __m128i const mark = within(bytes, '-', '.' - '-');
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)));
}
#endif

// The first byte at or after `p`, before `end`, that is not a letter, a digit, '-' or '.':
// the bytes of nearly every host name, 16 at a time. Reads no byte before `floor`, the first
// byte that may be read, nor any at or after `end`; the byte-wise rule takes over from the
// byte it gives.
inline char const* SkipPlainHostBytes(char const* p, char const* end, char const* floor) noexcept {
#if defined(__SSE2__)
    constexpr std::ptrdiff_t Block = 16;
    constexpr unsigned All = 0xFFFF;
    for (; end - p >= Block; p += Block) {
        unsigned const plain = PlainHostBytes(p);
        if (plain != All) {
            return p + __builtin_ctz(~plain);
        }
    }
    std::ptrdiff_t const rest = end - p;
    if (rest != 0 && end - floor >= Block) {
        // The block that ends at `end`, its first bytes already looked at.
        unsigned const plain = PlainHostBytes(end - Block) >> (Block - rest);
        return plain == (1U << rest) - 1 ? end : p + __builtin_ctz(~plain);
    }
#else
    static_cast<void>(end);
    static_cast<void>(floor);
#endif
    return p;
}

} // namespace AuthorityInternal

// Whether [p, end) is an authority of the given form, the host not empty. Reads no byte at or
// after `end`, nor any before `floor`, which is at or before `p`: the bytes from `floor` on are
// the caller's, so that the last bytes of a host name can be looked at in one load.
// Inlined where it is called, with its form known there: the readers check the Host of every
// request, and a call cost them some 3 % of the time of a request with a short body (Zen 5).
[[gnu::always_inline]] inline bool IsAuthority(char const* p, char const* end, char const* floor,
                                               AuthorityForm form) noexcept {
    using namespace AuthorityInternal;
    bool const connect = form == AuthorityForm::ConnectTarget;
    if (p != end && *p == '[') {
        char const* const close = static_cast<char const*>(std::memchr(p, ']', end - p));
        if (close == nullptr || !(IsIpv6Address(p + 1, close) || IsIpvFuture(p + 1, close))) {
            return false;
        }
        p = close + 1;
    } else {
        char const* const host = p;
        p = SkipPlainHostBytes(p, end, floor);
        for (;;) {
            while (p != end && (IsHostNameChar(*p) || (connect && *p == ','))) {
                ++p;
            }
            if (p == end || *p != '%' || end - p < 3 || !IsHexDigit(p[1]) || !IsHexDigit(p[2])) {
                break;
            }
            p += 3;
        }
        if (p == host) {
            return false;
        }
    }
    if (p == end) {
        return !connect;
    }
    if (*p++ != ':' || end - p > 5 || (connect && p == end)) {
        return false;
    }
    std::uint32_t port = 0;
    for (; p != end; ++p) {
        if (!IsDigit(*p)) {
            return false;
        }
        port = port * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return port <= 65535 && (port != 0 || !connect);
}

} // namespace Kelo::Transport::PicoHttp::Internal

extern "C" {
// IsAuthority of the ConnectTarget form, for the parser's C code: 1 or 0.
int kelo_phr_is_connect_authority(char const* floor, char const* p, char const* end);
}
