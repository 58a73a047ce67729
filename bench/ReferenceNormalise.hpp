#pragma once

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Bench {

// Lower-cases with a plain loop, names continuation lines and sorts with std::stable_sort:
// what TolowerAndSortHeaders does, written the straightforward way.
__attribute__((visibility("default"))) void
ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers);

} // namespace Kelo::Bench
