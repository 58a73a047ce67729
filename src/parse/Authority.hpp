#pragma once

// The authority of RFC 3986 3.2: uri-host [ ":" port ], the host an IP-literal in brackets, an
// IPv4address or a reg-name. One grammar for the two places that read one: the readers' check of
// a request's Host value, and the parser's check of a CONNECT request's target, which calls
// kelo_phr_is_connect_authority
// (cmake/patches/0006-take-targets-in-the-forms-of-their-method.patch).

#include <cstdint>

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

// Whether [p, end) is an authority of the given form, the host not empty. Reads no byte at or
// after `end`, nor any before `floor`, which is at or before `p`: the bytes from `floor` on are
// the caller's, so that the last bytes of a host name can be looked at in one load.
bool IsAuthority(char const* p, char const* end, char const* floor, AuthorityForm form) noexcept;

} // namespace Kelo::Transport::PicoHttp::Internal

extern "C" {
// IsAuthority of the ConnectTarget form, for the parser's C code: 1 or 0.
int kelo_phr_is_connect_authority(char const* floor, char const* p, char const* end);
}
