#pragma once

#include <memory>

#include <core/Export.hpp>
#include <core/Header.hpp>
#include <core/Range.hpp>

namespace Kelo::Transport {

/// The range type through which messages hand out their headers.
using HeaderRange = Kelo::ForwardRange<Header const&>;

/// Root of the transport's message classes. Holds no data.
class KELO_CORE_API TransportMessage {
public:
    virtual ~TransportMessage() = default;
};

namespace Http {

/// An HTTP message, whose headers can be walked.
class KELO_CORE_API HttpMessage : public TransportMessage {
public:
    /// The message's own header range, rewound to its first element.
    ///
    /// The range belongs to the message: the reference stays valid for as long as the message
    /// lives and must not be deleted. Every call returns the same range, so a call restarts a
    /// walk that another holder of the reference has under way.
    virtual HeaderRange& headers() const = 0;

    /// A new header range, independent of `headers()` and of every other range from this
    /// call, that the caller co-owns; it is freed with its last shared pointer.
    ///
    /// Throws `std::bad_alloc` when memory for the range cannot be had.
    virtual std::shared_ptr<HeaderRange> headersPtr() const = 0;
};

/// An HTTP request.
class KELO_CORE_API HttpRequest : public HttpMessage {};

/// An HTTP response.
class KELO_CORE_API HttpResponse : public HttpMessage {};

} // namespace Http
} // namespace Kelo::Transport
