/*
 * Wraps the inline authority check in a function C can link to.
 */
#include "parse/Authority.hpp"

extern "C" int kelo_phr_is_connect_authority(char const* floor, char const* p, char const* end) {
    using namespace Kelo::Transport::PicoHttp::Internal;
    // IsAuthority takes floor last, not first.
    return IsAuthority(p, end, floor, AuthorityForm::ConnectTarget) ? 1 : 0;
}
