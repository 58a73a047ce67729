// Outer record types as a transport might get them wrong, one per KELO_CASE_* macro, each
// checked the way the transport checks its own. tests/compile-fail/CMakeLists.txt names the
// error each case must give; KELO_CASE_SOUND is the control, which must compile.

#include <cstddef>
#include <string>

#include <picohttp/OuterRecord.hpp>

namespace Kelo::Transport::PicoHttp {

struct Tag {
    int tag = 0;
};

#if defined(KELO_CASE_SOUND)
namespace ServerDetail {
struct Request {
    PhrRequest record;
    std::string id;
};
} // namespace ServerDetail
namespace ClientDetail {
struct Response : PhrResponse {
    std::string id;
};
} // namespace ClientDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);
KELO_PICOHTTP_OUTER_RECORD_BASE(ClientDetail::Response);

#elif defined(KELO_CASE_MEMBER_SECOND)
namespace ServerDetail {
struct Request {
    std::string id;
    PhrRequest record;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);

#elif defined(KELO_CASE_RESPONSE_MEMBER_SECOND)
namespace ClientDetail {
struct Response {
    std::size_t bodyOffset;
    PhrResponse record;
};
} // namespace ClientDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ClientDetail::Response, record);

#elif defined(KELO_CASE_MEMBER_VIRTUAL_FUNCTION)
namespace ServerDetail {
struct Request {
    PhrRequest record;
    virtual ~Request() = default;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);

#elif defined(KELO_CASE_MEMBER_VIRTUAL_BASE)
namespace ServerDetail {
struct Request : virtual Tag {
    PhrRequest record;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);

#elif defined(KELO_CASE_MEMBER_WRONG_RECORD)
namespace ServerDetail {
struct Request {
    PhrResponse record;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);

#elif defined(KELO_CASE_BASE_SECOND)
namespace ServerDetail {
struct Request : Tag, PhrRequest {};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);

#elif defined(KELO_CASE_BASE_VIRTUAL_FUNCTION)
namespace ClientDetail {
struct Response : PhrResponse {
    virtual void Reset() {}
};
} // namespace ClientDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ClientDetail::Response);

#elif defined(KELO_CASE_BASE_VIRTUAL_RECORD)
namespace ServerDetail {
struct Request : virtual PhrRequest {};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);

#elif defined(KELO_CASE_BASE_OTHER_VIRTUAL_BASE)
namespace ServerDetail {
struct Request : PhrRequest, virtual Tag {};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);

#elif defined(KELO_CASE_BASE_HIDDEN_FIELD)
namespace ServerDetail {
struct Request : PhrRequest {
    std::string method;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);

#elif defined(KELO_CASE_BASE_NOT_DERIVED)
namespace ServerDetail {
struct Request {
    PhrRequest record;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request);

#elif defined(KELO_CASE_NOT_OUTER)
struct Request {
    PhrRequest record;
};
KELO_PICOHTTP_OUTER_RECORD_MEMBER(Request, record);

#else
#error "no KELO_CASE_* defined"
#endif

} // namespace Kelo::Transport::PicoHttp
