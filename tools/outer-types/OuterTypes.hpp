#pragma once

// The transport's outer record types, as the programs that play the transport define them
// (kelo-phr-inspect and the examples): each holds its parse record as its first member, and
// the layout the library relies on is pinned beside the definition.

#include <cstddef>
#include <type_traits>

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

namespace ServerDetail {
struct Request {
    PhrRequest record;
};
static_assert(std::is_standard_layout_v<Request> && offsetof(Request, record) == 0);
} // namespace ServerDetail

namespace ClientDetail {
struct Response {
    PhrResponse record;
};
static_assert(std::is_standard_layout_v<Response> && offsetof(Response, record) == 0);
} // namespace ClientDetail

} // namespace Kelo::Transport::PicoHttp
