// The builds of the parser against each other. Checks that the SSE4.2 and the AVX2 build,
// where they run, give the baseline build's result, views and header count on the same bytes
// as a request, a response and a header block, in a buffer of exactly its size (so that
// AddressSanitizer sees any read past its end), with the lastLen the fuzzer chose.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"

#include "src/parse/BuildChoice.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp::Internal;
using Kelo::Fuzz::Check;

// Everything one parse reports, pointers as offsets from the buffer (-1 for null).
std::vector<long> Outcome(ParserTable const& build, int kind, char const* bytes, std::size_t size,
                          std::size_t lastLen) {
    char const* text = nullptr;
    std::size_t textLen = 0;
    char const* path = nullptr;
    std::size_t pathLen = 0;
    int minorVersion = 0;
    int status = 0;
    std::array<phr_header, 16> headers{};
    std::size_t count = headers.size();
    int result = 0;
    if (kind == 0) {
        result = build.parseRequest(bytes, size, &text, &textLen, &path, &pathLen, &minorVersion,
                                    headers.data(), &count, lastLen);
    } else if (kind == 1) {
        result = build.parseResponse(bytes, size, &minorVersion, &status, &text, &textLen,
                                     headers.data(), &count, lastLen);
    } else {
        result = build.parseHeaders(bytes, size, headers.data(), &count, lastLen);
    }
    auto const offset = [bytes](char const* p) { return p == nullptr ? -1L : p - bytes; };
    std::vector<long> out = {result,
                             minorVersion,
                             status,
                             offset(text),
                             static_cast<long>(textLen),
                             offset(path),
                             static_cast<long>(pathLen),
                             static_cast<long>(count)};
    for (std::size_t i = 0; i < count && i < headers.size(); ++i) {
        out.insert(out.end(), {offset(headers[i].name), static_cast<long>(headers[i].name_len),
                               offset(headers[i].value), static_cast<long>(headers[i].value_len)});
    }
    return out;
}

std::vector<ParserTable const*> const& WiderBuilds() {
    static std::vector<ParserTable const*> const builds = [] {
        std::vector<ParserTable const*> found;
        for (ParserBuild build : {ParserBuild::Sse42, ParserBuild::Avx2}) {
            if (CanRun(build, DetectCpuFeatures())) {
                found.push_back(&TableOf(build));
            }
        }
        return found;
    }();
    return builds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    int const kind = input.ConsumeIntegralInRange(0, 2);
    auto const lastLen = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::string const bytes = input.ConsumeRemainingBytesAsString();
    auto const copy = Kelo::Fuzz::ExactCopy(bytes.data(), bytes.size());
    // The parser reads from lastLen - 3 on; a lastLen beyond the buffer is the caller's fault.
    std::size_t const last = lastLen > bytes.size() ? 0 : lastLen;
    std::vector<long> const expected = Outcome(BaselineBuild, kind, copy.get(), bytes.size(), last);
    for (ParserTable const* build : WiderBuilds()) {
        Check(Outcome(*build, kind, copy.get(), bytes.size(), last) == expected,
              "a build parses the bytes as the baseline build does");
    }
    return 0;
}
