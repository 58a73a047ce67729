// Preloaded before the library, stands in for its LibraryVersion(), so that the tool meets a
// loaded library of another version than the headers it was built with.

#include <picohttp/Version.hpp>

namespace Kelo::Transport::PicoHttp {

int LibraryVersion() noexcept { return KELO_PICOHTTP_VERSION + 1000; }

} // namespace Kelo::Transport::PicoHttp
