// The message readers over random streams. The input's first byte chooses the reader (request
// or response), its options (a lone LF accepted, the Host check off, small limits that the
// fuzzer reaches) and how the bytes arrive (at the cuts the fuzzer chooses, or one byte at a
// time); its second byte, the methods of the requests the responses answer (GET, HEAD or
// CONNECT, by turns). The stream is read whole and in those portions, as a connection does:
// the unused bytes kept at the front, the new ones appended, each call given an allocation of
// exactly the bytes it gets, and Finish after the last. Both readings must give the same
// events: heads by content (method, target, status, reason, version, header fields), data
// concatenated, trailers by content, errors by kind, and the same byte where a switch of
// protocols leaves HTTP/1.x. Every step must also keep the contract: no more bytes used than
// given, data within the used bytes, the unused bytes untouched, an error repeated by every
// later call, and a bounded number of steps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <FuzzSupport.hpp>
#include <boost/asio/buffer.hpp>

#include <picohttp/MessageReader.hpp>

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Fuzz::Check;

struct Setup {
    bool response;
    bool byteByByte;
    ReadOptions options;
    std::uint8_t methods;
};

Setup SetupOf(std::uint8_t first, std::uint8_t second) {
    Setup setup{(first & 1) != 0, (first & 2) != 0, ReadOptions{}, second};
    setup.options.acceptLoneLineFeed = (first & 4) != 0;
    setup.options.checkHost = (first & 8) == 0;
    if ((first & 16) != 0) {
        setup.options.limits = ReadLimits{96, 300, 12, 40};
    }
    return setup;
}

// The method of the request that the response after `ended` final responses answers.
boost::string_view MethodFor(std::uint8_t methods, std::size_t ended) {
    static constexpr char const* Methods[] = {"GET", "HEAD", "CONNECT", "GET"};
    return Methods[(methods >> ((ended % 4) * 2)) & 3];
}

void AppendBytes(std::string& out, char const* data, std::size_t size) {
    out += std::to_string(size) + ":";
    if (size != 0) {
        out.append(data, size);
    }
}

void AppendFields(std::string& out, PhrHeaders const& fields) {
    out += "fields " + std::to_string(fields.count) + ";";
    for (std::size_t i = 0; i < fields.count && i < PhrHeaderCapacity; ++i) {
        AppendBytes(out, fields.entries[i].name, fields.entries[i].nameLen);
        AppendBytes(out, fields.entries[i].value, fields.entries[i].valueLen);
    }
}

std::string HeadOf(PhrRequest const& request) {
    std::string head = "request ";
    AppendBytes(head, request.method, request.methodLen);
    AppendBytes(head, request.path, request.pathLen);
    head += " 1." + std::to_string(request.minorVersion) + " ";
    AppendFields(head, request.headers);
    return head;
}

std::string HeadOf(PhrResponse const& response) {
    std::string head = "response " + std::to_string(response.status) + " ";
    AppendBytes(head, response.reason, response.reasonLen);
    head += " 1." + std::to_string(response.minorVersion) + " ";
    AppendFields(head, response.headers);
    return head;
}

// What a reader made of a stream, in words that do not depend on the portions.
struct Reading {
    std::vector<std::string> events;
    std::string data; // of the message under way
};

// One reader of either kind, with its record.
class Reader {
public:
    explicit Reader(Setup const& setup)
        : setup_(setup), requests_(setup.options), responses_(setup.options) {}

    ReadStep Read(char* bytes, std::size_t size) {
        boost::asio::mutable_buffer const buffer(bytes, size);
        return setup_.response ? responses_.Read(buffer, *response_, Method(), trailers_.get())
                               : requests_.Read(buffer, *request_, trailers_.get());
    }
    ReadStep Finish(char* bytes, std::size_t size) {
        boost::asio::mutable_buffer const buffer(bytes, size);
        return setup_.response ? responses_.Finish(buffer, *response_, Method())
                               : requests_.Finish(buffer, *request_);
    }
    ReadError error() const { return setup_.response ? responses_.error() : requests_.error(); }
    MessageFraming const& framing() const {
        return setup_.response ? responses_.framing() : requests_.framing();
    }

    // Words for a step, taken before its bytes are dropped.
    void Note(ReadStep const& step, Reading& reading) {
        std::string words = NameOf(step.event);
        switch (step.event) {
        case ReadEvent::NeedMore:
            return;
        case ReadEvent::Data:
            reading.data.append(step.data.data(), step.data.size());
            return;
        case ReadEvent::Head:
        case ReadEvent::Interim:
            words += " " + (setup_.response ? HeadOf(*response_) : HeadOf(*request_));
            if (step.event == ReadEvent::Head) {
                words += std::string(" ") + NameOf(framing().body);
            }
            break;
        case ReadEvent::End:
            words += " data ";
            AppendBytes(words, reading.data.data(), reading.data.size());
            reading.data.clear();
            if (framing().body == BodyFraming::Chunked) {
                AppendFields(words, *trailers_);
            }
            ++ended_;
            break;
        case ReadEvent::Error:
            words += std::string(" ") + NameOf(error());
            break;
        case ReadEvent::Closed:
        case ReadEvent::Paused:
            break;
        }
        reading.events.push_back(words);
    }

private:
    boost::string_view Method() const { return MethodFor(setup_.methods, ended_); }

    Setup setup_;
    RequestReader requests_;
    ResponseReader responses_;
    std::unique_ptr<PhrRequest> request_ = std::make_unique<PhrRequest>();
    std::unique_ptr<PhrResponse> response_ = std::make_unique<PhrResponse>();
    std::unique_ptr<PhrHeaders> trailers_ = std::make_unique<PhrHeaders>();
    std::size_t ended_ = 0;
};

bool Final(ReadEvent event) {
    return event == ReadEvent::Error || event == ReadEvent::Closed || event == ReadEvent::Paused;
}

// Reads `stream`, delivered in the portions that end at `cuts`.
Reading ReadInPortions(Setup const& setup, std::string const& stream,
                       std::vector<std::size_t> const& cuts) {
    Reader reader(setup);
    Reading reading;
    std::string unused;
    std::size_t delivered = 0;
    std::size_t nextCut = 0;
    std::size_t offset = 0;
    bool finished = false;
    // Every step but NeedMore uses a byte or ends the message; bounded by far more than that.
    std::size_t const mostSteps = 4 * stream.size() + 64;
    for (std::size_t steps = 0;; ++steps) {
        Check(steps < mostSteps, "the reader goes on without using bytes");
        auto const bytes = Kelo::Fuzz::ExactCopy(unused.data(), unused.size());
        ReadStep const step = finished ? reader.Finish(bytes.get(), unused.size())
                                       : reader.Read(bytes.get(), unused.size());
        Check(step.used <= unused.size(), "a step used more bytes than it was given");
        Check(std::string(bytes.get() + step.used, unused.size() - step.used) ==
                  unused.substr(step.used),
              "a step changed bytes it did not use");
        if (step.event == ReadEvent::Data) {
            Check(Kelo::Fuzz::Inside(step.data.data(), step.data.size(), bytes.get(),
                                     bytes.get() + step.used),
                  "data outside the used bytes");
        } else {
            Check(step.data.empty(), "a view with a step other than Data");
        }
        Check(!finished || step.event != ReadEvent::NeedMore, "Finish asked for more bytes");
        reader.Note(step, reading);
        if (Final(step.event)) {
            if (step.event == ReadEvent::Error) {
                ReadError const error = reader.error();
                ReadStep const again =
                    reader.Read(bytes.get() + step.used, unused.size() - step.used);
                Check(again.event == ReadEvent::Error && reader.error() == error,
                      "a call after an error gave another step");
            }
            if (step.event == ReadEvent::Paused) {
                reading.events.push_back("at " + std::to_string(offset + step.used));
            }
            return reading;
        }
        unused.erase(0, step.used);
        offset += step.used;
        if (step.event == ReadEvent::NeedMore) {
            if (delivered == stream.size()) {
                finished = true;
                continue;
            }
            while (nextCut < cuts.size() && cuts[nextCut] <= delivered) {
                ++nextCut;
            }
            std::size_t const end = nextCut < cuts.size() ? cuts[nextCut] : stream.size();
            unused.append(stream, delivered, end - delivered);
            delivered = end;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    Setup const setup = SetupOf(data[0], data[1]);
    FuzzedDataProvider input(data + 2, size - 2);
    auto const raw = Kelo::Fuzz::RawCuts(input, 16);
    std::string const stream = input.ConsumeRemainingBytesAsString();

    std::vector<std::size_t> cuts;
    if (setup.byteByByte) {
        for (std::size_t n = 1; n <= stream.size(); ++n) {
            cuts.push_back(n);
        }
    } else {
        cuts = Kelo::Fuzz::CutPoints(raw, stream.size());
    }
    Reading const whole = ReadInPortions(setup, stream, {stream.size()});
    Reading const split = ReadInPortions(setup, stream, cuts);
    if (whole.events != split.events) {
        for (std::size_t i = 0; i < whole.events.size() || i < split.events.size(); ++i) {
            std::fprintf(stderr, "%zu whole: %s\n   split: %s\n", i,
                         i < whole.events.size() ? whole.events[i].c_str() : "-",
                         i < split.events.size() ? split.events[i].c_str() : "-");
        }
    }
    Check(whole.events == split.events, "the stream read whole and in portions differ");
    return 0;
}
