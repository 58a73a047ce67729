#include "views/RecordAccess.hpp"

#include <array>
#include <charconv>
#include <picohttp/HeaderRange.hpp>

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

// The steps the two ranges share; each range passes in its own fields.

PhrHeader const* FirstEntry(PhrHeaders const& headers) noexcept { return headers.entries.data(); }

PhrHeader const* EndEntry(PhrHeaders const& headers) noexcept {
    return headers.entries.data() + headers.count;
}

void ShowPseudo(Header& header, boost::string_view& remembered, boost::string_view name,
                boost::string_view value) noexcept {
    remembered = name;
    header = Header(name, value);
}

// A null name pointer marks a continuation line, which goes under the name reported last.
// Only the pointer counts: a non-null name of length 0 is a name.
void ShowEntry(Header& header, boost::string_view& remembered, PhrHeader const& entry) noexcept {
    if (entry.name != nullptr) {
        remembered = boost::string_view(entry.name, entry.nameLen);
    }
    header = Header(remembered, boost::string_view(entry.value, entry.valueLen));
}

void Advance(HeaderRangeState& state, PhrHeader const*& cursor) noexcept {
    switch (state) {
    case HeaderRangeState::FirstPseudo:
        state = HeaderRangeState::SecondPseudo;
        break;
    case HeaderRangeState::SecondPseudo:
        state = HeaderRangeState::InHeaders;
        break;
    case HeaderRangeState::InHeaders:
        ++cursor;
        break;
    }
}

bool AtEnd(HeaderRangeState state, PhrHeader const* cursor, PhrHeader const* end) noexcept {
    return state == HeaderRangeState::InHeaders && cursor == end;
}

// Back to the first element; the end, the header and the remembered name stay as they are.
void Rewind(HeaderRangeState& state, PhrHeader const*& cursor, PhrHeaders const& headers) noexcept {
    state = HeaderRangeState::FirstPseudo;
    cursor = FirstEntry(headers);
}

} // namespace

HeaderRequestRange::HeaderRequestRange(
    std::shared_ptr<ServerDetail::Request> const& record) noexcept
    : record_(record), state_(HeaderRangeState::FirstPseudo),
      cursor_(FirstEntry(Views::RecordOf(record).headers)),
      end_(EndEntry(Views::RecordOf(record).headers)) {}

HeaderRequestRange::~HeaderRequestRange() = default;

Kelo::Transport::Header const& HeaderRequestRange::front() {
    PhrRequest const& request = Views::RecordOf(record_);
    switch (state_) {
    case HeaderRangeState::FirstPseudo:
        ShowPseudo(header_, rememberedName_, MethodName,
                   boost::string_view(request.method, request.methodLen));
        break;
    case HeaderRangeState::SecondPseudo:
        ShowPseudo(header_, rememberedName_, PathName,
                   boost::string_view(request.path, request.pathLen));
        break;
    case HeaderRangeState::InHeaders:
        ShowEntry(header_, rememberedName_, *cursor_);
        break;
    }
    return header_;
}

void HeaderRequestRange::popFront() { Advance(state_, cursor_); }

bool HeaderRequestRange::empty() const { return AtEnd(state_, cursor_, end_); }

void HeaderRequestRange::reset() { Rewind(state_, cursor_, Views::RecordOf(record_).headers); }

HeaderResponseRange::HeaderResponseRange(
    std::shared_ptr<ClientDetail::Response> const& record) noexcept
    : record_(record), state_(HeaderRangeState::FirstPseudo),
      cursor_(FirstEntry(Views::RecordOf(record).headers)),
      end_(EndEntry(Views::RecordOf(record).headers)) {}

HeaderResponseRange::~HeaderResponseRange() = default;

Kelo::Transport::Header const& HeaderResponseRange::front() {
    PhrResponse const& response = Views::RecordOf(record_);
    switch (state_) {
    case HeaderRangeState::FirstPseudo: {
        std::array<char, StatusTextCapacity> digits{};
        // Cannot fail: every int fits.
        char* const last =
            std::to_chars(digits.data(), digits.data() + digits.size(), response.status).ptr;
        statusText_.assign(digits.data(), last);
        ShowPseudo(header_, rememberedName_, StatusName, statusText_);
        break;
    }
    case HeaderRangeState::SecondPseudo:
        ShowPseudo(header_, rememberedName_, ReasonName,
                   boost::string_view(response.reason, response.reasonLen));
        break;
    case HeaderRangeState::InHeaders:
        ShowEntry(header_, rememberedName_, *cursor_);
        break;
    }
    return header_;
}

void HeaderResponseRange::popFront() { Advance(state_, cursor_); }

bool HeaderResponseRange::empty() const { return AtEnd(state_, cursor_, end_); }

void HeaderResponseRange::reset() { Rewind(state_, cursor_, Views::RecordOf(record_).headers); }

} // namespace Kelo::Transport::PicoHttp
