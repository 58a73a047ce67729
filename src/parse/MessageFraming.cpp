#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <picohttp/MessageFraming.hpp>

#include "parse/CaselessLiteral.hpp"
#include "parse/ParsedHead.hpp"

namespace Kelo::Transport::PicoHttp::Internal {
namespace {

constexpr CaselessLiteral ConnectionName("connection");
// The name of the Upgrade header, and the connection option that goes with it.
constexpr CaselessLiteral UpgradeName("upgrade");
constexpr CaselessLiteral ChunkedToken("chunked");
constexpr CaselessLiteral CloseToken("close");
constexpr CaselessLiteral KeepAliveToken("keep-alive");

// The headers that framing reads; every other name is Other.
enum class FramingHeader : std::uint8_t {
    Other,
    Host, // not a framing header: noted for the readers' check of it, in the same pass
    ContentLength,
    TransferEncoding,
    Connection,
    Upgrade
};

// A bit for each length of the names above: 4, 7, 10, 14 and 17.
constexpr std::uint32_t FramingNameLengths = 1U << 4 | 1U << 7 | 1U << 10 | 1U << 14 | 1U << 17;

// Most names are told apart by their length alone, so only one comparison is ever made. The
// other lengths, those of nearly every header, are told by one bit, a branch that rarely goes
// the other way, before any jump by the length.
[[gnu::always_inline]] inline FramingHeader FramingHeaderOf(char const* name,
                                                            std::size_t size) noexcept {
    if (size >= 32 || ((FramingNameLengths >> size) & 1U) == 0) {
        return FramingHeader::Other;
    }
    switch (size) {
    case 4:
        return HostName.MatchesSized(name) ? FramingHeader::Host : FramingHeader::Other;
    case 7:
        return UpgradeName.MatchesSized(name) ? FramingHeader::Upgrade : FramingHeader::Other;
    case 10:
        return ConnectionName.MatchesSized(name) ? FramingHeader::Connection : FramingHeader::Other;
    case 14:
        return ContentLengthName.MatchesSized(name) ? FramingHeader::ContentLength
                                                    : FramingHeader::Other;
    case 17:
        return TransferEncodingName.MatchesSized(name) ? FramingHeader::TransferEncoding
                                                       : FramingHeader::Other;
    default:
        return FramingHeader::Other;
    }
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// [begin, end) without the spaces and tabs at either end.
void Trim(char const*& begin, char const*& end) noexcept {
    while (begin != end && IsBlank(*begin)) {
        ++begin;
    }
    while (begin != end && IsBlank(end[-1])) {
        --end;
    }
}

// Calls `element(begin, size)` for each comma-separated element of the value, trimmed, and
// skips the empty ones.
template <typename Element>
void ForEachElement(PhrHeader const& entry, Element const& element) noexcept {
    if (entry.valueLen == 0) {
        return;
    }
    char const* const end = entry.value + entry.valueLen;
    char const* start = entry.value;
    for (;;) {
        char const* const comma = std::find(start, end, ',');
        char const* first = start;
        char const* last = comma;
        Trim(first, last);
        if (first != last) {
            element(first, static_cast<std::size_t>(last - first));
        }
        if (comma == end) {
            return;
        }
        start = comma + 1;
    }
}

constexpr std::uint64_t MaxContentLength = std::numeric_limits<std::int64_t>::max();

// Up to this many digits no value reaches MaxContentLength (2^63 - 1, of 19 digits).
constexpr std::size_t DigitsBelowMaxContentLength = 18;

// The value of 1 or more decimal digits up to MaxContentLength; false for anything else.
bool ContentLengthValue(char const* digits, std::size_t size, std::uint64_t& value) noexcept {
    std::uint64_t result = 0;
    bool const mayOverflow = size > DigitsBelowMaxContentLength;
    for (std::size_t i = 0; i < size; ++i) {
        auto const digit = static_cast<unsigned>(static_cast<unsigned char>(digits[i]) - '0');
        if (digit > 9 || (mayOverflow && result > (MaxContentLength - digit) / 10)) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return size > 0;
}

// What the framing headers of one head say, every line of a name taken together.
struct HeadFacts {
    bool folded = false;        // a continuation line of any header
    bool framingFolded = false; // a continuation line of a framing header

    bool contentLengthPresent = false;
    bool contentLengthBad = false;      // an element that is no length, or no element at all
    bool contentLengthConflict = false; // two elements of different values
    bool contentLengthSeen = false;     // a valid element has been read
    std::uint64_t contentLength = 0;

    bool transferEncodingPresent = false;
    std::size_t codings = 0;
    std::size_t chunkedCodings = 0;
    bool chunkedParameters = false; // a chunked coding with a ";" after it
    bool lastCodingChunked = false;

    bool connectionClose = false;
    bool connectionKeepAlive = false;
    bool connectionUpgrade = false;
    bool upgradeElements = false;

    std::size_t hostLines = 0;
    PhrHeader const* host = nullptr; // the last Host line
    bool loneLineFeed = false;       // a line ends in LF without CR (when looked for)

    void AddLength(std::uint64_t value) noexcept {
        if (!contentLengthSeen) {
            contentLengthSeen = true;
            contentLength = value;
        } else if (value != contentLength) {
            contentLengthConflict = true;
        }
    }

    void AddContentLength(PhrHeader const& entry) noexcept {
        contentLengthPresent = true;
        std::uint64_t value = 0;
        // Nearly every value is one length alone, digits from end to end: one element, read
        // without looking for the commas and blanks of a list first.
        if (ContentLengthValue(entry.value, entry.valueLen, value)) {
            AddLength(value);
            return;
        }
        ForEachElement(entry, [this](char const* element, std::size_t size) {
            std::uint64_t length = 0;
            if (!ContentLengthValue(element, size, length)) {
                contentLengthBad = true;
            } else {
                AddLength(length);
            }
        });
    }

    void AddTransferEncoding(PhrHeader const& entry) noexcept {
        transferEncodingPresent = true;
        // Nearly every value is "chunked" alone: one chunked coding without parameters.
        if (ChunkedToken.Matches(entry.value, entry.valueLen)) {
            ++codings;
            ++chunkedCodings;
            lastCodingChunked = true;
            return;
        }
        ForEachElement(entry, [this](char const* element, std::size_t size) {
            // The coding's token ends at its parameters, if any; chunked defines none.
            char const* first = element;
            char const* const semicolon = std::find(element, element + size, ';');
            char const* last = semicolon;
            Trim(first, last);
            bool const chunked =
                ChunkedToken.Matches(first, static_cast<std::size_t>(last - first));
            ++codings;
            chunkedCodings += chunked ? 1 : 0;
            chunkedParameters = chunkedParameters || (chunked && semicolon != element + size);
            lastCodingChunked = chunked;
        });
    }

    void AddConnection(PhrHeader const& entry) noexcept {
        // Nearly every value is one option alone, "keep-alive" or "close": read without looking
        // for the commas and blanks of a list first.
        if (KeepAliveToken.Matches(entry.value, entry.valueLen)) {
            connectionKeepAlive = true;
            return;
        }
        if (CloseToken.Matches(entry.value, entry.valueLen)) {
            connectionClose = true;
            return;
        }
        ForEachElement(entry, [this](char const* element, std::size_t size) {
            connectionClose = connectionClose || CloseToken.Matches(element, size);
            connectionKeepAlive = connectionKeepAlive || KeepAliveToken.Matches(element, size);
            connectionUpgrade = connectionUpgrade || UpgradeName.Matches(element, size);
        });
    }

    void AddUpgrade(PhrHeader const& entry) noexcept {
        ForEachElement(entry, [this](char const*, std::size_t) { upgradeElements = true; });
    }

    // Inlined into the scan, whose switch on the name then leads straight to the header's
    // reading: as a call it cost more than the reading of a Host line itself.
    [[gnu::always_inline]] void Add(FramingHeader header, PhrHeader const& entry) noexcept {
        switch (header) {
        case FramingHeader::ContentLength:
            AddContentLength(entry);
            break;
        case FramingHeader::TransferEncoding:
            AddTransferEncoding(entry);
            break;
        case FramingHeader::Connection:
            AddConnection(entry);
            break;
        case FramingHeader::Upgrade:
            AddUpgrade(entry);
            break;
        case FramingHeader::Host:
            ++hostLines;
            host = &entry;
            break;
        case FramingHeader::Other:
            break;
        }
    }
};

// True when a named entry is a continuation line as normalisation leaves one: it carries the
// very name bytes of the entry before it (two header lines never share them; a continuation
// line shares its header's), or its value begins with a blank (a header line's value never
// does: the parser skips the blanks after the colon).
bool IsNamedContinuation(PhrHeader const& entry, char const* previousName) noexcept {
    return entry.name == previousName || (entry.valueLen != 0 && IsBlank(entry.value[0]));
}

// One pass over the entries, at most the capacity of them whatever the count says. A
// continuation line makes the head folded, and framingFolded when it continues a framing
// header, and adds nothing to the lists, in a record as parsed (a nameless entry after the
// header it continues) and in a normalised one alike. With `LineEnds`, for a record just
// parsed from its bytes, it also looks at the byte after each value, where the line ends; and
// since in such a record only a nameless entry continues a line, it looks for no other kind.
template <bool LineEnds = false>
HeadFacts ScanHeaders(PhrHeaders const& headers) noexcept {
    HeadFacts facts;
    std::size_t const count = std::min(headers.count, PhrHeaderCapacity);
    FramingHeader lastNamed = FramingHeader::Other;
    [[maybe_unused]] char const* previousName = nullptr;
    bool folded = false;
    [[maybe_unused]] unsigned char lineEnds = 0;
    for (std::size_t i = 0; i < count; ++i) {
        PhrHeader const& entry = headers.entries[i];
        if constexpr (LineEnds) {
            // Nonzero once any line ends in another byte than CR; no branch per line.
            lineEnds |= static_cast<unsigned char>(entry.value[entry.valueLen] ^ '\r');
        }
        bool const named = entry.nameLen != 0;
        if (named) {
            lastNamed = FramingHeaderOf(entry.name, entry.nameLen);
        }
        bool continuation = !named;
        if constexpr (!LineEnds) {
            continuation = continuation || IsNamedContinuation(entry, previousName);
            previousName = entry.name;
        }
        folded = folded || continuation;
        if (lastNamed != FramingHeader::Other) {
            if (!continuation) {
                facts.Add(lastNamed, entry);
            } else if (lastNamed != FramingHeader::Host) {
                facts.framingFolded = true;
            }
        }
    }
    facts.folded = folded;
    if constexpr (LineEnds) {
        facts.loneLineFeed = lineEnds != 0;
    }
    return facts;
}

bool IsExactly(char const* text, std::size_t size, boost::string_view literal) noexcept {
    return boost::string_view(size == 0 ? "" : text, size) == literal;
}

MessageFraming InvalidFraming(FramingFault fault) noexcept {
    return {BodyFraming::Invalid, fault, 0, false, false};
}

// The Content-Length rule, the same for requests and responses.
MessageFraming LengthFraming(HeadFacts const& facts) noexcept {
    if (facts.contentLengthBad || !facts.contentLengthSeen) {
        return InvalidFraming(FramingFault::BadContentLength);
    }
    if (facts.contentLengthConflict) {
        return InvalidFraming(FramingFault::ConflictingContentLength);
    }
    return {BodyFraming::Length, FramingFault::None, facts.contentLength, false, false};
}

// The faults of a Transfer-Encoding that requests and responses share; None when there is
// none of them.
FramingFault TransferEncodingFault(HeadFacts const& facts, int minorVersion) noexcept {
    if (minorVersion < 1) {
        return FramingFault::TransferEncodingInHttp10;
    }
    if (facts.contentLengthPresent) {
        return FramingFault::ContentLengthWithTransferEncoding;
    }
    if (facts.codings == 0 || facts.chunkedCodings > 1 || facts.chunkedParameters) {
        return FramingFault::BadTransferEncoding;
    }
    return FramingFault::None;
}

// Persistence when the body's end is known and nothing else forbids it.
bool PersistsByConnection(HeadFacts const& facts, int minorVersion) noexcept {
    if (facts.connectionClose) {
        return false;
    }
    return minorVersion >= 1 || facts.connectionKeepAlive;
}

MessageFraming RequestBody(PhrRequest const& request, HeadFacts const& facts,
                           bool connect) noexcept {
    // Any folded line: a hop that unfolds it and a hop that reads it as a line of its own see
    // different headers, framing ones among them. RFC 9112 section 5.2 lets a server reject.
    if (facts.folded) {
        return InvalidFraming(FramingFault::FoldedHeader);
    }
    if (connect) {
        return {BodyFraming::None, FramingFault::None, 0, false, false};
    }
    if (facts.transferEncodingPresent) {
        FramingFault const fault = TransferEncodingFault(facts, request.minorVersion);
        if (fault != FramingFault::None) {
            return InvalidFraming(fault);
        }
        if (!facts.lastCodingChunked) {
            return InvalidFraming(FramingFault::BadTransferEncoding);
        }
        return {BodyFraming::Chunked, FramingFault::None, 0, false, false};
    }
    if (facts.contentLengthPresent) {
        return LengthFraming(facts);
    }
    return {BodyFraming::None, FramingFault::None, 0, false, false};
}

MessageFraming ResponseBody(PhrResponse const& response, HeadFacts const& facts, bool head,
                            bool connect) noexcept {
    // A user agent must unfold (RFC 9112 section 5.2): only a folded framing header is fatal.
    if (facts.framingFolded) {
        return InvalidFraming(FramingFault::FoldedHeader);
    }
    int const status = response.status;
    bool const success = status >= 200 && status <= 299;
    if ((status >= 100 && status <= 199) || status == 204 || status == 304 || head ||
        (connect && success)) {
        return {BodyFraming::None, FramingFault::None, 0, false, false};
    }
    if (facts.transferEncodingPresent) {
        FramingFault const fault = TransferEncodingFault(facts, response.minorVersion);
        if (fault != FramingFault::None) {
            return InvalidFraming(fault);
        }
        BodyFraming const body =
            facts.lastCodingChunked ? BodyFraming::Chunked : BodyFraming::UntilClose;
        return {body, FramingFault::None, 0, false, false};
    }
    if (facts.contentLengthPresent) {
        return LengthFraming(facts);
    }
    return {BodyFraming::UntilClose, FramingFault::None, 0, false, false};
}

} // namespace
} // namespace Kelo::Transport::PicoHttp::Internal

namespace Kelo::Transport::PicoHttp::Internal {
namespace {

template <bool LineEnds>
ParsedHeadFacts RequestFacts(PhrRequest const& request, MessageFraming& framing) noexcept {
    HeadFacts const facts = ScanHeaders<LineEnds>(request.headers);
    bool const connect = IsExactly(request.method, request.methodLen, "CONNECT");
    framing = RequestBody(request, facts, connect);
    framing.upgrade = connect || (facts.connectionUpgrade && facts.upgradeElements);
    framing.keepAlive =
        framing.body != BodyFraming::Invalid && PersistsByConnection(facts, request.minorVersion);
    return {facts.host, facts.hostLines, facts.loneLineFeed};
}

template <bool LineEnds>
ParsedHeadFacts ResponseFacts(PhrResponse const& response, boost::string_view requestMethod,
                              MessageFraming& framing) noexcept {
    HeadFacts const facts = ScanHeaders<LineEnds>(response.headers);
    bool const connect = requestMethod == "CONNECT";
    framing = ResponseBody(response, facts, requestMethod == "HEAD", connect);
    int const status = response.status;
    framing.upgrade = status == 101 || (connect && status >= 200 && status <= 299);
    framing.keepAlive = framing.body != BodyFraming::Invalid &&
                        framing.body != BodyFraming::UntilClose && !framing.upgrade &&
                        PersistsByConnection(facts, response.minorVersion);
    return {facts.host, facts.hostLines, facts.loneLineFeed};
}

} // namespace

ParsedHeadFacts FactsOfParsedHead(PhrRequest const& request, MessageFraming& framing) noexcept {
    return RequestFacts<true>(request, framing);
}

ParsedHeadFacts FactsOfParsedHead(PhrResponse const& response, boost::string_view requestMethod,
                                  MessageFraming& framing) noexcept {
    return ResponseFacts<true>(response, requestMethod, framing);
}

} // namespace Kelo::Transport::PicoHttp::Internal

namespace Kelo::Transport::PicoHttp {

MessageFraming FramingOf(PhrRequest const& request) noexcept {
    MessageFraming framing;
    Internal::RequestFacts<false>(request, framing);
    return framing;
}

MessageFraming FramingOf(PhrResponse const& response, boost::string_view requestMethod) noexcept {
    MessageFraming framing;
    Internal::ResponseFacts<false>(response, requestMethod, framing);
    return framing;
}

} // namespace Kelo::Transport::PicoHttp
