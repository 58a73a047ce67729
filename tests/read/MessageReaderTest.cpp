/*
 * Runs streams of HTTP/1.1 bytes through the request and response readers and compares the events
 * they report with expected lists. Each table entry pairs a stream with its events; a driver feeds
 * the stream to one reader in portions, keeps unused bytes at the front of its buffer and writes
 * each event down as text. The parameterised test repeats an entry with different portions and
 * demands the same transcript each time. Two functions generate further entries for chunk size
 * lines and chunk extensions. The plain tests at the end call a request reader directly, to check
 * state kept between calls and where body data lies in the buffer.
 */
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/MessageReader.hpp>

#include "support/AllocationCounter.hpp"
#include "support/Heads.hpp"
#include "support/TestName.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;

// A null view gives an empty string, because constructing a std::string from a null pointer with a
// size is not allowed. A null view and an empty one therefore look the same in a transcript.
std::string Text(char const* data, std::size_t size) {
    return data == nullptr ? std::string() : std::string(data, size);
}

// Each field brings its own leading space, so the result can be appended straight to another word:
// one trailer A: b turns "End" into "End A=b", and a count of zero leaves "End" as it is. Fields
// come out in record order, so a change of order between two runs shows as a difference.
std::string Fields(PhrHeaders const& headers) {
    std::string text;
    for (std::size_t i = 0; i < headers.count; ++i) {
        PhrHeader const& entry = headers.entries[i];
        text += " " + Text(entry.name, entry.nameLen) + "=" + Text(entry.value, entry.valueLen);
    }
    return text;
}

// The number is printed for a length body alone, giving "Length 5", while the other kinds are the
// bare name, such as "Chunked" or "None". The tables depend on this exact wording.
std::string FramingText(MessageFraming const& framing) {
    std::string text = NameOf(framing.body);
    if (framing.body == BodyFraming::Length) {
        text += " " + std::to_string(framing.length);
    }
    return text;
}

// How the bytes arrive.
struct Portions {
    // Run clamps its index to sizes.size() - 1, so the list may be empty only for an empty stream,
    // whose loop is not entered. The last size must not be zero: it repeats, and the offset would
    // then stop moving.
    std::vector<std::size_t> sizes; // one after the other; the last repeats
};

// What a reader made of a stream: each event in words, consecutive data joined. `full` holds
// the header lines too; `summary` is what the tables spell out.
struct Transcript {
    // Filled together with `full` through Add, so index i in both vectors is the same event.
    std::vector<std::string> summary;
    std::vector<std::string> full;
    // The sum over the reader calls of one run; what the driver itself allocates between calls is
    // left out.
    std::size_t allocations = 0;
    // A byte the reader was not given to use changed under a call.
    bool touchedUnused = false;

    // Takes both wordings at once to keep the vectors in step. Events without a longer form pass
    // the same text twice.
    void Add(std::string brief, std::string whole) {
        summary.push_back(std::move(brief));
        full.push_back(std::move(whole));
    }
};

// An aggregate filled by position, so the order of the members is part of every table. The title
// is a bare pointer: a literal will do, but a computed title needs storage that outlives the
// tests, which the generator functions provide. The members with initialisers can be left out of
// an entry.
struct Case {
    char const* title;
    bool response;
    std::string stream;
    std::vector<std::string> expected;
    // The methods of the requests the responses answer, in turn ("GET" past the end).
    std::vector<std::string> methods{};
    // Handed to both readers by the driver. Entries that leave it out run with the defaults of
    // ReadOptions.
    ReadOptions options{};
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. The
// title keeps streams with control bytes out of the test listing.
void PrintTo(Case const& c, std::ostream* out) { *out << c.title; }

// Reads `stream` as a transport would: the bytes not yet used stay at the front of its
// buffer, new ones are appended, and every step's used bytes are dropped. After the last
// portion, Finish until the reader has nothing more to say.
class Driver {
public:
    // Keeps a reference to the case, which must outlive the driver. Both readers are built, though
    // `response` selects just one for the run. Nothing is reset afterwards, so each run needs a
    // driver of its own.
    Driver(Case const& c) : case_(c), requests_(c.options), responses_(c.options) {}

    // Returns the transcript by value, which is why callers can use it on a temporary driver.
    Transcript Run(Portions const& portions) {
        std::size_t offset = 0;
        std::size_t turn = 0;
        while (offset < case_.stream.size()) {
            // The index stops at the last size and the size stops at what is left. With sizes {3,
            // 10} and a stream of 20 bytes, the portions are 3, 10 and then 7: the third turn uses
            // index 1 again, and 10 is cut to the 7 bytes remaining.
            std::size_t const size =
                std::min(portions.sizes[std::min(turn++, portions.sizes.size() - 1)],
                         case_.stream.size() - offset);
            // Appending may move the buffer, so no view taken from an earlier step can be used
            // after this line.
            pending_.append(case_.stream, offset, size);
            offset += size;
            // A terminal event ends the run here: the rest of the stream is not delivered and
            // Finish is not called. That is why a stream can go on after the place where its error
            // is expected.
            if (!Drain(false)) {
                return transcript_;
            }
        }
        // The stream is used up, so the connection's end is signalled. Drain's result no longer
        // matters, as the transcript is complete either way. An empty stream comes straight here.
        Drain(true);
        return transcript_;
    }

private:
    // Makes one call to the reader under test and checks its side effects. `closed` selects Finish
    // instead of Read. Trailers are passed to Read alone, so the Finish calls cannot fill them.
    ReadStep Call(bool closed) {
        boost::asio::mutable_buffer const bytes(pending_.data(), pending_.size());
        // The snapshot is taken before the allocation scope opens, because copying the string may
        // itself allocate and would be counted against the reader.
        std::string const before = pending_;
        Kelo::Test::AllocationScope const scope;
        ReadStep step{};
        // The index is the number of final heads seen so far, so interim responses leave it alone
        // and share the method of the final response after them. With methods {"HEAD", "GET"},
        // calls pass HEAD until the first Head is reported and GET from then on, including the
        // calls that finish that first message.
        std::string_view const method =
            finals_ < case_.methods.size() ? std::string_view(case_.methods[finals_]) : "GET";
        // The readers take Boost's view type, so the standard view is rebuilt from its pointer and
        // size. The characters belong to the case or to a literal and outlive the call.
        boost::string_view const requestMethod(method.data(), method.size());
        if (case_.response) {
            step = closed ? responses_.Finish(bytes, *response_, requestMethod)
                          : responses_.Read(bytes, *response_, requestMethod, &trailers_);
        } else {
            step = closed ? requests_.Finish(bytes, *request_)
                          : requests_.Read(bytes, *request_, &trailers_);
        }
        // Read directly after the call, before the driver does anything else that could allocate.
        transcript_.allocations += scope.count();
        // Compares the bytes behind the used ones with the snapshot: if 27 of 30 bytes were used,
        // the last 3 must be unchanged. Bytes within the used part may differ, since the reader is
        // given a mutable buffer. The size test has to come first, because compare throws when its
        // start lies past the end of the string.
        if (step.used > pending_.size() ||
            pending_.compare(step.used, std::string::npos, before, step.used) != 0) {
            transcript_.touchedUnused = true;
        }
        return step;
    }

    // Refers to state inside the reader, so it describes the message the reader is at now and has
    // to be read before further calls.
    MessageFraming const& Framing() const {
        return case_.response ? responses_.framing() : requests_.framing();
    }
    ReadError Error() const { return case_.response ? responses_.error() : requests_.error(); }

    // Turns the current request or response record into the two wordings. For a 204 response the
    // brief form is "Head 204 None" and the whole one "Head 204 No Content 1.1" followed by any
    // headers and "None". It has to run before the step's bytes are dropped, while the text in the
    // record can still be read.
    void Describe(ReadEvent event) {
        std::string brief;
        std::string whole;
        if (case_.response) {
            PhrResponse const& r = *response_;
            brief = std::string(NameOf(event)) + " " + std::to_string(r.status);
            whole = brief + " " + Text(r.reason, r.reasonLen) + " 1." +
                    std::to_string(r.minorVersion) + Fields(r.headers);
        } else {
            PhrRequest const& r = *request_;
            brief = std::string(NameOf(event)) + " " + Text(r.method, r.methodLen) + " " +
                    Text(r.path, r.pathLen);
            whole = brief + " 1." + std::to_string(r.minorVersion) + Fields(r.headers);
        }
        // An interim response has no framing words, so its brief form is just "Interim 100". The
        // framing is added after `whole` was built from `brief`; the other way round it would
        // appear twice.
        if (event == ReadEvent::Head) {
            brief += " " + FramingText(Framing());
            whole += " " + FramingText(Framing());
        }
        transcript_.Add(brief, whole);
    }

    // Steps through the pending bytes until the reader needs more; false once it has said its
    // last word.
    bool Drain(bool closed) {
        // The bound turns a reader that reports events without end into a failed comparison
        // instead of a test that hangs.
        for (int steps = 0; steps < 100000; ++steps) {
            ReadStep const step = Call(closed);
            switch (step.event) {
            case ReadEvent::NeedMore:
                break;
            case ReadEvent::Head:
                // Moves on to the method of the next request. Requests are counted too, without
                // effect, as the method is passed to the response reader alone.
                ++finals_;
                Describe(step.event);
                break;
            case ReadEvent::Interim:
                Describe(step.event);
                break;
            case ReadEvent::Data:
                // Copied at once, because step.data points into the pending bytes that are erased
                // below. Collecting it also hides where the body was cut: "hel" and "lo" in two
                // steps become one "Data hello", the same as a single step would give.
                data_.append(step.data.data(), step.data.size());
                break;
            case ReadEvent::End: {
                // Data gathered so far must be written first, so that it stands before the End it
                // belongs to.
                FlushData();
                std::string const trailers = Fields(trailers_);
                transcript_.Add("End" + trailers, "End" + trailers);
                // The same record serves the whole stream. Clearing the count keeps the trailers
                // of one message from being listed again at the End of the next.
                trailers_.count = 0;
                break;
            }
            case ReadEvent::Closed:
            case ReadEvent::Paused:
                // Body data can still be waiting when the stream stops, so it is written before
                // the last event. The bytes this step used stay in the buffer, as no call follows.
                FlushData();
                transcript_.Add(NameOf(step.event), NameOf(step.event));
                return false;
            case ReadEvent::Error: {
                // Data handed out before the fault belongs in the transcript: a chunked body with
                // junk after "hello" gives "Data hello" and then the error.
                FlushData();
                std::string text = std::string("Error ") + NameOf(Error());
                // The fault is meaningful as a second word for this error alone, as in "Error
                // InvalidFraming ConflictingContentLength".
                if (Error() == ReadError::InvalidFraming) {
                    text += std::string(" ") + NameOf(Framing().fault);
                }
                transcript_.Add(text, text);
                return false;
            }
            }
            // Runs for NeedMore as well, since a reader may use bytes and still ask for more.
            // Leaving them in place would feed them to it twice.
            pending_.erase(0, step.used);
            // Before the end of the stream this is the normal way out: Run appends the next
            // portion and drains again. Nothing is recorded, so the number of portions leaves no
            // trace in the transcript.
            if (step.event == ReadEvent::NeedMore && !closed) {
                return true;
            }
            // Once the connection is closed there is nothing more to give, so asking for more is
            // recorded as an event of its own. No table expects it, and the comparison fails.
            if (step.event == ReadEvent::NeedMore) {
                transcript_.Add("NeedMore after Finish", "NeedMore after Finish");
                return false;
            }
        }
        // Reached when the step bound runs out. Like the text above, it matches no expected list.
        transcript_.Add("no end of steps", "no end of steps");
        return false;
    }

    // Writes the joined data as one event, or nothing if there is none, so an empty body has no
    // Data line between its Head and its End. Each event that can follow data has to call this
    // first.
    void FlushData() {
        if (!data_.empty()) {
            transcript_.Add("Data " + data_, "Data " + data_);
            data_.clear();
        }
    }

    Case const& case_;
    RequestReader requests_;
    ResponseReader responses_;
    // Allocated when the driver is made, outside the scopes that count the reader's allocations.
    // The record is reused, so each head overwrites the one before it.
    std::unique_ptr<PhrRequest> request_ = std::make_unique<PhrRequest>();
    std::unique_ptr<PhrResponse> response_ = std::make_unique<PhrResponse>();
    PhrHeaders trailers_{};
    // The transport's buffer: bytes delivered and not yet used. The reader may write into it.
    std::string pending_;
    std::string data_;
    // Final heads reported so far, used as the index into the case's methods.
    std::size_t finals_ = 0;
    Transcript transcript_;
};

// Starts from the default options and applies one change, so that a table entry names just the
// setting it is about. The parameter is a plain function pointer: lambdas convert to it only if
// they capture nothing.
ReadOptions With(void (*change)(ReadOptions&)) {
    ReadOptions options;
    change(options);
    return options;
}

// 27 bytes long: 16 for the request line, 9 for the Host line and 2 for the empty line. The limits
// in the table rely on that number. It must stay above the table, because objects in one source
// file are initialised in the order of their definitions.
std::string const Get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

// The Host line counts as the first, so 64 lines are Host and X-1 to X-63. The closing empty line
// is left out on purpose of the callers: they append it, a malformed line or nothing.
std::string RequestWithLines(std::size_t lines) {
    std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
    for (std::size_t i = 1; i < lines; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    return head;
}

// Limits sit at exact byte counts, so changing a stream means counting again. Empty lines before a
// head count towards its limit: CRLF and Get take 2 + 27 bytes, and 2 + 26 is refused. Interim
// heads count too, 25 + 27 for a 100 and a 204. A chunk line includes its CRLF, so "1;aaaa" takes
// 8 bytes. A trailer section includes its closing empty line, so "A: b" takes 4 + 2 + 2 = 8.
std::vector<Case> const Cases = {
    // Requests, pipelined, with each kind of body.
    {"two GETs",
     false,
     Get + "GET /b HTTP/1.1\r\nHost: a\r\n\r\n",
     {"Head GET / None", "End", "Head GET /b None", "End", "Closed"}},
    {"length body then a GET",
     false,
     "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello" + Get,
     {"Head POST /p Length 5", "Data hello", "End", "Head GET / None", "End", "Closed"}},
    {"empty length body",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n" + Get,
     {"Head POST / Length 0", "End", "Head GET / None", "End", "Closed"}},
    {"chunked with an extension and trailers",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     "5;x=\"y\"\r\nhello\r\n6\r\n world\r\n0\r\nA: b\r\nC:\td \r\n\r\n" +
         Get,
     {"Head POST / Chunked", "Data hello world", "End A=b C=d ", "Head GET / None", "End",
      "Closed"}},
    {"chunked with an empty trailer section",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data x", "End", "Closed"}},
    {"chunked body with no data",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Get,
     {"Head POST / Chunked", "End", "Head GET / None", "End", "Closed"}},
    {"empty lines before requests",
     false,
     "\r\n\r\n" + Get + "\r\n" + Get,
     {"Head GET / None", "End", "Head GET / None", "End", "Closed"}},
    {"empty lines and nothing else", false, "\r\n\r\n\r", {"Closed"}},

    // Heads.
    {"lone LF ends a header line",
     false,
     "GET / HTTP/1.1\r\nHost: a\nX: y\r\n\r\n",
     {"Error MalformedHead"}},
    {"lone LF ends the request line",
     false,
     "GET / HTTP/1.1\nHost: a\r\n\r\n",
     {"Error MalformedHead"}},
    {"lone LF ends the head", false, "GET / HTTP/1.1\r\nHost: a\r\n\n", {"Error MalformedHead"}},
    {"lone LF before the request", false, "\n" + Get, {"Error MalformedHead"}},
    {"lone LF heads accepted",
     false,
     "\nGET / HTTP/1.1\nHost: a\n\n\nGET /b HTTP/1.1\r\nHost: a\n\r\n",
     {"Head GET / None", "End", "Head GET /b None", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.acceptLoneLineFeed = true; })},
    {"malformed name", false, "GET / HTTP/1.1\r\nHo st: a\r\n\r\n", {"Error MalformedHead"}},
    {"malformed head cut short", false, "GET / HTTP/1.1\r\nA\x01", {"Error MalformedHead"}},
    {"head cut short", false, "GET / HTTP/1.1\r\nHost: a\r\n", {"Error CutShort"}},
    {"64 header lines", false, RequestWithLines(64) + "\r\n", {"Head GET / None", "End", "Closed"}},
    {"65 header lines", false, RequestWithLines(65) + "\r\n", {"Error TooManyHeaderLines"}},
    {"65 header lines, the last malformed",
     false,
     RequestWithLines(64) + "\x01\x02\r\n\r\n",
     {"Error TooManyHeaderLines"}},
    {"65 header lines, cut short", false, RequestWithLines(65), {"Error TooManyHeaderLines"}},
    {"head of exactly the limit",
     false,
     "\r\n" + Get,
     {"Head GET / None", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 2 + 27; })},
    {"head one byte over the limit",
     false,
     "\r\n" + Get,
     {"Error HeadTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 2 + 26; })},
    {"empty lines over the limit",
     false,
     "\r\n\r\n\r\n\r\n",
     {"Error HeadTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 6; })},
    {"malformed within the limit, beyond it the end",
     false,
     "GET / HTTP/1.1\r\nA\x01: b\r\nHost: a\r\n\r\n",
     {"Error MalformedHead"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 20; })},

    // Host.
    {"no Host in HTTP/1.1", false, "GET / HTTP/1.1\r\nX: y\r\n\r\n", {"Error BadHost"}},
    {"no Host in HTTP/1.0", false, "GET / HTTP/1.0\r\n\r\n", {"Head GET / None", "End", "Closed"}},
    {"two Host lines", false, "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", {"Error BadHost"}},
    {"two Host lines in HTTP/1.0",
     false,
     "GET / HTTP/1.0\r\nHost: a\r\nHOST: b\r\n\r\n",
     {"Error BadHost"}},
    {"Host of a path", false, "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", {"Error BadHost"}},
    {"Host of a list", false, "GET / HTTP/1.1\r\nHost: a,b\r\n\r\n", {"Error BadHost"}},
    {"Host with userinfo", false, "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", {"Error BadHost"}},
    {"Host with a bad port", false, "GET / HTTP/1.1\r\nHost: a:65536\r\n\r\n", {"Error BadHost"}},
    {"empty Host", false, "GET / HTTP/1.1\r\nHost: \r\n\r\n", {"Error BadHost"}},
    {"hosts that are hosts",
     false,
     "GET / HTTP/1.1\r\nHost: [::1]:8080 \r\n\r\n"
     "GET / HTTP/1.1\r\nHost: 192.0.2.1:\r\n\r\n"
     "GET / HTTP/1.1\r\nHost: xn--bcher-kva.example:65535\r\n\r\n"
     "GET / HTTP/1.1\r\nHost: a%20b\r\n\r\n"
     "GET http://a/ HTTP/1.1\r\nHost: \r\n\r\n",
     {"Head GET / None", "End", "Head GET / None", "End", "Head GET / None", "End",
      "Head GET / None", "End", "Head GET http://a/ None", "End", "Closed"}},
    // Host names are looked at 16 bytes at a time: names around that length, and a bad byte
    // in the first block, at the start of the last one and in it.
    {"long hosts",
     false,
     "GET / HTTP/1.1\r\nHost: abcdefghijklmno\r\n\r\n"
     "GET / HTTP/1.1\r\nHost: ABCDEFGHIJKLMNOP\r\n\r\n"
     "GET / HTTP/1.1\r\nHost: a.b-c.d.e.f.g.h.i:8080\r\n\r\n"
     "GET / HTTP/1.1\r\nHost: 0123456789abcdef0123456789abcdef~x\r\n\r\n",
     {"Head GET / None", "End", "Head GET / None", "End", "Head GET / None", "End",
      "Head GET / None", "End", "Closed"}},
    {"long Host with a list in its first block",
     false,
     "GET / HTTP/1.1\r\nHost: abcdefghijklmn,op\r\n\r\n",
     {"Error BadHost"}},
    {"long Host with a path at its last block's start",
     false,
     "GET / HTTP/1.1\r\nHost: abcdefghijklmnop/q\r\n\r\n",
     {"Error BadHost"}},
    {"long Host with userinfo in its last block",
     false,
     "GET / HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwx@z\r\n\r\n",
     {"Error BadHost"}},
    {"bad IPv6 literal", false, "GET / HTTP/1.1\r\nHost: [::1::2]\r\n\r\n", {"Error BadHost"}},
    {"Host check off",
     false,
     "GET / HTTP/1.1\r\nHost: a/b\r\nHost: c\r\n\r\n",
     {"Head GET / None", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.checkHost = false; })},

    // Framing and the body limit.
    {"conflicting lengths",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     {"Error InvalidFraming ConflictingContentLength"}},
    {"length of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd",
     {"Head POST / Length 4", "Data abcd", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"length over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde",
     {"Error BodyTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"chunk over the limit by its size",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n",
     {"Head POST / Chunked", "Error BodyTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"chunks over the limit together",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
     "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data abc", "Error BodyTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"chunks of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
     "chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data abcd", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"chunk line of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;aaaa\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data x", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.chunkLineBytes = 8; })},
    {"chunk line over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;aaaaa\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Error ChunkLineTooLong"},
     {},
     With([](ReadOptions& o) { o.limits.chunkLineBytes = 8; })},
    {"second chunk line over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
     "chunked\r\n\r\n1\r\nx\r\n1;aaaaa\r\ny\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data x", "Error ChunkLineTooLong"},
     {},
     With([](ReadOptions& o) { o.limits.chunkLineBytes = 8; })},
    // Plain chunks (digits, CRLF, data, CRLF), which the reader takes without the decoder
    // when they are here whole, at the limits of each line.
    {"plain size line of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data x", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.chunkLineBytes = 3; })},
    {"plain size line over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Error ChunkLineTooLong"},
     {},
     With([](ReadOptions& o) { o.limits.chunkLineBytes = 2; })},
    {"empty trailer section of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n000\r\n\r\n",
     {"Head POST / Chunked", "Data x", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.trailerBytes = 2; })},
    {"empty trailer section over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data x", "Error TrailerTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.trailerBytes = 1; })},
    {"plain chunks of 16 digits and of upper-case digits",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     "0000000000000001\r\na\r\nB\r\nbcdefghijkl\r\n0\r\n\r\n" +
         Get,
     {"Head POST / Chunked", "Data abcdefghijkl", "End", "Head GET / None", "End", "Closed"}},
    {"plain chunk with a CR but no LF after its data",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\rc\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data ab", "Error MalformedBody"}},
    {"extension chunk with junk after its data",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
     "chunked\r\n\r\n5;a=b\r\nhelloXX\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data hello", "Error MalformedBody"}},
    {"extension chunks, plain chunks between them",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     "2;a\r\nab\r\n2\r\ncd\r\n2;b=c;d\r\nef\r\n2\r\ngh\r\n0;e\r\n\r\n" +
         Get,
     {"Head POST / Chunked", "Data abcdefgh", "End", "Head GET / None", "End", "Closed"}},
    {"plain chunks around the size that is joined",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n201\r\n" +
         std::string(513, 'b') + "\r\n200\r\n" + std::string(512, 'c') +
         "\r\n2\r\nde\r\n0\r\n\r\n" + Get,
     {"Head POST / Chunked", "Data abc" + std::string(513, 'b') + std::string(512, 'c') + "de",
      "End", "Head GET / None", "End", "Closed"}},
    {"malformed after data",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n",
     {"Head POST / Chunked", "Data hello", "Error MalformedBody"}},
    {"many chunks, a malformed size line among them",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     "1\r\na\r\n2;x=y\r\nbc\r\n1x\r\nd\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data abc", "Error MalformedBody"}},
    {"a size of 17 digits after a chunk",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     "1\r\na\r\n00000000000000001\r\nb\r\n0\r\n\r\n",
     {"Head POST / Chunked", "Data a", "Error MalformedBody"}},
    {"malformed size line",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5 junk\r\nhello\r\n",
     {"Head POST / Chunked", "Error MalformedBody"}},
    {"lone LF after a size line",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\r\n",
     {"Head POST / Chunked", "Error MalformedBody"}},

    // Trailers.
    {"trailer section ending in a lone LF",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n",
     {"Head POST / Chunked", "Error MalformedTrailer"}},
    {"trailer line ending in a lone LF",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: b\n\r\n",
     {"Head POST / Chunked", "Error MalformedTrailer"}},
    {"Content-Length in trailers",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nContent-Length: "
     "5\r\n\r\n",
     {"Head POST / Chunked", "Error MalformedTrailer"}},
    {"Transfer-Encoding and Host in trailers",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\nhost: b\r\n\r\n",
     {"Head POST / Chunked", "Error MalformedTrailer"}},
    {"trailer section of exactly the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: b\r\n\r\n",
     {"Head POST / Chunked", "End A=b", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.trailerBytes = 8; })},
    {"trailer section over the limit",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: bc\r\n\r\n",
     {"Head POST / Chunked", "Error TrailerTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.trailerBytes = 8; })},
    {"trailer section cut short",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: b\r\n",
     {"Head POST / Chunked", "Error CutShort"}},

    // The connection's end.
    {"close, then more",
     false,
     "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" + Get,
     {"Head GET / None", "End", "Error DataAfterClose"}},
    {"close, then empty lines",
     false,
     "GET / HTTP/1.0\r\n\r\n\r\n\r\n",
     {"Head GET / None", "End", "Closed"}},
    {"CONNECT",
     false,
     "CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n\r\n\x16\x03\x01",
     {"Head CONNECT a.example:443 None", "End", "Paused"}},
    {"upgrade with a body",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: h2c\r\nContent-Length: "
     "2\r\n\r\n"
     "okPRI * HTTP/2.0",
     {"Head POST / Length 2", "Data ok", "End", "Paused"}},
    {"body cut short",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhel",
     {"Head POST / Length 5", "Data hel", "Error CutShort"}},
    {"chunked body cut short",
     false,
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
     {"Head POST / Chunked", "Data hel", "Error CutShort"}},
    {"nothing at all", false, "", {"Closed"}},

    // Responses.
    {"interim responses, then the final one",
     true,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     {"Interim 100", "Interim 103", "Head 200 Length 2", "Data ok", "End", "Closed"}},
    {"responses to HEAD and GET",
     true,
     "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef",
     {"Head 200 None", "End", "Head 200 Length 6", "Data abcdef", "End", "Closed"},
     {"HEAD", "GET"}},
    {"204 and 304 without bodies",
     true,
     "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n",
     {"Head 204 None", "End", "Head 304 None", "End", "Closed"}},
    {"a stray empty line between responses",
     true,
     "HTTP/1.1 204 No Content\r\n\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
     {"Head 204 None", "End", "Head 204 None", "End", "Closed"}},
    {"until close",
     true,
     "HTTP/1.1 200 OK\r\n\r\nabc\r\n\r\ndef",
     {"Head 200 UntilClose", "Data abc\r\n\r\ndef", "End", "Closed"}},
    {"until close over the limit",
     true,
     "HTTP/1.1 200 OK\r\n\r\nabcde",
     {"Head 200 UntilClose", "Data abcd", "Error BodyTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.bodyBytes = 4; })},
    {"chunked response",
     true,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: y\r\n\r\n"
     "HTTP/1.1 204 No Content\r\n\r\n",
     {"Head 200 Chunked", "Data abc", "End X=y", "Head 204 None", "End", "Closed"}},
    {"101",
     true,
     "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: h2c\r\n\r\n\x00\x00",
     {"Head 101 None", "End", "Paused"}},
    {"2xx to CONNECT",
     true,
     "HTTP/1.1 200 Connection Established\r\n\r\n\x16\x03",
     {"Head 200 None", "End", "Paused"},
     {"CONNECT"}},
    {"interim heads count into the limit",
     true,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
     {"Interim 100", "Error HeadTooLarge"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 25 + 26; })},
    {"interim heads within the limit",
     true,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
     {"Interim 100", "Head 204 None", "End", "Closed"},
     {},
     With([](ReadOptions& o) { o.limits.headBytes = 25 + 27; })},
    {"interim, then the close",
     true,
     "HTTP/1.1 100 Continue\r\n\r\n",
     {"Interim 100", "Error CutShort"}},
    {"lone LF in an interim head",
     true,
     "HTTP/1.1 100 Continue\r\nX: y\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
     {"Error MalformedHead"}},
    {"lone LF in a response",
     true,
     "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n",
     {"Error MalformedHead"}},
    {"response no Host needed",
     true,
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
     {"Head 200 Length 1", "Data x", "End", "Closed"}},
};

// Shared by the three instantiations below. GoogleTest registers those under prefixed names such
// as Streams/Reading, so the plain tests also called Reading form a separate suite and do not
// clash with this fixture.
class Reading : public ::testing::TestWithParam<Case> {};

// One event to a line, so that a mismatch is reported as a readable difference between lines. The
// line break after each entry also keeps {"a", "b"} from comparing equal to {"ab"}.
std::string Joined(std::vector<std::string> const& lines) {
    std::string text;
    for (std::string const& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The events of each table stream, and the same events (header lines, data and trailers
// included) however the bytes arrive: whole, one byte at a time, in two pieces split at every
// byte, and in portions of random sizes. No call allocates, and none changes a byte after
// those it used.
TEST_P(Reading, SameEventsHoweverTheBytesArrive) {
    Case const& c = GetParam();
    // A single portion, one byte larger than the stream; Run cuts it down, so everything arrives
    // before the first call. This transcript is the reference for all the other portions.
    Transcript const whole = Driver(c).Run({{c.stream.size() + 1}});
    // The table covers the brief wording only. Header lines, reason and version are not compared
    // with fixed text, just with the other runs below.
    EXPECT_EQ(Joined(whole.summary), Joined(c.expected));
    EXPECT_EQ(whole.allocations, 0u);
    EXPECT_FALSE(whole.touchedUnused);

    // Returns false once anything in the current test has failed, not merely this comparison. If
    // the table check above failed already, the loop over the splits therefore ends after its
    // first round, which keeps one fault from being reported hundreds of times.
    auto const check = [&](Portions const& portions, std::string const& how) {
        Transcript const split = Driver(c).Run(portions);
        EXPECT_EQ(Joined(split.full), Joined(whole.full)) << how;
        EXPECT_EQ(split.allocations, 0u) << how;
        EXPECT_FALSE(split.touchedUnused) << how;
        return !::testing::Test::HasFailure();
    };
    check({{1}}, "byte by byte");
    // Both pieces hold at least one byte, so streams of zero or one byte have no split to try. The
    // second size is larger than the remainder and is cut down by Run.
    for (std::size_t at = 1; at < c.stream.size(); ++at) {
        if (!check({{at, c.stream.size()}}, "split at " + std::to_string(at))) {
            return;
        }
    }
    // The fixed seed gives the same portions on each run, so a failure named by its round can be
    // repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        Portions portions;
        // Draws sizes from 1 to 9 until they cover the stream; the last may reach past the end and
        // is cut. An empty stream gives an empty list, which Run does not index.
        for (std::size_t total = 0; total < c.stream.size();) {
            std::size_t const size = 1 + random() % 9;
            portions.sizes.push_back(size);
            total += size;
        }
        if (!check(portions, "random portions, round " + std::to_string(round))) {
            return;
        }
    }
}

// The titles become test names, so they must stay distinct within one instantiation: GoogleTest
// stops the run on duplicate parameter names.
INSTANTIATE_TEST_SUITE_P(Streams, Reading, ::testing::ValuesIn(Cases),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

// Size lines of plain chunks, which the reader reads without the decoder. Each byte just
// outside the ranges of hexadecimal digits ends the digits after one (and ends no line, so the
// line is malformed); sizes of one to nine digits of either case read to their data.
std::vector<Case> SizeLineCases() {
    // Owns the characters the cases point to. It is static because the cases are used after this
    // function returns, and a deque because push_back leaves existing elements where they are; a
    // growing vector would move the strings and leave earlier titles dangling.
    static std::deque<std::string> titles;
    std::string const head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::vector<Case> cases;
    for (int const byte :
         {0x00, 0x10, 0x19, 0x2F, 0x3A, 0x40, 0x47, 0x60, 0x67, 0x7F, 0x80, 0xB0, 0xC1, 0xE6}) {
        // The title is stored first, so that back() below is the string that belongs to this case.
        titles.push_back("a digit, then byte " + std::to_string(byte));
        // The byte is added as a std::string of length one, which also holds a zero byte, where a
        // C string would end. The size line is malformed, so no Data event comes before the error.
        cases.push_back(
            {titles.back().c_str(),
             false,
             head + "1" + std::string(1, static_cast<char>(byte)) + "\r\nx\r\n0\r\n\r\n",
             {"Head POST / Chunked", "Error MalformedBody"}});
    }
    std::string body;
    std::string data;
    // The sizes grow by one in value and in length together, from "8" to "000000010", which is 16.
    // They are chunks of a single message with 8 + 9 + ... + 16 = 108 data bytes.
    for (std::string const size :
         {"8", "09", "00a", "000B", "0000c", "00000D", "000000e", "0000000F", "000000010"}) {
        // Each chunk is filled with a letter taken from the length of its size text: "8" gives
        // eight times 'b' and "000000010" sixteen times 'j'. A chunk that is dropped, cut or
        // misplaced thus shows in the joined data.
        std::string const bytes(std::stoul(size, nullptr, 16),
                                static_cast<char>('a' + size.size()));
        body += size + "\r\n" + bytes + "\r\n";
        data += bytes;
    }
    titles.push_back("sizes of one to nine digits");
    // The driver joins the data of all nine chunks, so a single Data event is expected, however
    // many steps the reader takes.
    cases.push_back({titles.back().c_str(),
                     false,
                     head + body + "0\r\n\r\n",
                     {"Head POST / Chunked", "Data " + data, "End", "Closed"}});
    return cases;
}

// The prefix keeps these names apart from those of the other tables.
INSTANTIATE_TEST_SUITE_P(SizeLines, Reading, ::testing::ValuesIn(SizeLineCases()),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

// Chunk extensions. The reader reads the plainest ones itself (";name" and ";name=value" of
// tokens, no blanks) when their chunk is here whole, and leaves every other form to the
// decoder: read whole and at every split, both must give each line the same verdict. Every
// token byte in a name and in a value; the forms that only the decoder reads; and each byte
// that is not a token's right after a name and after a value, which ends no extension and so
// makes the line malformed.
std::vector<Case> ExtensionCases() {
    // Static and a deque for the same reason as in SizeLineCases: the cases keep pointers into
    // these strings.
    static std::deque<std::string> titles;
    std::string const head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The two outcomes of the generated cases. A refused line belongs to the first chunk, so its
    // error comes before any data.
    std::vector<std::string> const read{"Head POST / Chunked", "Data xy", "End", "Closed"};
    std::vector<std::string> const refused{"Head POST / Chunked", "Error MalformedBody"};
    // The punctuation allowed in a token, and the first and last of the digits, the upper-case and
    // the lower-case letters. The characters inside those ranges are not tried.
    std::string const tokenBytes = "!#$%&'*+-.^_`|~09AZaz";
    std::vector<Case> cases;
    // Puts the extensions behind the size of a first chunk "x" and lets a plain chunk "y" follow.
    // Getting "xy" shows that the reader found the true end of the line and went on in step; ";a"
    // makes the line "1;a".
    auto const add = [&](std::string const& title, std::string const& extensions, bool good) {
        titles.push_back(title);
        cases.push_back({titles.back().c_str(), false,
                         head + "1" + extensions + "\r\nx\r\n1\r\ny\r\n0\r\n\r\n",
                         good ? read : refused});
    };
    add("every token byte in a name and a value", ";" + tokenBytes + "=" + tokenBytes, true);
    add("names alone and with values", ";a;b=c;d;e=f", true);
    // The semicolon and the escaped quote are part of the value, so neither may end the extension.
    add("a quoted value", ";a=\"b; c\\\"\"", true);
    add("blanks around the parts", " \t; a = b ;c", true);
    // From here to the open quoted value, each form breaks off or lacks a part. The line's end
    // must not complete it.
    add("no name", ";", false);
    add("a value with no name", ";=b", false);
    add("a name and an equals sign", ";a=", false);
    add("a name and a semicolon", ";a;", false);
    // The line ends inside the quotes. This has to be an error at once and not a request for more
    // bytes.
    add("an open quoted value", ";a=\"b", false);
    // Each byte stands directly before the line's CRLF, once after a name and once after a value,
    // which makes two cases for each. The number in the title keeps the names distinct.
    for (int const byte : {0x00, 0x09, 0x1F, 0x20, 0x22, 0x28, 0x29, 0x2C, 0x2F, 0x3A, 0x3C,
                           0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x7B, 0x7D, 0x7F, 0x80, 0xFF}) {
        std::string const one(1, static_cast<char>(byte));
        add("a name, then byte " + std::to_string(byte), ";a" + one, false);
        add("a value, then byte " + std::to_string(byte), ";a=b" + one, false);
    }
    std::string const line = "1;a=b\r\n"; // 7 bytes
    titles.push_back("extensions of exactly the line limit");
    // The limit takes in the line's CRLF, so 7 passes and the 6 below is refused. The numbers are
    // written out in the lambdas, which cannot capture `line`; whoever changes the line has to
    // change them too.
    cases.push_back({titles.back().c_str(),
                     false,
                     head + line + "x\r\n0\r\n\r\n",
                     {"Head POST / Chunked", "Data x", "End", "Closed"},
                     {},
                     With([](ReadOptions& o) { o.limits.chunkLineBytes = 7; })});
    titles.push_back("extensions over the line limit");
    cases.push_back({titles.back().c_str(),
                     false,
                     head + line + "x\r\n0\r\n\r\n",
                     {"Head POST / Chunked", "Error ChunkLineTooLong"},
                     {},
                     With([](ReadOptions& o) { o.limits.chunkLineBytes = 6; })});
    titles.push_back("extensions on the last chunk");
    // Two messages in one stream: the first has extensions on its zero chunk and no trailers, the
    // second has one and then a trailer. "End" and "End T=v" show that the extensions are not
    // taken for trailers and that the second message starts at the right byte.
    cases.push_back(
        {titles.back().c_str(),
         false,
         head + "1;a=b\r\nx\r\n0;c=d;e\r\n\r\n" + head + "0;f\r\nT: v\r\n\r\n",
         {"Head POST / Chunked", "Data x", "End", "Head POST / Chunked", "End T=v", "Closed"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Extensions, Reading, ::testing::ValuesIn(ExtensionCases()),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

// A server that answers an Upgrade request as HTTP/1.1 reads on; the bytes after a paused
// request are not used until then.
TEST(Reading, DeclinedUpgradeReadsOn) {
    std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: x\r\n\r\n" +
                        std::string("GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
    auto const request = std::make_unique<PhrRequest>();
    RequestReader reader;
    // Makes one step and drops the used bytes, as a transport would. The string is not const,
    // because the reader needs a mutable buffer.
    auto read = [&] {
        ReadStep const step = reader.Read(boost::asio::buffer(bytes), *request);
        bytes.erase(0, step.used);
        return step.event;
    };
    EXPECT_EQ(read(), ReadEvent::Head);
    EXPECT_TRUE(reader.framing().upgrade);
    EXPECT_EQ(read(), ReadEvent::End);
    // Asked twice, because pausing has to last: the second call must not start on the request that
    // waits in the buffer.
    EXPECT_EQ(read(), ReadEvent::Paused);
    EXPECT_EQ(read(), ReadEvent::Paused);
    // Called after the End of the upgrade request, while the reader is paused. The next call then
    // reads the waiting bytes as an ordinary request.
    reader.DeclineUpgrade();
    EXPECT_EQ(read(), ReadEvent::Head);
    EXPECT_EQ(Text(request->path, request->pathLen), "/next");
    EXPECT_EQ(read(), ReadEvent::End);
    // The buffer is empty but Finish was not called, so the reader waits for more instead of
    // reporting Closed.
    EXPECT_EQ(read(), ReadEvent::NeedMore);
}

// An error stays until Reset, which makes the reader new.
TEST(Reading, ErrorStaysUntilReset) {
    // The Host line has no colon, which makes the head malformed.
    std::string bad = "GET / HTTP/1.1\r\nHost a\r\n\r\n";
    auto const request = std::make_unique<PhrRequest>();
    RequestReader reader;
    EXPECT_EQ(reader.Read(boost::asio::buffer(bad), *request).event, ReadEvent::Error);
    EXPECT_EQ(reader.error(), ReadError::MalformedHead);
    std::string good = Get;
    // Well-formed bytes, and still an error: the reader must not start afresh by itself after a
    // fault, when the place of the next message is unknown.
    EXPECT_EQ(reader.Read(boost::asio::buffer(good), *request).event, ReadEvent::Error);
    reader.Reset();
    EXPECT_EQ(reader.error(), ReadError::None);
    ReadStep const step = reader.Read(boost::asio::buffer(good), *request);
    EXPECT_EQ(step.event, ReadEvent::Head);
    // A head without a body is used up to its last byte, 27 here.
    EXPECT_EQ(step.used, good.size());
}

// Reset keeps the options the reader was made with: a reader that takes requests without Host
// and lone LFs still does after it, and its head limit still holds at its exact byte.
TEST(Reading, ResetKeepsTheOptions) {
    ReadOptions options;
    options.checkHost = false;
    options.acceptLoneLineFeed = true;
    std::string const head = "GET / HTTP/1.1\nX: y\n\n";
    // The head is 21 bytes long with its lone LFs, so the limit allows exactly this head and not
    // one byte more.
    options.limits.headBytes = head.size();
    auto const request = std::make_unique<PhrRequest>();
    RequestReader reader(options);
    std::string bad = "GET / HTTP/1.1\r\nHost a\r\n\r\n";
    // Just the event is checked, not which error it is, since this head of 26 bytes is both
    // malformed and over the limit of 21. It serves to put the reader into its error state before
    // Reset.
    EXPECT_EQ(reader.Read(boost::asio::buffer(bad), *request).event, ReadEvent::Error);
    reader.Reset();
    std::string bytes = head;
    ReadStep const step = reader.Read(boost::asio::buffer(bytes), *request);
    // Passing needs all three options at once: no Host line is present, the lines end in lone LFs,
    // and the length equals the limit.
    EXPECT_EQ(step.event, ReadEvent::Head) << NameOf(reader.error());
    EXPECT_EQ(step.used, head.size());
    reader.Reset();
    // One byte longer than `head`, so 22 against the limit of 21. The error shows that Reset did
    // not put the default limit back.
    std::string longer = "GET /x HTTP/1.1\nX: y\n\n";
    EXPECT_EQ(reader.Read(boost::asio::buffer(longer), *request).event, ReadEvent::Error);
    EXPECT_EQ(reader.error(), ReadError::HeadTooLarge);
}

// Chunked data is decoded where it arrived, and every message of a pipeline is read once: the
// bytes behind a body are never moved, so a buffer of many chunked messages costs each byte
// once.
TEST(Reading, PipelinedChunkedMessagesLeaveTheRestInPlace) {
    std::string const message = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                                "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    std::string bytes;
    for (int i = 0; i < 50; ++i) {
        bytes += message;
    }
    // A copy from before the first call, to hold the bytes behind each step against.
    std::string const original = bytes;
    auto const request = std::make_unique<PhrRequest>();
    RequestReader reader;
    std::size_t offset = 0;
    std::string data;
    int ends = 0;
    // Nothing is erased here, unlike in the driver: the offset moves forward over one fixed
    // buffer, so offsets in `bytes` and `original` stay comparable. The loop ends when the reader
    // is given the empty rest and asks for more.
    for (;;) {
        ReadStep const step = reader.Read(
            boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), *request);
        if (step.event == ReadEvent::NeedMore) {
            break;
        }
        // Must stop the test, because an error is reported again on each call and the loop would
        // not end.
        ASSERT_NE(step.event, ReadEvent::Error) << NameOf(reader.error());
        if (step.event == ReadEvent::Data) {
            data.append(step.data.data(), step.data.size());
        }
        ends += step.event == ReadEvent::End ? 1 : 0;
        offset += step.used;
        EXPECT_EQ(bytes.compare(offset, std::string::npos, original, offset), 0)
            << "bytes after offset " << offset << " changed";
    }
    // The final counts catch a reader that asked for more too early: 50 messages with 3 + 2 data
    // bytes each make 250.
    EXPECT_EQ(ends, 50);
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(data.size(), 250u);
}

// Chunks of up to 512 data bytes are joined behind the data before them, so that one step holds
// them; a larger chunk is handed out in a step of its own, where it arrived: moving it would
// cost more than the step. Read whole, each step's data is where the table says.
TEST(Reading, LargeChunksAreHandedOutWhereTheyArrived) {
    // The size lines are hexadecimal and must fit the strings below: 201 is 513, 200 is 512 and
    // 3e8 is 1000.
    std::string const head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string const big(513, 'b');
    std::string const most(512, 'm');
    std::string const huge(1000, 'h');
    std::string bytes = head + "3\r\nabc\r\n201\r\n" + big + "\r\n200\r\n" + most + "\r\n3e8\r\n" +
                        huge + "\r\n2\r\nde\r\n0\r\n\r\n";
    std::string const original = bytes;
    // Each Data step: where its data begins in the buffer, and what it holds.
    struct Piece {
        std::size_t at;
        std::string data;
    };
    // Finds the first place in the untouched copy. The chunks use different letters, so the first
    // match is the chunk itself.
    auto const at = [&](std::string const& data) { return original.find(data); };
    // Three steps for five chunks. The 513 bytes start a new step, the 512 after them are joined
    // on for 1025 in all, the 1000 start another, and the last 2 are joined to those for 1002.
    // Each position is that of the first chunk in its step.
    std::vector<Piece> const expected{
        {at("abc"), "abc"}, {at(big), big + most}, {at(huge), huge + "de"}};
    auto const request = std::make_unique<PhrRequest>();
    RequestReader reader;
    std::size_t offset = 0;
    std::vector<Piece> pieces;
    for (;;) {
        ReadStep const step = reader.Read(
            boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), *request);
        ASSERT_NE(step.event, ReadEvent::Error) << NameOf(reader.error());
        if (step.event == ReadEvent::Data) {
            // The distance from the start of the buffer, which can be compared with positions in
            // `original` because the string is neither erased nor resized during the loop.
            pieces.push_back({static_cast<std::size_t>(step.data.data() - bytes.data()),
                              std::string(step.data)});
        }
        offset += step.used;
        if (step.event == ReadEvent::End) {
            break;
        }
    }
    // Has to stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i != pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].at, expected[i].at) << "piece " << i;
        EXPECT_EQ(pieces[i].data, expected[i].data) << "piece " << i;
    }
    EXPECT_EQ(offset, bytes.size());
}

} // namespace
