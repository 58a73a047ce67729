#pragma once

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp::Internal {

// Readies a record's header block for a parser call: the count becomes the capacity, which
// the parser reads before it writes the number of headers found, and the entries are handed
// over as the parser's own header type, whose layout PhrHeader pins.
inline phr_header* PrepareParserHeaders(PhrHeaders& headers) noexcept {
    headers.count = PhrHeaderCapacity;
    return reinterpret_cast<phr_header*>(headers.entries.data());
}

} // namespace Kelo::Transport::PicoHttp::Internal
