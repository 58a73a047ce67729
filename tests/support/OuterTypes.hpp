#pragma once

// The transport's outer record types, as the tests define them. The library only declares
// them; each test executable that links them defines them once, with the record either as the
// first member or, when KELO_TEST_OUTER_AS_BASE is 1, as the first base class, so that both
// layouts the library promises to handle are exercised.

#include <cstddef>
#include <string>
#include <type_traits>

#include <picohttp/PhrRecords.hpp>

#ifndef KELO_TEST_OUTER_AS_BASE
#define KELO_TEST_OUTER_AS_BASE 0
#endif

namespace Kelo::Transport::PicoHttp {

#if KELO_TEST_OUTER_AS_BASE

namespace ServerDetail {
struct Request : PhrRequest {
    // Transport state after the record, as a real transport has.
    std::size_t bodyOffset = 0;
};
} // namespace ServerDetail

namespace ClientDetail {
struct Response : PhrResponse {
    std::size_t bodyOffset = 0;
};
} // namespace ClientDetail

inline PhrRequest& RecordOf(ServerDetail::Request& outer) { return outer; }
inline PhrResponse& RecordOf(ClientDetail::Response& outer) { return outer; }

static_assert(std::is_base_of_v<PhrRequest, ServerDetail::Request> &&
              !std::is_polymorphic_v<ServerDetail::Request>);
static_assert(std::is_base_of_v<PhrResponse, ClientDetail::Response> &&
              !std::is_polymorphic_v<ClientDetail::Response>);

#else

namespace ServerDetail {
struct Request {
    PhrRequest record;
    std::size_t bodyOffset = 0;
};
} // namespace ServerDetail

namespace ClientDetail {
struct Response {
    PhrResponse record;
    std::size_t bodyOffset = 0;
};
} // namespace ClientDetail

inline PhrRequest& RecordOf(ServerDetail::Request& outer) { return outer.record; }
inline PhrResponse& RecordOf(ClientDetail::Response& outer) { return outer.record; }

static_assert(std::is_standard_layout_v<ServerDetail::Request> &&
              offsetof(ServerDetail::Request, record) == 0);
static_assert(std::is_standard_layout_v<ClientDetail::Response> &&
              offsetof(ClientDetail::Response, record) == 0);

#endif

} // namespace Kelo::Transport::PicoHttp
