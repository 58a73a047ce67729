#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/utility/string_view.hpp>
#include <picohttpparser.h>

#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "MessageStream.hpp"
#include "OuterTypes.hpp"

namespace Kelo::Inspect {

namespace PicoHttp = Kelo::Transport::PicoHttp;

void Fields::Clear() noexcept {
    bytes_.clear();
    spans_.clear();
}

void Fields::Add(std::string_view name, std::string_view value) {
    spans_.push_back({bytes_.size(), name.size(), value.size()});
    bytes_.append(name);
    bytes_.append(value);
}

Field Fields::operator[](std::size_t i) const noexcept {
    Span const& span = spans_[i];
    std::string_view const bytes(bytes_);
    return {bytes.substr(span.offset, span.nameLength),
            bytes.substr(span.offset + span.nameLength, span.valueLength)};
}

void RequestMethods::Clear() noexcept {
    head_.clear();
    connect_.reset();
}

void RequestMethods::Add(std::string_view method) {
    if (method == "CONNECT") {
        connect_ = head_.size();
    }
    head_.push_back(method == "HEAD");
}

std::optional<std::string_view> RequestMethods::Method(std::size_t i) const noexcept {
    if (i >= head_.size()) {
        return std::nullopt;
    }
    if (connect_ == i) {
        return std::string_view("CONNECT");
    }
    return head_[i] ? std::string_view("HEAD") : std::string_view();
}

namespace {

std::string_view View(char const* data, std::size_t size) {
    return data == nullptr ? std::string_view() : std::string_view(data, size);
}

std::string_view View(boost::string_view view) { return View(view.data(), view.size()); }

// What FramingOf's faults mean, for the message that stops a stream.
char const* Explain(PicoHttp::FramingFault fault) {
    using PicoHttp::FramingFault;
    switch (fault) {
    case FramingFault::None:
        break;
    case FramingFault::BadContentLength:
        return "a Content-Length that is not one decimal number up to 2^63 - 1";
    case FramingFault::ConflictingContentLength:
        return "Content-Length values that differ";
    case FramingFault::ContentLengthWithTransferEncoding:
        return "both Content-Length and Transfer-Encoding";
    case FramingFault::BadTransferEncoding:
        return "a Transfer-Encoding that is empty, names chunked twice or with parameters, or "
               "(in a request) does not end in chunked";
    case FramingFault::TransferEncodingInHttp10:
        return "Transfer-Encoding in an HTTP/1.0 message";
    case FramingFault::FoldedHeader:
        return "a folded line (in a request, any; in a response, one continuing a framing "
               "header)";
    }
    return "no fault";
}

// How reading a head, or a trailer section, ended.
enum class HeadEnd { Complete, Malformed, CutShort, TooLong, NoBytes };

bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

// Reads the messages of one input.
class Reader {
public:
    Reader(Input& input, ReadOptions const& options, RequestMethods const& answered,
           RequestMethods& asked, MessageSink& sink)
        : input_(input), options_(options), answered_(answered), asked_(asked), sink_(sink) {}

    StreamEnd Run() {
        StreamEnd end;
        for (std::uint64_t index = 1;; ++index) {
            message_.index = index;
            message_.offset = input_.Offset();
            kind_.reset();
            bool read = false;
            try {
                read = ReadMessage();
            } catch (InputError const& error) {
                end.failure = Fail(Problem::CannotRead, std::strerror(error.error));
                return end;
            } catch (InputTooLong const&) {
                end.failure =
                    Fail(Problem::Limit, "the input goes on past --max-bytes " +
                                             std::to_string(options_.maxBytes) + " bytes");
                return end;
            }
            if (failure_ || !read) {
                end.failure = std::move(failure_);
                return end;
            }
            sink_.OnMessage(message_);
            auto const& framing = message_.framing;
            if (framing.upgrade || !framing.keepAlive) {
                if (input_.Size() > 0) {
                    end.note = "the bytes from byte " + std::to_string(input_.Offset()) +
                               " on are not read: message " + std::to_string(index) +
                               (framing.upgrade ? " leaves HTTP/1.x (upgrade)"
                                                : " closes the connection (keepAlive false)");
                }
                return end;
            }
        }
    }

private:
    Failure Fail(Problem problem, std::string what) {
        Failure failure;
        failure.index = message_.index;
        failure.offset = message_.offset;
        failure.kind = kind_;
        failure.problem = problem;
        failure.what = std::move(what);
        return failure;
    }

    // A failure of the message; false so that callers can return it.
    bool Stop(Problem problem, std::string what) {
        failure_ = Fail(problem, std::move(what));
        return false;
    }

    // The failure of a head or a trailer section that FeedHead could not complete; false.
    bool StopIncomplete(HeadEnd end, std::string const& part, std::string malformed) {
        if (end == HeadEnd::Malformed) {
            return Stop(Problem::Malformed, std::move(malformed));
        }
        if (end == HeadEnd::TooLong) {
            return Stop(Problem::Limit, part + " is longer than --max-head " +
                                            std::to_string(options_.maxHead) + " bytes");
        }
        return Stop(Problem::CutShort,
                    part + " is cut short after " + std::to_string(input_.Size()) + " bytes");
    }

    bool Receive() {
        sink_.BeforeRead();
        return input_.Receive();
    }

    std::string Since(std::uint64_t start) const { return std::to_string(input_.Offset() - start); }

    // Decides whether the message at the front is a request or a response from its first
    // bytes: a request line cannot begin with "HTTP/", since "/" ends no method. False when
    // the input ends before the message's first byte.
    bool DetectKind() {
        if (options_.kind != KindChoice::Detect) {
            kind_ = options_.kind == KindChoice::Request ? Kind::Request : Kind::Response;
            return true;
        }
        constexpr std::string_view prefix = "HTTP/";
        for (;;) {
            std::size_t const size = std::min(input_.Size(), prefix.size());
            if (std::string_view(input_.Data(), size) != prefix.substr(0, size)) {
                kind_ = Kind::Request;
                return true;
            }
            if (size == prefix.size()) {
                kind_ = Kind::Response;
                return true;
            }
            if (!Receive()) {
                // What came begins like a response, which is then cut short.
                kind_ = Kind::Response;
                return input_.Size() > 0;
            }
        }
    }

    // Feeds the bytes at the front to `parse` as they arrive, with the right lastLen, until
    // it completes or fails; `result` is its last answer.
    template <typename Parse>
    HeadEnd FeedHead(Parse const& parse, std::size_t& calls, int& result) {
        std::size_t lastLen = 0;
        for (;;) {
            if (input_.Size() > lastLen) {
                result = parse(input_.Data(), input_.Size(), lastLen);
                ++calls;
                if (result > 0) {
                    return static_cast<std::size_t>(result) > options_.maxHead ? HeadEnd::TooLong
                                                                               : HeadEnd::Complete;
                }
                if (result == -1) {
                    return HeadEnd::Malformed;
                }
                if (input_.Size() >= options_.maxHead) {
                    return HeadEnd::TooLong;
                }
                lastLen = input_.Size();
            }
            if (!Receive()) {
                return input_.Size() == 0 ? HeadEnd::NoBytes : HeadEnd::CutShort;
            }
        }
    }

    void Describe(PicoHttp::PhrRequest const& record) {
        message_.startLine.assign(View(record.method, record.methodLen));
        message_.startLine.append(" ").append(View(record.path, record.pathLen));
        message_.startLine.append(" HTTP/1.").append(std::to_string(record.minorVersion));
        message_.framing = PicoHttp::FramingOf(record);
        asked_.Add(View(record.method, record.methodLen));
    }

    void Describe(PicoHttp::PhrResponse const& record) {
        message_.startLine.assign("HTTP/1.").append(std::to_string(record.minorVersion));
        message_.startLine.append(" ").append(std::to_string(record.status)).append(" ");
        message_.startLine.append(View(record.reason, record.reasonLen));
        std::optional<std::string_view> const method = answered_.Method(answeredCount_);
        std::string_view const requestMethod = method ? *method : options_.method;
        message_.framing = PicoHttp::FramingOf(
            record, boost::string_view(requestMethod.data(), requestMethod.size()));
        if (!IsInterim(record.status)) {
            ++answeredCount_;
        }
    }

    // Parses the head at the front into `outer` as its bytes arrive, then walks its headers
    // through a `Wrapper` around it and frames it.
    template <typename Outer, typename Wrapper>
    bool ReadHead(std::shared_ptr<Outer> const& outer) {
        auto& record = outer->record;
        int result = 0;
        HeadEnd const end = FeedHead(
            [&](char const* data, std::size_t size, std::size_t lastLen) {
                return PicoHttp::PhrParse(boost::asio::buffer(data, size), record, lastLen);
            },
            message_.headCalls, result);
        if (end != HeadEnd::Complete) {
            return StopIncomplete(end, "the head",
                                  "the head is malformed (or has more than " +
                                      std::to_string(PicoHttp::PhrHeaderCapacity) +
                                      " header lines)");
        }
        if (options_.normalise) {
            // Lower-cases the names where they lie, in the receive buffer.
            PicoHttp::TolowerAndSortHeaders(record.headers);
        }
        Describe(record);
        Kelo::Transport::Http::HttpMessage const& walked = Wrapper(outer);
        for (auto& range = walked.headers(); !range.empty(); range.popFront()) {
            auto const& header = range.front();
            message_.headers.Add(View(header.name()), View(header.value()));
        }
        message_.headLength = static_cast<std::size_t>(result);
        input_.Consume(message_.headLength);
        return true;
    }

    void Keep(char const* data, std::size_t size) {
        message_.bodyLength += size;
        std::size_t const preview = std::min(size, PreviewBytes - message_.bodyPreview.size());
        message_.bodyPreview.append(data, preview);
    }

    bool ReadLength(std::uint64_t length) {
        std::uint64_t left = length;
        while (left > 0) {
            if (input_.Size() == 0 && !Receive()) {
                return Stop(Problem::CutShort, "the body is cut short: " + std::to_string(length) +
                                                   " bytes announced, " +
                                                   std::to_string(length - left) + " there");
            }
            auto const size =
                static_cast<std::size_t>(std::min<std::uint64_t>(input_.Size(), left));
            Keep(input_.Data(), size);
            input_.Consume(size);
            left -= size;
        }
        return true;
    }

    void ReadToEnd() {
        do {
            Keep(input_.Data(), input_.Size());
            input_.Consume(input_.Size());
        } while (Receive());
    }

    // Decodes the chunked body at the front portion by portion, in place, then parses the
    // trailer section the decoder leaves behind the data.
    bool ReadChunked() {
        PicoHttp::PhrChunkedDecoder decoder(false);
        std::uint64_t const start = input_.Offset();
        for (;;) {
            if (input_.Size() == 0 && !Receive()) {
                return Stop(Problem::CutShort,
                            "the chunked body is cut short after " + Since(start) + " bytes");
            }
            std::size_t const given = input_.Size();
            std::uint64_t const at = input_.Offset();
            auto const [rest, decoded] =
                decoder.Decode(boost::asio::buffer(input_.Data(), input_.Size()));
            ++message_.bodyCalls;
            if (rest == -1) {
                return Stop(Problem::Malformed, "the chunked body is malformed within bytes " +
                                                    std::to_string(at) + " to " +
                                                    std::to_string(at + given - 1));
            }
            Keep(input_.Data(), decoded);
            std::size_t const left = rest >= 0 ? static_cast<std::size_t>(rest) : 0;
            input_.ConsumeDecoded(decoded, left);
            if (rest >= 0) {
                break;
            }
        }
        std::array<phr_header, PicoHttp::PhrHeaderCapacity> trailers{};
        std::size_t count = 0;
        int result = 0;
        std::uint64_t const trailerStart = input_.Offset();
        HeadEnd const end = FeedHead(
            [&](char const* data, std::size_t size, std::size_t lastLen) {
                count = trailers.size();
                return phr_parse_headers(data, size, trailers.data(), &count, lastLen);
            },
            message_.bodyCalls, result);
        if (end != HeadEnd::Complete) {
            return StopIncomplete(end, "the trailer section",
                                  "the trailer section at byte " + std::to_string(trailerStart) +
                                      " is malformed");
        }
        for (std::size_t i = 0; i < count; ++i) {
            message_.trailers.Add(View(trailers[i].name, trailers[i].name_len),
                                  View(trailers[i].value, trailers[i].value_len));
        }
        input_.Consume(static_cast<std::size_t>(result));
        return true;
    }

    // Reads the next message into message_; false at the end of the input or with failure_
    // set.
    bool ReadMessage() {
        message_.headers.Clear();
        message_.trailers.Clear();
        message_.headCalls = 0;
        message_.bodyCalls = 0;
        message_.bodyLength = 0;
        message_.bodyPreview.clear();
        if (!DetectKind()) {
            return false;
        }
        message_.kind = *kind_;
        if (options_.kind != KindChoice::Detect && input_.Size() == 0 && !Receive()) {
            return false;
        }
        bool const head =
            *kind_ == Kind::Request
                ? ReadHead<PicoHttp::ServerDetail::Request, PicoHttp::HttpRequest>(request_)
                : ReadHead<PicoHttp::ClientDetail::Response, PicoHttp::HttpResponse>(response_);
        if (!head) {
            return false;
        }
        auto const& framing = message_.framing;
        switch (framing.body) {
        case PicoHttp::BodyFraming::None:
            return true;
        case PicoHttp::BodyFraming::Length:
            return ReadLength(framing.length);
        case PicoHttp::BodyFraming::Chunked:
            return ReadChunked();
        case PicoHttp::BodyFraming::UntilClose:
            ReadToEnd();
            return true;
        case PicoHttp::BodyFraming::Invalid:
            break;
        }
        failure_ = Fail(Problem::Malformed, std::string("the framing is Invalid, ") +
                                                PicoHttp::NameOf(framing.fault) + ": " +
                                                Explain(framing.fault));
        failure_->fault = framing.fault;
        return false;
    }

    Input& input_;
    ReadOptions const& options_;
    RequestMethods const& answered_;
    RequestMethods& asked_;
    MessageSink& sink_;
    // One of each record for the whole input, as a transport keeps one per connection.
    std::shared_ptr<PicoHttp::ServerDetail::Request> request_ =
        std::make_shared<PicoHttp::ServerDetail::Request>();
    std::shared_ptr<PicoHttp::ClientDetail::Response> response_ =
        std::make_shared<PicoHttp::ClientDetail::Response>();
    Message message_;
    std::optional<Kind> kind_;
    std::optional<Failure> failure_;
    // Final responses read so far: the next one answers the request of this index.
    std::size_t answeredCount_ = 0;
};

} // namespace

StreamEnd Inspect(Input& input, ReadOptions const& options, RequestMethods const& answered,
                  RequestMethods& asked, MessageSink& sink) {
    return Reader(input, options, answered, asked, sink).Run();
}

} // namespace Kelo::Inspect
