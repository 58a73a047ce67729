// Request and response heads. Checks that
// - parsing in steps, cut where the fuzzer says and with the right lastLen, answers at each
//   step as a parse from scratch of the same bytes does, except where the parser's quick look
//   for the end of the head answers first, and ends as the whole-buffer parse does;
// - every string of a successful record lies inside the head;
// - the message walk over a parsed record yields the pseudo-headers, then the record's headers
//   in order, as views of the same bytes, both through headers() and headersPtr().

#include <cstring>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>

#include <picohttp/HttpMessage.hpp>
#include <picohttp/PhrParse.hpp>

#include "FuzzSupport.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Fuzz::Check;

int Parse(char const* data, std::size_t size, PhrRequest& record, std::size_t lastLen) {
    return PhrParse(boost::asio::const_buffer(data, size), record, lastLen);
}

int Parse(char const* data, std::size_t size, PhrResponse& record, std::size_t lastLen) {
    return PhrParse(boost::asio::const_buffer(data, size), record, lastLen);
}

// The parser's answer, with a non-zero lastLen, from its scan for the end of the head over the
// bytes from lastLen - 3: nothing when it finds the end (it then parses the head from the
// start), -2 when the bytes run out, and -1 when it meets a CR followed by anything but LF.
std::optional<int> QuickLook(char const* data, std::size_t size, std::size_t lastLen) {
    std::size_t at = lastLen < 3 ? 0 : lastLen - 3;
    int lineEnds = 0;
    while (at < size) {
        if (data[at] == '\r') {
            if (++at == size) {
                return -2;
            }
            if (data[at] != '\n') {
                return -1;
            }
            ++lineEnds;
        } else if (data[at] == '\n') {
            ++lineEnds;
        } else {
            lineEnds = 0;
        }
        ++at;
        if (lineEnds == 2) {
            return std::nullopt;
        }
    }
    return -2;
}

// A string of a record as an offset from `base` (-1 for a null pointer) and a length.
void Flatten(std::vector<long>& out, char const* text, std::size_t length, char const* base) {
    out.push_back(text == nullptr ? -1L : static_cast<long>(text - base));
    out.push_back(static_cast<long>(length));
}

void FlattenHeaders(std::vector<long>& out, PhrHeaders const& headers, char const* base) {
    out.push_back(static_cast<long>(headers.count));
    for (std::size_t i = 0; i < headers.count && i < PhrHeaderCapacity; ++i) {
        Flatten(out, headers.entries[i].name, headers.entries[i].nameLen, base);
        Flatten(out, headers.entries[i].value, headers.entries[i].valueLen, base);
    }
}

std::vector<long> Flat(PhrRequest const& record, char const* base) {
    std::vector<long> out;
    Flatten(out, record.method, record.methodLen, base);
    Flatten(out, record.path, record.pathLen, base);
    out.push_back(record.minorVersion);
    FlattenHeaders(out, record.headers, base);
    return out;
}

std::vector<long> Flat(PhrResponse const& record, char const* base) {
    std::vector<long> out;
    out.push_back(record.status);
    out.push_back(record.minorVersion);
    Flatten(out, record.reason, record.reasonLen, base);
    FlattenHeaders(out, record.headers, base);
    return out;
}

void CheckInside(char const* text, std::size_t length, char const* head, int headLen) {
    Check(text == nullptr ? length == 0 : Kelo::Fuzz::Inside(text, length, head, head + headLen),
          "a string of the record lies outside the head");
}

void CheckHeadersInside(PhrHeaders const& headers, char const* head, int headLen) {
    Check(headers.count <= PhrHeaderCapacity, "more headers than the capacity");
    for (std::size_t i = 0; i < headers.count; ++i) {
        CheckInside(headers.entries[i].name, headers.entries[i].nameLen, head, headLen);
        CheckInside(headers.entries[i].value, headers.entries[i].valueLen, head, headLen);
        Check(headers.entries[i].name != nullptr || headers.entries[i].nameLen == 0,
              "a continuation line with a name length");
    }
    Check(headers.count == 0 || headers.entries[0].name != nullptr,
          "the first header line is a continuation line");
}

void CheckInside(PhrRequest const& record, char const* head, int headLen) {
    CheckInside(record.method, record.methodLen, head, headLen);
    CheckInside(record.path, record.pathLen, head, headLen);
    CheckHeadersInside(record.headers, head, headLen);
}

void CheckInside(PhrResponse const& record, char const* head, int headLen) {
    CheckInside(record.reason, record.reasonLen, head, headLen);
    CheckHeadersInside(record.headers, head, headLen);
}

using Element = std::pair<boost::string_view, boost::string_view>;

std::vector<Element> Walk(Kelo::Transport::HeaderRange& range) {
    std::vector<Element> walked;
    while (!range.empty()) {
        auto const& header = range.front();
        walked.emplace_back(header.name(), header.value());
        range.popFront();
    }
    return walked;
}

// Pseudo-headers first, then every entry; a continuation line under the name before it.
std::vector<Element> Expected(PhrHeaders const& headers, Element first, Element second) {
    std::vector<Element> expected{first, second};
    boost::string_view name = second.first;
    for (std::size_t i = 0; i < headers.count; ++i) {
        auto const& entry = headers.entries[i];
        if (entry.name != nullptr) {
            name = boost::string_view(entry.name, entry.nameLen);
        }
        expected.emplace_back(name, boost::string_view(entry.value, entry.valueLen));
    }
    return expected;
}

// Equal names and values, and the same bytes wherever the view is one of the record's.
bool SameWalk(std::vector<Element> const& walked, std::vector<Element> const& expected,
              std::size_t ownedValues) {
    if (walked.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < walked.size(); ++i) {
        if (walked[i] != expected[i]) {
            return false;
        }
        if (i >= 2 && walked[i].first.data() != expected[i].first.data()) {
            return false;
        }
        if (i >= ownedValues && walked[i].second.data() != expected[i].second.data()) {
            return false;
        }
    }
    return true;
}

template <typename Message, typename Outer>
void CheckWalks(std::shared_ptr<Outer> const& outer, std::vector<Element> const& expected,
                std::size_t ownedValues) {
    Message message(outer);
    auto& embedded = message.headers();
    Check(SameWalk(Walk(embedded), expected, ownedValues), "headers() walk differs");
    Check(SameWalk(Walk(message.headers()), expected, ownedValues), "rewound walk differs");
    auto const own = message.headersPtr();
    Check(SameWalk(Walk(*own), expected, ownedValues), "headersPtr() walk differs");
    own->reset();
    Check(SameWalk(Walk(*own), expected, ownedValues), "reset walk differs");
}

void CheckMessage(PhrRequest const& record) {
    auto outer = std::make_shared<ServerDetail::Request>();
    outer->record = record;
    auto expected =
        Expected(record.headers, {":method", boost::string_view(record.method, record.methodLen)},
                 {":path", boost::string_view(record.path, record.pathLen)});
    CheckWalks<HttpRequest>(outer, expected, 0);
}

void CheckMessage(PhrResponse const& record) {
    auto outer = std::make_shared<ClientDetail::Response>();
    outer->record = record;
    std::string const status = std::to_string(record.status);
    auto expected = Expected(record.headers, {":status", status},
                             {":reason", boost::string_view(record.reason, record.reasonLen)});
    // The status text belongs to the range, so only its content is compared.
    CheckWalks<HttpResponse>(outer, expected, 1);
}

template <typename Record>
void CheckHead(std::vector<std::size_t> const& cuts, std::string const& bytes) {
    auto const whole = Kelo::Fuzz::ExactCopy(bytes.data(), bytes.size());
    Record wholeRecord{};
    int const wholeResult = Parse(whole.get(), bytes.size(), wholeRecord, 0);
    Check(wholeResult >= -2 && wholeResult != 0 && wholeResult <= static_cast<int>(bytes.size()),
          "result out of range");
    if (wholeResult > 0) {
        CheckInside(wholeRecord, whole.get(), wholeResult);
        CheckMessage(wholeRecord);
    }

    std::size_t lastLen = 0;
    int result = -2;
    for (std::size_t const cut : cuts) {
        auto const prefix = Kelo::Fuzz::ExactCopy(bytes.data(), cut);
        Record record{};
        record.headers.count = 3; // whatever an earlier head left; the parse writes it again
        result = Parse(prefix.get(), cut, record, lastLen);
        Record fresh{};
        int const freshResult = Parse(prefix.get(), cut, fresh, 0);
        int const expected = lastLen == 0
                                 ? freshResult
                                 : QuickLook(prefix.get(), cut, lastLen).value_or(freshResult);
        Check(result == expected, "step result differs from a parse from scratch");
        if (result > 0) {
            Check(Flat(record, prefix.get()) == Flat(fresh, prefix.get()),
                  "step record differs from a parse from scratch");
            Check(result == wholeResult &&
                      Flat(record, prefix.get()) == Flat(wholeRecord, whole.get()),
                  "step record differs from the whole-buffer record");
        }
        if (result != -2) {
            break;
        }
        lastLen = cut;
    }
    // Failure may differ: the quick look gives -1 for a lone CR that a parse from scratch has
    // not reached when the bytes run out (-2), and -2 for a head whose end has not come yet
    // whatever its start holds (-1 from scratch). Success may not.
    Check((result > 0) == (wholeResult > 0), "steps and the whole buffer disagree on success");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    bool const response = input.ConsumeBool();
    auto const raw = Kelo::Fuzz::RawCuts(input, 6);
    std::string const bytes = input.ConsumeRemainingBytesAsString();
    auto const cuts = Kelo::Fuzz::CutPoints(raw, bytes.size());
    if (response) {
        CheckHead<PhrResponse>(cuts, bytes);
    } else {
        CheckHead<PhrRequest>(cuts, bytes);
    }
    return 0;
}
