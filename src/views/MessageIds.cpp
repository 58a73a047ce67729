#include "views/MessageIds.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

// One translation unit, so they are built in this order and destroyed in the reverse one.
std::string const InvalidContentTypeId = "kelo.invalid.content.type";
std::string const RequestExceedsMaxSizeId = "kelo.request.exceeds.max.size";
std::string const InvalidRequestId = "kelo.invalid.request";

} // namespace Kelo::Transport::PicoHttp::Internal
