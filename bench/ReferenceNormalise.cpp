// The reference normalisation, built into a shared library of its own, so that the benchmark
// calls it across a library boundary as it calls TolowerAndSortHeaders: the comparison is
// then between the two implementations, not between a call into a library and an inlined one.

#include "ReferenceNormalise.hpp"
#include "support/ReferenceNormalise.hpp"

namespace Kelo::Bench {

void ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers) {
    Kelo::Test::ReferenceNormalise(headers);
}

} // namespace Kelo::Bench
