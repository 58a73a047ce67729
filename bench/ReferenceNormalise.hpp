#pragma once

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Bench {

// The tests' reference normalisation (tests/support/ReferenceNormalise.hpp): what
// TolowerAndSortHeaders does, written the straightforward way.
__attribute__((visibility("default"))) void
ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers);

} // namespace Kelo::Bench
