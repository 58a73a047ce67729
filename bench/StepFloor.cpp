#include <algorithm>
#include <cstddef>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrParse.hpp>

#include "StepFloor.hpp"

namespace Kelo::Bench {

using namespace Transport::PicoHttp;

ReadStep StepFloorReader::Read(boost::asio::mutable_buffer bytes, PhrRequest& head,
                               PhrHeaders* /*trailers*/) noexcept {
    char const* const data = static_cast<char const*>(bytes.data());
    switch (phase_) {
    case Phase::BeforeHead: {
        int const result = PhrParse(bytes, head, 0);
        if (result <= 0) {
            return {result == -2 ? ReadEvent::NeedMore : ReadEvent::Error, 0, {}};
        }
        // Only the two fields used are taken from the framing: a copy of the whole record
        // read back in wide loads what FramingOf had just stored in narrow ones, and waited
        // (1.21 of the loop by hand's time on Content-Length bodies, against 1.17; Zen 5).
        MessageFraming const framing = FramingOf(head);
        if (framing.body == BodyFraming::Length) {
            bodyLeft_ = framing.length;
        } else if (framing.body == BodyFraming::None) {
            bodyLeft_ = 0;
        } else {
            return {ReadEvent::Error, 0, {}};
        }
        phase_ = bodyLeft_ == 0 ? Phase::BodyEnd : Phase::Body;
        return {ReadEvent::Head, static_cast<std::size_t>(result), {}};
    }
    case Phase::Body: {
        auto const take =
            static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, bytes.size()));
        if (take == 0) {
            return {ReadEvent::NeedMore, 0, {}};
        }
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) {
            phase_ = Phase::BodyEnd;
        }
        return {ReadEvent::Data, take, boost::string_view(data, take)};
    }
    case Phase::BodyEnd:
        phase_ = Phase::BeforeHead;
        return {ReadEvent::End, 0, {}};
    }
    return {ReadEvent::Error, 0, {}};
}

} // namespace Kelo::Bench
