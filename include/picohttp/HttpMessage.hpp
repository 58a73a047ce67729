#pragma once

#include <memory>
#include <utility>

#include <core/Message.hpp>
#include <picohttp/Export.hpp>
#include <picohttp/HeaderRange.hpp>

namespace Kelo::Transport::PicoHttp {

/// A parsed request presented through the framework's message interface.
///
/// It co-owns its record and hands out header ranges over it; the received bytes the record
/// points into must outlive every range in use.
class KELO_PICOHTTP_API HttpRequest final : public Kelo::Transport::Http::HttpRequest {
public:
    /// Wraps `record`, which must be non-null and completely parsed. Throws nothing.
    explicit HttpRequest(std::shared_ptr<ServerDetail::Request> record) noexcept
        : record_(std::move(record)), headers_(record_) {}

    /// The message's own range, rewound. Allocates nothing; the reference lives as long as
    /// the message, and all callers share its position.
    Kelo::Transport::HeaderRange& headers() const override;

    /// A new range over the record, the caller its only owner; it may outlive the message.
    /// One allocation; throws `std::bad_alloc`, leaving the message unchanged.
    std::shared_ptr<Kelo::Transport::HeaderRange> headersPtr() const override;

private:
    std::shared_ptr<ServerDetail::Request> record_;
    mutable HeaderRequestRange headers_;
};

/// A parsed response presented through the framework's message interface.
///
/// The same contract as `HttpRequest`.
class KELO_PICOHTTP_API HttpResponse final : public Kelo::Transport::Http::HttpResponse {
public:
    /// Wraps `record`, which must be non-null and completely parsed. Throws nothing.
    explicit HttpResponse(std::shared_ptr<ClientDetail::Response> record) noexcept
        : record_(std::move(record)), headers_(record_) {}

    /// The message's own range, rewound. Allocates nothing.
    Kelo::Transport::HeaderRange& headers() const override;

    /// A new range over the record, the caller its only owner. One allocation; throws
    /// `std::bad_alloc`, leaving the message unchanged.
    std::shared_ptr<Kelo::Transport::HeaderRange> headersPtr() const override;

private:
    std::shared_ptr<ClientDetail::Response> record_;
    mutable HeaderResponseRange headers_;
};

} // namespace Kelo::Transport::PicoHttp
