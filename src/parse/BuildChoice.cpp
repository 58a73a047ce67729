#include <valgrind/valgrind.h>

#include "parse/BuildChoice.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

CpuFeatures DetectCpuFeatures() noexcept {
    __builtin_cpu_init();
    CpuFeatures features;
    features.sse42 = __builtin_cpu_supports("sse4.2") != 0;
    features.avx2 = __builtin_cpu_supports("avx2") != 0;
    features.bmi1 = __builtin_cpu_supports("bmi") != 0;
    features.bmi2 = __builtin_cpu_supports("bmi2") != 0;
    // Only the SSE4.2 build cannot run under valgrind, and only a CPU with SSE4.2 but no AVX2
    // gets it: that is the one case for which valgrind's header is needed.
    features.underValgrind = RUNNING_ON_VALGRIND != 0;
    return features;
}

} // namespace Kelo::Transport::PicoHttp::Internal
