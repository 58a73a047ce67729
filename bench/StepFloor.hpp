#pragma once

// The least a reader that gives one step a call (Head, then Data, then End) can do, for the
// read benchmarks to measure what that form of interface costs by itself, beside the loop by
// hand that makes no step calls. It parses each head whole with PhrParse and frames it with
// FramingOf, as that loop does, and reads Content-Length bodies and messages without one;
// nothing else: no limits, no Host or line-end checks, no chunked bodies, no incremental
// heads. It is a benchmark's yardstick, not a reader.

#include <cstdint>

#include <boost/asio/buffer.hpp>

#include <picohttp/MessageReader.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Bench {

class StepFloorReader {
public:
    // One step over `bytes`, as RequestReader::Read gives it; `trailers` is not used. Defined
    // in its own file, so that the benchmark calls it out of line, as callers call the
    // library. Error for a head that does not parse, or a body that is not a Content-Length.
    Transport::PicoHttp::ReadStep Read(boost::asio::mutable_buffer bytes,
                                       Transport::PicoHttp::PhrRequest& head,
                                       Transport::PicoHttp::PhrHeaders* trailers) noexcept;
    // Back to the state before a first head.
    void Reset() noexcept { *this = StepFloorReader(); }

private:
    enum class Phase : std::uint8_t { BeforeHead, Body, BodyEnd };
    Phase phase_ = Phase::BeforeHead;
    std::uint64_t bodyLeft_ = 0;
};

} // namespace Kelo::Bench
