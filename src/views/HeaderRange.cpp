#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>

#include <picohttp/HeaderRange.hpp>

#include "views/RecordAccess.hpp"

namespace Kelo::Transport::PicoHttp {

Header::Header(boost::string_view name, boost::string_view value) noexcept
    : name_(name), value_(value) {}

Header::~Header() = default;

boost::string_view Header::name() const { return name_; }

boost::string_view Header::value() const { return value_; }

namespace {

// Pseudo-header names: views of literals, valid while the library is loaded.
constexpr boost::string_view MethodName{":method", 7};
constexpr boost::string_view PathName{":path", 5};
constexpr boost::string_view StatusName{":status", 7};
constexpr boost::string_view ReasonName{":reason", 7};

// Room for any 32-bit int in decimal: "-2147483648" is 11 characters, which a std::string
// holds in its own storage, so formatting never allocates.
constexpr std::size_t StatusTextCapacity = 11;

PhrHeader const* FirstEntry(PhrHeaders const& headers) noexcept { return headers.entries.data(); }

// A hand-filled record may say it holds more entries than its array has room for: the walk
// stops at the end of the array all the same, as normalisation and framing do.
PhrHeader const* EndEntry(PhrHeaders const& headers) noexcept {
    return headers.entries.data() + std::min(headers.count, PhrHeaderCapacity);
}

} // namespace

namespace Internal {

// The steps the two ranges share, on the fields both hold under the same names.
template <typename Range>
class HeaderRangeSteps {
public:
    // Shows a pseudo-header, whose name a continuation line right after it takes.
    static void ShowPseudo(Range& range, boost::string_view name,
                           boost::string_view value) noexcept {
        range.rememberedName_ = name;
        Show(range, name, value);
    }

    // Shows the entry under the cursor. A null name pointer marks a continuation line, which
    // goes under the name reported last; only the pointer counts: a non-null name of length 0
    // is a name.
    static void ShowEntry(Range& range) noexcept {
        PhrHeader const& entry = *range.cursor_;
        if (entry.name != nullptr) {
            range.rememberedName_ = boost::string_view(entry.name, entry.nameLen);
        }
        Show(range, range.rememberedName_, boost::string_view(entry.value, entry.valueLen));
    }

    // The header shown gets the two views in place. A header made and assigned over it took
    // two calls of the exported constructor and destructor, and its copy read back in wide
    // words what the constructor had just stored in narrow ones, which waits for the stores.
    static void Show(Range& range, boost::string_view name, boost::string_view value) noexcept {
        range.header_.name_ = name;
        range.header_.value_ = value;
    }

    static void Advance(Range& range) noexcept {
        assert(!AtEnd(range) && "popFront() on an empty header range");
        switch (range.state_) {
        case HeaderRangeState::FirstPseudo:
            range.state_ = HeaderRangeState::SecondPseudo;
            break;
        case HeaderRangeState::SecondPseudo:
            range.state_ = HeaderRangeState::InHeaders;
            break;
        case HeaderRangeState::InHeaders:
            ++range.cursor_;
            break;
        }
    }

    // Both fields are read before they are combined, which keeps a branch out of the test
    // that a walk makes after every element.
    static bool AtEnd(Range const& range) noexcept {
        bool const inHeaders = range.state_ == HeaderRangeState::InHeaders;
        bool const atEnd = range.cursor_ == range.end_;
        return inHeaders && atEnd;
    }

    // Back to the first element; the end, the header and the remembered name stay as they are.
    static void Rewind(Range& range) noexcept {
        range.state_ = HeaderRangeState::FirstPseudo;
        range.cursor_ = FirstEntry(RecordOf(range.record_).headers);
    }
};

} // namespace Internal

namespace {

using RequestSteps = Internal::HeaderRangeSteps<HeaderRequestRange>;
using ResponseSteps = Internal::HeaderRangeSteps<HeaderResponseRange>;

} // namespace

HeaderRequestRange::HeaderRequestRange(
    std::shared_ptr<ServerDetail::Request> const& record) noexcept
    : record_(record), state_(HeaderRangeState::FirstPseudo),
      cursor_(FirstEntry(Internal::RecordOf(record).headers)),
      end_(EndEntry(Internal::RecordOf(record).headers)) {}

HeaderRequestRange::~HeaderRequestRange() = default;

Kelo::Transport::Header const& HeaderRequestRange::front() {
    assert(!RequestSteps::AtEnd(*this) && "front() on an empty header range");
    PhrRequest const& request = Internal::RecordOf(record_);
    switch (state_) {
    case HeaderRangeState::FirstPseudo:
        RequestSteps::ShowPseudo(*this, MethodName,
                                 boost::string_view(request.method, request.methodLen));
        break;
    case HeaderRangeState::SecondPseudo:
        RequestSteps::ShowPseudo(*this, PathName,
                                 boost::string_view(request.path, request.pathLen));
        break;
    case HeaderRangeState::InHeaders:
        RequestSteps::ShowEntry(*this);
        break;
    }
    return header_;
}

void HeaderRequestRange::popFront() { RequestSteps::Advance(*this); }

bool HeaderRequestRange::empty() const { return RequestSteps::AtEnd(*this); }

void HeaderRequestRange::reset() { RequestSteps::Rewind(*this); }

HeaderResponseRange::HeaderResponseRange(
    std::shared_ptr<ClientDetail::Response> const& record) noexcept
    : record_(record), state_(HeaderRangeState::FirstPseudo),
      cursor_(FirstEntry(Internal::RecordOf(record).headers)),
      end_(EndEntry(Internal::RecordOf(record).headers)) {}

HeaderResponseRange::~HeaderResponseRange() = default;

Kelo::Transport::Header const& HeaderResponseRange::front() {
    assert(!ResponseSteps::AtEnd(*this) && "front() on an empty header range");
    PhrResponse const& response = Internal::RecordOf(record_);
    switch (state_) {
    case HeaderRangeState::FirstPseudo: {
        std::array<char, StatusTextCapacity> digits{};
        // Cannot fail: every int fits.
        char* const last =
            std::to_chars(digits.data(), digits.data() + digits.size(), response.status).ptr;
        statusText_.assign(digits.data(), last);
        ResponseSteps::ShowPseudo(*this, StatusName, statusText_);
        break;
    }
    case HeaderRangeState::SecondPseudo:
        ResponseSteps::ShowPseudo(*this, ReasonName,
                                  boost::string_view(response.reason, response.reasonLen));
        break;
    case HeaderRangeState::InHeaders:
        ResponseSteps::ShowEntry(*this);
        break;
    }
    return header_;
}

void HeaderResponseRange::popFront() { ResponseSteps::Advance(*this); }

bool HeaderResponseRange::empty() const { return ResponseSteps::AtEnd(*this); }

void HeaderResponseRange::reset() { ResponseSteps::Rewind(*this); }

} // namespace Kelo::Transport::PicoHttp
