#include <picohttp/HttpMessage.hpp>

namespace Kelo::Transport::PicoHttp {

Kelo::Transport::HeaderRange& HttpRequest::headers() const {
    headers_.reset();
    return headers_;
}

std::shared_ptr<Kelo::Transport::HeaderRange> HttpRequest::headersPtr() const {
    // One block for the counts and the range; the range's constructor throws nothing, so a
    // failed allocation is the only way out and leaves the message as it was.
    return std::make_shared<HeaderRequestRange>(record_);
}

Kelo::Transport::HeaderRange& HttpResponse::headers() const {
    headers_.reset();
    return headers_;
}

std::shared_ptr<Kelo::Transport::HeaderRange> HttpResponse::headersPtr() const {
    return std::make_shared<HeaderResponseRange>(record_);
}

} // namespace Kelo::Transport::PicoHttp
