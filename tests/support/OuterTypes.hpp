#pragma once

// The transport's outer record types, as the tests define them. The library only declares
// them; each test executable that links them defines them once, with the record either as the
// first member or, when KELO_TEST_OUTER_AS_BASE is 1, as the first base class, so that both
// layouts the library promises to handle are exercised.

#include <cstddef>

#include <picohttp/OuterRecord.hpp>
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

KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);
KELO_PICOHTTP_OUTER_RECORD_BASE(ClientDetail::Response);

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

KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ClientDetail::Response, record);

#endif

} // namespace Kelo::Transport::PicoHttp
