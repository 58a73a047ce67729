#pragma once

#include <string>

// The transport's message identifiers, naming its error conditions. Built when the library
// is loaded, in the order below, and not exported.

namespace Kelo::Transport::PicoHttp::Internal {

// "kelo.invalid.content.type": the content type is not valid.
extern std::string const InvalidContentTypeId;
// "kelo.request.exceeds.max.size": the request exceeds the maximum size.
extern std::string const RequestExceedsMaxSizeId;
// "kelo.invalid.request": the request is not valid.
extern std::string const InvalidRequestId;

} // namespace Kelo::Transport::PicoHttp::Internal
