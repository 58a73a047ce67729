#pragma once

// The transport's outer record types, as the programs that play the transport define them
// (kelo-phr-inspect and the examples): each holds its parse record as its first member, and
// the layout the library relies on is checked beside the definition.

#include <picohttp/OuterRecord.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

namespace ServerDetail {
struct Request {
    PhrRequest record;
};
} // namespace ServerDetail

namespace ClientDetail {
struct Response {
    PhrResponse record;
};
} // namespace ClientDetail

} // namespace Kelo::Transport::PicoHttp

KELO_PICOHTTP_OUTER_RECORD_MEMBER(Kelo::Transport::PicoHttp::ServerDetail::Request, record);
KELO_PICOHTTP_OUTER_RECORD_MEMBER(Kelo::Transport::PicoHttp::ClientDetail::Response, record);
