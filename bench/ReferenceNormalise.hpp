#pragma once

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Bench {

// What TolowerAndSortHeaders does, written the straightforward way: Kelo::InplaceLower on each
// name and the tests' reference (tests/support/ReferenceNormalise.hpp) around it.
__attribute__((visibility("default"))) void
ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers);

} // namespace Kelo::Bench
