#include <picohttp/Version.hpp>

namespace Kelo::Transport::PicoHttp {

// Compiled into the library, so that the number is the one of the library's own build, not
// that of the headers its caller was compiled with.
int LibraryVersion() noexcept { return KELO_PICOHTTP_VERSION; }

} // namespace Kelo::Transport::PicoHttp
