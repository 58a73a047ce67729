#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/utility/string_view.hpp>

#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "MessageStream.hpp"
#include "common/OuterTypes.hpp"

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
    // The index is not checked: `i` must be below Size().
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
        // Taken before the push_back below, so it is the index of this very request: after GET,
        // HEAD, CONNECT, head_ holds 0, 1, 0 and connect_ is 2.
        connect_ = head_.size();
    }
    head_.push_back(method == "HEAD");
}

std::optional<std::string_view> RequestMethods::Method(std::size_t i) const noexcept {
    if (i >= head_.size()) {
        return std::nullopt;
    }
    // An empty connect_ compares unequal to every index, so without a CONNECT this falls through
    // to the HEAD bit.
    if (connect_ == i) {
        return std::string_view("CONNECT");
    }
    // The empty view for another method is not the same as nullopt: it says that the request was
    // there, and keeps the caller from falling back to options_.method.
    return head_[i] ? std::string_view("HEAD") : std::string_view();
}

namespace {

using PicoHttp::ReadError;
using PicoHttp::ReadEvent;

// A null pointer gives an empty view. phr_parse_headers sets the name to null on a line that
// continues the one before, so a folded trailer line becomes a field with an empty name.
std::string_view View(char const* data, std::size_t size) {
    return data == nullptr ? std::string_view() : std::string_view(data, size);
}

std::string_view View(boost::string_view view) { return View(view.data(), view.size()); }

boost::string_view BoostView(std::string_view view) { return {view.data(), view.size()}; }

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

// Why a request whose framing is None has no body.
char const* NoBodyOf(PicoHttp::PhrRequest const& record, PicoHttp::MessageFraming const& framing) {
    if (framing.upgrade && View(record.method, record.methodLen) == "CONNECT") {
        return "tunnel (CONNECT)";
    }
    return "request without Content-Length or Transfer-Encoding";
}

// Why a response whose framing is None has no body, `method` the request's it answers.
char const* NoBodyOf(PicoHttp::PhrResponse const& record, std::string_view method) {
    if (record.status == 101) {
        return "upgrade (101)";
    }
    if (record.status >= 100 && record.status < 200) {
        return "1xx";
    }
    if (method == "HEAD") {
        return "answers HEAD";
    }
    if (method == "CONNECT" && record.status >= 200 && record.status < 300) {
        return "tunnel (CONNECT)";
    }
    if (record.status == 204) {
        return "204";
    }
    if (record.status == 304) {
        return "304";
    }
    return "none announced";
}

// Reads the messages of one input.
class Reader {
public:
    Reader(Input& input, StreamOptions const& options, RequestMethods const& answered,
           RequestMethods& asked, MessageSink& sink)
        : input_(input), options_(options), answered_(answered), asked_(asked), sink_(sink),
          requests_(options.reader), responses_(options.reader) {}

    StreamEnd Run() {
        StreamEnd end;
        try {
            while (ReadMessage()) {
            }
        } catch (InputError const& error) {
            failure_ = Fail(Problem::CannotRead, std::strerror(error.error));
            failure_->ofInput = true;
            failure_->offset = input_.Offset() + input_.Size();
        } catch (InputTooLong const&) {
            failure_ = Fail(Problem::Limit, "the input goes on past --max-bytes " +
                                                std::to_string(options_.maxBytes) + " bytes");
        }
        end.failure = std::move(failure_);
        end.note = std::move(note_);
        return end;
    }

private:
    Failure Fail(Problem problem, std::string what) {
        Failure failure;
        failure.index = message_.index;
        failure.offset = message_.offset;
        // Uses kind_ and not message_.kind, which still holds the kind of the message before until
        // ReadMessage sets it.
        failure.kind = kind_;
        failure.problem = problem;
        failure.what = std::move(what);
        return failure;
    }

    bool Receive() {
        if (input_.Ended()) {
            return false;
        }
        sink_.BeforeRead();
        return input_.Receive();
    }

    // A new message begins at the front of the unused bytes.
    void Begin() {
        message_.index = ++count_;
        message_.offset = input_.Offset();
        message_.headers.Clear();
        message_.trailers.Clear();
        message_.headLength = 0;
        message_.headCalls = 0;
        message_.bodyCalls = 0;
        message_.bodyLength = 0;
        message_.bodyPreview.clear();
        message_.noBody = nullptr;
    }

    // Decides whether the message at the front is a request or a response from its first
    // bytes after any empty lines: a request line cannot begin with "HTTP/", since "/" ends no
    // method. False when the input ends before the message's first byte.
    bool DetectKind() {
        if (input_.Size() == 0 && !Receive()) {
            return false;
        }
        if (closing_) {
            // The reader that ended the connection judges what follows.
            kind_ = closing_;
            return true;
        }
        if (options_.kind != KindChoice::Detect) {
            kind_ = options_.kind == KindChoice::Request ? Kind::Request : Kind::Response;
            return true;
        }
        constexpr std::string_view prefix = "HTTP/";
        for (;;) {
            std::string_view const bytes(input_.Data(), input_.Size());
            std::size_t const start = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
            std::string_view const first = bytes.substr(start, prefix.size());
            if (first != prefix.substr(0, first.size())) {
                kind_ = Kind::Request;
                return true;
            }
            if (first.size() == prefix.size()) {
                kind_ = Kind::Response;
                return true;
            }
            if (start > options_.reader.limits.headBytes || !Receive()) {
                // Only line ends, past any head's limit or up to the end: the request reader
                // judges them. What begins like a response is a response cut short.
                kind_ = first.empty() ? Kind::Request : Kind::Response;
                return true;
            }
        }
    }

    // The method of the request the response under way answers.
    std::string_view Answered() const {
        std::optional<std::string_view> const method = answered_.Method(answeredCount_);
        return method ? *method : std::string_view(options_.method);
    }

    PicoHttp::ReadStep Step(PicoHttp::RequestReader& reader, PicoHttp::PhrRequest& record,
                            bool finish) {
        auto const bytes = boost::asio::buffer(input_.Data(), input_.Size());
        return finish ? reader.Finish(bytes, record) : reader.Read(bytes, record, &trailers_);
    }

    PicoHttp::ReadStep Step(PicoHttp::ResponseReader& reader, PicoHttp::PhrResponse& record,
                            bool finish) {
        auto const bytes = boost::asio::buffer(input_.Data(), input_.Size());
        auto const method = BoostView(Answered());
        return finish ? reader.Finish(bytes, record, method)
                      : reader.Read(bytes, record, method, &trailers_);
    }

    void Describe(PicoHttp::PhrRequest const& record, PicoHttp::MessageFraming const& framing) {
        message_.startLine.assign(View(record.method, record.methodLen));
        message_.startLine.append(" ").append(View(record.path, record.pathLen));
        message_.startLine.append(" HTTP/1.").append(std::to_string(record.minorVersion));
        message_.framing = framing;
        if (framing.body == PicoHttp::BodyFraming::None) {
            message_.noBody = NoBodyOf(record, framing);
        }
        asked_.Add(View(record.method, record.methodLen));
    }

    void Describe(PicoHttp::PhrResponse const& record, PicoHttp::MessageFraming const& framing) {
        message_.startLine.assign("HTTP/1.").append(std::to_string(record.minorVersion));
        message_.startLine.append(" ").append(std::to_string(record.status)).append(" ");
        message_.startLine.append(View(record.reason, record.reasonLen));
        message_.framing = framing;
        if (framing.body == PicoHttp::BodyFraming::None) {
            message_.noBody = NoBodyOf(record, Answered());
        }
    }

    // Copies the head just read into message_: its start line, its headers walked through a
    // `Wrapper` around `outer`, its framing; `used` is the step's, up to the head's end.
    template <typename Wrapper, typename Outer>
    void TakeHead(std::shared_ptr<Outer> const& outer, PicoHttp::MessageFraming const& framing,
                  std::size_t used) {
        auto& record = outer->record;
        if (options_.normalise) {
            // Lower-cases the names where they lie, in the receive buffer.
            PicoHttp::TolowerAndSortHeaders(record.headers);
        }
        Describe(record, framing);
        Kelo::Transport::Http::HttpMessage const& walked = Wrapper(outer);
        for (auto& range = walked.headers(); !range.empty(); range.popFront()) {
            auto const& header = range.front();
            message_.headers.Add(View(header.name()), View(header.value()));
        }
        message_.headLength = static_cast<std::size_t>(input_.Offset() + used - message_.offset);
    }

    void Keep(boost::string_view data) {
        message_.bodyLength += data.size();
        std::size_t const preview =
            std::min(data.size(), PreviewBytes - message_.bodyPreview.size());
        message_.bodyPreview.append(data.data(), preview);
    }

    // The trailer section the reader filled at the End of a chunked body; other bodies have
    // none.
    void TakeTrailers() {
        if (message_.framing.body != PicoHttp::BodyFraming::Chunked) {
            return;
        }
        for (std::size_t i = 0; i < trailers_.count; ++i) {
            auto const& trailer = trailers_.entries[i];
            message_.trailers.Add(View(trailer.name, trailer.nameLen),
                                  View(trailer.value, trailer.valueLen));
        }
    }

    // The failure the reader stopped with, in words.
    template <typename MessageReader>
    Failure Stopped(MessageReader const& reader, bool inBody) {
        auto const& limits = options_.reader.limits;
        ReadError const error = reader.error();
        Problem problem = Problem::Malformed;
        std::string what;
        switch (error) {
        case ReadError::None:
            what = "the reader stopped without saying why";
            break;
        case ReadError::MalformedHead:
            what = "the head is malformed";
            if (!options_.reader.acceptLoneLineFeed && LoneLineFeedRefused<MessageReader>()) {
                what += "; a line of it ends in LF alone, which --accept-lone-lf takes";
            }
            break;
        case ReadError::TooManyHeaderLines:
            problem = Problem::Limit;
            what = "the head has more than " + std::to_string(PicoHttp::PhrHeaderCapacity) +
                   " header lines";
            break;
        case ReadError::HeadTooLarge:
            problem = Problem::Limit;
            what =
                "the head is longer than --max-head " + std::to_string(limits.headBytes) + " bytes";
            break;
        case ReadError::InvalidFraming:
            what = std::string("the framing is Invalid, ") +
                   PicoHttp::NameOf(reader.framing().fault) + ": " +
                   Explain(reader.framing().fault);
            break;
        case ReadError::BadHost:
            what = "Host is missing from an HTTP/1.1 request, given twice, or not a host "
                   "(--no-host-check reads on)";
            break;
        case ReadError::BodyTooLarge:
            problem = Problem::Limit;
            what =
                "the body is longer than --max-body " + std::to_string(limits.bodyBytes) + " bytes";
            break;
        case ReadError::MalformedBody:
            what = "the chunked body is malformed";
            break;
        case ReadError::ChunkLineTooLong:
            problem = Problem::Limit;
            what = "a chunk's size line is longer than --max-chunk-line " +
                   std::to_string(limits.chunkLineBytes) + " bytes";
            break;
        case ReadError::TrailerTooLarge:
            problem = Problem::Limit;
            what = "the trailer section is longer than --max-trailer " +
                   std::to_string(limits.trailerBytes) + " bytes, or has more than " +
                   std::to_string(PicoHttp::PhrHeaderCapacity) + " lines";
            break;
        case ReadError::MalformedTrailer:
            what = "the trailer section is malformed, or holds Content-Length, "
                   "Transfer-Encoding or Host";
            break;
        case ReadError::CutShort:
            problem = Problem::CutShort;
            what = CutShort(reader, inBody);
            break;
        case ReadError::DataAfterClose:
            what = "bytes follow message " + std::to_string(message_.index - 1) +
                   ", after which the connection closes (keepAlive false)";
            break;
        }
        Failure failure = Fail(problem, what + " (" + PicoHttp::NameOf(error) + ")");
        failure.error = error;
        if (error == ReadError::InvalidFraming) {
            failure.fault = reader.framing().fault;
        }
        return failure;
    }

    // Whether the head refused at the front is read when a lone LF may end its lines: then
    // that is what the readers refuse by default, and the failure says so. Read again from a
    // copy, so that nothing of the input moves.
    template <typename MessageReader>
    bool LoneLineFeedRefused() {
        std::string copy(input_.Data(), input_.Size());
        PicoHttp::ReadOptions lenient = options_.reader;
        lenient.acceptLoneLineFeed = true;
        MessageReader retry(lenient);
        auto const bytes = boost::asio::buffer(copy.data(), copy.size());
        PicoHttp::ReadStep step{};
        if constexpr (std::is_same_v<MessageReader, PicoHttp::ResponseReader>) {
            PicoHttp::PhrResponse record{};
            step = retry.Read(bytes, record, BoostView(Answered()));
        } else {
            PicoHttp::PhrRequest record{};
            step = retry.Read(bytes, record);
        }
        return step.event != ReadEvent::Error || retry.error() != ReadError::MalformedHead;
    }

    // Where a message was cut short, in words.
    template <typename MessageReader>
    std::string CutShort(MessageReader const& reader, bool inBody) const {
        std::uint64_t const there = input_.Offset() + input_.Size();
        if (!inBody) {
            return "the head is cut short after " + std::to_string(there - message_.offset) +
                   " bytes";
        }
        if (message_.framing.body == PicoHttp::BodyFraming::Length) {
            return "the body is cut short: " + std::to_string(message_.framing.length) +
                   " bytes announced, " + std::to_string(reader.bodyReceived()) + " there";
        }
        return "the chunked body is cut short after " + std::to_string(there - bodyStart_) +
               " bytes";
    }

    // After a message that left HTTP/1.x: says so when bytes follow it.
    void LeftHttp() {
        if (input_.Size() > 0 || Receive()) {
            note_ = "the bytes from byte " + std::to_string(input_.Offset()) +
                    " on are not read: message " + std::to_string(message_.index) +
                    " leaves HTTP/1.x (upgrade)";
        }
    }

    // Reads one message with `reader` into message_ and hands it on, interim responses
    // before it too. False when the stream ends: at the end of the input, or with failure_
    // or note_ set.
    template <typename Wrapper, typename MessageReader, typename Outer>
    bool Walk(MessageReader& reader, std::shared_ptr<Outer> const& outer) {
        auto& record = outer->record;
        bool finish = false;
        bool inBody = false;
        for (;;) {
            PicoHttp::ReadStep const step = Step(reader, record, finish);
            ++(inBody ? message_.bodyCalls : message_.headCalls);
            switch (step.event) {
            case ReadEvent::NeedMore:
                input_.Consume(step.used);
                if (finish) {
                    failure_ = Fail(Problem::CutShort, CutShort(reader, inBody));
                    return false;
                }
                finish = !Receive();
                break;
            case ReadEvent::Head:
                TakeHead<Wrapper>(outer, reader.framing(), step.used);
                input_.Consume(step.used);
                if constexpr (std::is_same_v<MessageReader, PicoHttp::ResponseReader>) {
                    ++answeredCount_;
                }
                inBody = true;
                bodyStart_ = input_.Offset();
                break;
            case ReadEvent::Interim:
                // The response reader's only: each interim head is shown as a message.
                if constexpr (std::is_same_v<MessageReader, PicoHttp::ResponseReader>) {
                    TakeHead<Wrapper>(outer,
                                      PicoHttp::FramingOf(outer->record, BoostView(Answered())),
                                      step.used);
                    input_.Consume(step.used);
                    sink_.OnMessage(message_);
                    Begin();
                }
                break;
            case ReadEvent::Data:
                Keep(step.data);
                input_.Consume(step.used);
                break;
            case ReadEvent::End:
                TakeTrailers();
                input_.Consume(step.used);
                sink_.OnMessage(message_);
                if (message_.framing.upgrade) {
                    LeftHttp();
                    return false;
                }
                if (!message_.framing.keepAlive) {
                    closing_ = kind_;
                }
                return true;
            case ReadEvent::Closed:
                input_.Consume(step.used);
                return false;
            case ReadEvent::Paused:
                LeftHttp();
                return false;
            case ReadEvent::Error:
                failure_ = Stopped(reader, inBody);
                return false;
            }
        }
    }

    // Reads the next message; false when the stream ends.
    bool ReadMessage() {
        Begin();
        kind_.reset();
        if (!DetectKind()) {
            return false;
        }
        message_.kind = *kind_;
        return *kind_ == Kind::Request ? Walk<PicoHttp::HttpRequest>(requests_, request_)
                                       : Walk<PicoHttp::HttpResponse>(responses_, response_);
    }

    Input& input_;
    StreamOptions const& options_;
    RequestMethods const& answered_;
    RequestMethods& asked_;
    MessageSink& sink_;
    // One reader of each kind for the whole input, as a transport keeps one per connection,
    // and one of each record.
    PicoHttp::RequestReader requests_;
    PicoHttp::ResponseReader responses_;
    std::shared_ptr<PicoHttp::ServerDetail::Request> request_ =
        std::make_shared<PicoHttp::ServerDetail::Request>();
    std::shared_ptr<PicoHttp::ClientDetail::Response> response_ =
        std::make_shared<PicoHttp::ClientDetail::Response>();
    PicoHttp::PhrHeaders trailers_{};
    Message message_;
    // Messages begun so far.
    std::uint64_t count_ = 0;
    std::optional<Kind> kind_;
    // The kind of the message that ended the connection: its reader reads what follows.
    std::optional<Kind> closing_;
    // Where the body of the message under way starts.
    std::uint64_t bodyStart_ = 0;
    std::optional<Failure> failure_;
    std::string note_;
    // Final responses read so far: the next one answers the request of this index.
    std::size_t answeredCount_ = 0;
};

} // namespace

StreamEnd Inspect(Input& input, StreamOptions const& options, RequestMethods const& answered,
                  RequestMethods& asked, MessageSink& sink) {
    return Reader(input, options, answered, asked, sink).Run();
}

} // namespace Kelo::Inspect
