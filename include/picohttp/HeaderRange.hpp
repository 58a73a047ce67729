#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/utility/string_view.hpp>

#include <core/Header.hpp>
#include <core/Range.hpp>
#include <picohttp/Export.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

namespace Internal {
template <typename Range>
class HeaderRangeSteps;
} // namespace Internal

/// A header handed out by the header ranges: two views, owning nothing.
class KELO_PICOHTTP_API Header final : public Kelo::Transport::Header {
public:
    /// A header whose name and value are both empty (null pointer, length 0).
    Header() noexcept = default;
    /// A header of the two views, as given: nothing is copied, so both stay valid only as
    /// long as the bytes they view.
    Header(boost::string_view name, boost::string_view value) noexcept;
    ~Header() override;

    /// A header of the same two views; the bytes they view are not copied.
    Header(Header const&) noexcept = default;
    /// Takes the other header's two views; the bytes they view are not copied.
    Header& operator=(Header const&) noexcept = default;

    /// The name view given at construction. Throws nothing.
    boost::string_view name() const override;
    /// The value view given at construction. Throws nothing.
    boost::string_view value() const override;

private:
    // The ranges set the two views of the header they show in place.
    template <typename Range>
    friend class Internal::HeaderRangeSteps;

    boost::string_view name_;
    boost::string_view value_;
};

/// Where a header range stands.
enum class HeaderRangeState : std::int32_t {
    FirstPseudo = 0,  ///< at ":method" or ":status"
    SecondPseudo = 1, ///< at ":path" or ":reason"
    InHeaders = 2,    ///< at the parsed header under the cursor
};

/// Walks a parsed request: (":method", method), (":path", path), then every parsed header in
/// the order of the record's header array.
///
/// A header whose name pointer is null (a continuation line that was not normalised) comes
/// out under the name that `front()` reported last. The range keeps the record alive, not
/// the received bytes: names and values are views of those bytes, valid while they stay in
/// place; the pseudo-header names are constant text. The reference `front()` returns lives
/// as long as the range, and each call of `front()` overwrites it.
class KELO_PICOHTTP_API HeaderRequestRange final
    : public Kelo::ForwardRange<Kelo::Transport::Header const&> {
public:
    /// Adds one owner to `record`, which must be non-null and parsed: the range walks as many
    /// headers as the record holds now, also after `reset()`, and never more than
    /// `PhrHeaderCapacity`, whatever a hand-filled `headers.count` says.
    explicit HeaderRequestRange(std::shared_ptr<ServerDetail::Request> const& record) noexcept;
    ~HeaderRequestRange() override;

    /// The current element. Precondition: `empty()` is false (an assertion checks it in
    /// builds without `NDEBUG`; otherwise the result is undefined).
    Kelo::Transport::Header const& front() override;
    /// Steps to the next element. Precondition: `empty()` is false (checked as for
    /// `front()`).
    void popFront() override;
    /// Whether the walk has passed the last header. Throws nothing.
    bool empty() const override;
    /// Goes back to ":method" and the record's first header.
    void reset() override;

private:
    friend class Internal::HeaderRangeSteps<HeaderRequestRange>;

    std::shared_ptr<ServerDetail::Request> record_;
    HeaderRangeState state_;
    PhrHeader const* cursor_;
    PhrHeader const* end_;
    Header header_;
    boost::string_view rememberedName_;
};

/// Walks a parsed response: (":status", the status as decimal text), (":reason", reason),
/// then every parsed header in the order of the record's header array.
///
/// The same contract as `HeaderRequestRange`. The status value is a view of text the range
/// owns (at most 11 characters, held without allocation), valid as long as the range lives.
class KELO_PICOHTTP_API HeaderResponseRange final
    : public Kelo::ForwardRange<Kelo::Transport::Header const&> {
public:
    /// Adds one owner to `record`, which must be non-null and parsed; it walks at most
    /// `PhrHeaderCapacity` headers, as the request range does.
    explicit HeaderResponseRange(std::shared_ptr<ClientDetail::Response> const& record) noexcept;
    ~HeaderResponseRange() override;

    /// The current element. Precondition: `empty()` is false (an assertion checks it in
    /// builds without `NDEBUG`; otherwise the result is undefined).
    Kelo::Transport::Header const& front() override;
    /// Steps to the next element. Precondition: `empty()` is false (checked as for
    /// `front()`).
    void popFront() override;
    /// Whether the walk has passed the last header. Throws nothing.
    bool empty() const override;
    /// Goes back to ":status" and the record's first header.
    void reset() override;

private:
    friend class Internal::HeaderRangeSteps<HeaderResponseRange>;

    std::shared_ptr<ClientDetail::Response> record_;
    HeaderRangeState state_;
    std::string statusText_;
    PhrHeader const* cursor_;
    PhrHeader const* end_;
    Header header_;
    boost::string_view rememberedName_;
};

} // namespace Kelo::Transport::PicoHttp
