#include <core/Header.hpp>
#include <core/Message.hpp>
#include <core/Range.hpp>
#include <typeinfo>

// The framework's interfaces have no key function, so their type information is emitted only
// where it is used. The library exports it, so that dynamic_cast and catch across the
// library's boundary see one definition; naming each type here makes sure it is emitted.
namespace Kelo::Transport::PicoHttp {
namespace {

[[maybe_unused]] __attribute__((used)) std::type_info const* const interfaceTypes[] = {
    &typeid(Kelo::Transport::Header),
    &typeid(Kelo::Range<Kelo::Transport::Header const&>),
    &typeid(Kelo::ForwardRange<Kelo::Transport::Header const&>),
    &typeid(Kelo::Transport::TransportMessage),
    &typeid(Kelo::Transport::Http::HttpMessage),
    &typeid(Kelo::Transport::Http::HttpRequest),
    &typeid(Kelo::Transport::Http::HttpResponse),
};

} // namespace
} // namespace Kelo::Transport::PicoHttp
