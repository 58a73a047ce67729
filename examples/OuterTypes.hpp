#pragma once

// The transport's outer record types as the examples define them: each holds its parse
// record first, which is all the library asks of them.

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
