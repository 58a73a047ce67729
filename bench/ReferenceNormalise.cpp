// The reference normalisation, built into a shared library of its own, so that the benchmark
// calls it across a library boundary as it calls TolowerAndSortHeaders: the comparison is
// then between the two implementations, not between a call into a library and an inlined one.
// It is the tests' reference written as a transport would write it with the framework at
// hand: Kelo::InplaceLower on each name, as TolowerAndSortHeaders must call it, then
// std::stable_sort.

#include <core/InplaceLower.hpp>

#include "ReferenceNormalise.hpp"
#include "support/ReferenceNormalise.hpp"

namespace Kelo::Bench {

void ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers) {
    Kelo::Test::ReferenceNormalise(headers,
                                   [](boost::string_view name) { Kelo::InplaceLower(name); });
}

} // namespace Kelo::Bench
