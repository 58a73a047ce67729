#pragma once

#include <memory>

#include <picohttp/PhrRecords.hpp>

// The one way the views read a record. The outer types are only declared to the library, so
// their records are reached through a pointer to the outer object: PhrRecords.hpp requires
// the record to sit at its start (first member of a standard-layout type, or first base).

namespace Kelo::Transport::PicoHttp::Internal {

inline PhrRequest const& RecordOf(std::shared_ptr<ServerDetail::Request> const& outer) noexcept {
    return *reinterpret_cast<PhrRequest const*>(outer.get());
}

inline PhrResponse const& RecordOf(std::shared_ptr<ClientDetail::Response> const& outer) noexcept {
    return *reinterpret_cast<PhrResponse const*>(outer.get());
}

} // namespace Kelo::Transport::PicoHttp::Internal
