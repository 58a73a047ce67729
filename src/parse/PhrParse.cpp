#include <picohttp/PhrParse.hpp>

#include "parse/ParserDispatch.hpp"
#include "parse/ParserHeaders.hpp"

namespace Kelo::Transport::PicoHttp {
namespace {

// With a non-zero lastLen the parser looks for the end of the head from lastLen - 3 and stops
// only at the exact end of the buffer, so a lastLen beyond the buffer would run it past the
// end. A full parse from the start gives what a correct call would.
unsigned long BoundedLastLen(boost::asio::const_buffer const& buffer, unsigned long lastLen) {
    return lastLen > buffer.size() ? 0 : lastLen;
}

char const* BytesOf(boost::asio::const_buffer const& buffer) {
    return static_cast<char const*>(buffer.data());
}

} // namespace

int PhrParse(boost::asio::const_buffer buffer, PhrRequest& request,
             unsigned long lastLen) noexcept {
    phr_header* const headers = Internal::PrepareParserHeaders(request.headers);
    return Internal::CallBuildFor<&Internal::ParserTable::parseRequest>(
        buffer.size(), BytesOf(buffer), buffer.size(), &request.method, &request.methodLen,
        &request.path, &request.pathLen, &request.minorVersion, headers, &request.headers.count,
        BoundedLastLen(buffer, lastLen));
}

int PhrParse(boost::asio::const_buffer buffer, PhrResponse& response,
             unsigned long lastLen) noexcept {
    phr_header* const headers = Internal::PrepareParserHeaders(response.headers);
    return Internal::CallBuildFor<&Internal::ParserTable::parseResponse>(
        buffer.size(), BytesOf(buffer), buffer.size(), &response.minorVersion, &response.status,
        &response.reason, &response.reasonLen, headers, &response.headers.count,
        BoundedLastLen(buffer, lastLen));
}

} // namespace Kelo::Transport::PicoHttp
