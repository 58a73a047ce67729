/*
 * Formats messages and failures as a table, a JSON array or JSON Lines, and writes the text to a
 * file descriptor. A printer builds each message as one string in `text_` and passes it to
 * `Output::Append`, which gathers text in `pending_` and writes once 64 KiB have come together.
 * The printers do not call `Flush` themselves, so a smaller rest waits in `pending_` until `Flush`
 * runs. For the array, `Close` has to follow the last message, since it writes the closing
 * bracket. Bytes taken from messages are escaped on the way, in a manner that depends on the
 * format.
 */
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/utility/string_view.hpp>
#include <poll.h>
#include <unistd.h>

#include <picohttp/Hex.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>

#include "Output.hpp"
#include "Signals.hpp"
#include "common/JsonText.hpp"

namespace Kelo::Inspect {

namespace PicoHttp = Kelo::Transport::PicoHttp;

namespace {

// Bytes kept before they are written out: a write per 64 KiB of output at most, and the
// output of one message out before the next read of the input.
constexpr std::size_t OutputChunk = std::size_t{64} << 10;

} // namespace

// The bytes are added whole before the size is tested, so `pending_` can grow past the chunk size
// by the length of one call. May throw `OutputError` through `Flush`.
void Output::Append(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= OutputChunk) {
        Flush();
    }
}

// Writes all of `pending_` or throws `OutputError`. The buffer is emptied on every way out: after
// a failure part of it may already be written, and keeping it would send those bytes twice on the
// next call.
void Output::Flush() {
    std::size_t written = 0;
    while (written < pending_.size()) {
        // Waiting for a reader that does not read ends with a signal.
        if (!WaitUntilReady(fd_, POLLOUT)) {
            pending_.clear();
            throw OutputError{EINTR};
        }
        // `write` may take fewer bytes than offered, so each round goes on from `written`. Of 100
        // bytes with 60 taken, the next round offers the last 40.
        ssize_t const done = ::write(fd_, pending_.data() + written, pending_.size() - written);
        if (done < 0) {
            // Nothing was written; the loop goes back through the wait, which is where a signal
            // ends the output.
            if (errno == EINTR) {
                continue;
            }
            // Saved at once, because later calls may change `errno`.
            int const error = errno;
            pending_.clear();
            throw OutputError{error};
        }
        written += static_cast<std::size_t>(done);
    }
    pending_.clear();
}

namespace {

using Examples::AppendFormatted;
using Examples::AppendJsonString;
using Examples::PrintableLength;
using Examples::Utf8Length;

// `bytes` for a terminal: valid UTF-8 as it is, control characters and bytes that are not
// part of valid UTF-8 as \xHH, a backslash as two.
void AppendReadable(std::string& out, std::string_view bytes) {
    while (!bytes.empty()) {
        auto const byte = static_cast<unsigned char>(bytes.front());
        std::size_t const length = PrintableLength(bytes);
        // Only one byte is taken off, so that reading picks up again at the very next byte and
        // valid text after a bad byte is still shown. A byte 0x01 before "ab" gives \x01ab.
        if (length == 0) {
            AppendFormatted(out, "\\x%02X", byte);
            bytes.remove_prefix(1);
            continue;
        }
        // Doubled so that the output stays unambiguous: the four characters \x41 in a message come
        // out as \\x41, which differs from an escaped byte.
        if (byte == '\\') {
            out += '\\';
        }
        out.append(bytes.data(), length);
        bytes.remove_prefix(length);
    }
}

std::string Readable(std::string_view bytes) {
    std::string out;
    AppendReadable(out, bytes);
    return out;
}

char const* KindName(Kind kind) { return kind == Kind::Request ? "request" : "response"; }

char const* ProblemName(Problem problem) {
    switch (problem) {
    case Problem::Malformed:
        return "malformed";
    case Problem::CutShort:
        return "cut short";
    case Problem::Limit:
        return "limit";
    case Problem::CannotOpen:
        return "cannot open";
    case Problem::CannotRead:
        return "cannot read";
    }
    // The switch has no default, which lets a compiler warn when a new enumerator is not handled;
    // this line covers values outside the enumeration.
    return "?";
}

// How the body's end is found, in the words the tool has always printed.
char const* FramingName(PicoHttp::BodyFraming body) {
    switch (body) {
    // Both fall through to "none", so this word alone does not tell a message without a body from
    // one with invalid framing.
    case PicoHttp::BodyFraming::None:
    case PicoHttp::BodyFraming::Invalid:
        break;
    case PicoHttp::BodyFraming::Length:
        return "content-length";
    case PicoHttp::BodyFraming::Chunked:
        return "chunked";
    case PicoHttp::BodyFraming::UntilClose:
        return "until-close";
    }
    return "none";
}

std::string Preview(Message const& message) {
    // Passed with its length, as body bytes may include zeros.
    return PicoHttp::HexOf(
        boost::string_view(message.bodyPreview.data(), message.bodyPreview.size()));
}

// Length of the start of a UTF-8 sequence that `bytes` ends in, cut off by the preview's
// end; 0 when there is none.
std::size_t CutSequenceLength(std::string_view bytes) {
    // Looks back over three bytes at most: a UTF-8 sequence has up to four, and one that is cut
    // lacks at least its last. For an end of E2 82, 82 is a continuation byte, then E2 is a lead
    // byte and the result is 2.
    for (std::size_t length = 1; length < 4 && length <= bytes.size(); ++length) {
        auto const byte = static_cast<unsigned char>(bytes[bytes.size() - length]);
        if (byte >= 0xC2 && byte <= 0xF4) {
            return length;
        }
        // Neither a lead byte nor a continuation byte, for example an ASCII letter, so no sequence
        // is open at the end.
        if (byte < 0x80 || byte > 0xBF) {
            return 0;
        }
    }
    return 0;
}

// The preview in quotes, when its bytes are text (UTF-8 without control characters but tab,
// CR and LF, which are written \t, \r and \n, and a backslash as two); empty otherwise.
std::string PreviewText(Message const& message) {
    std::string_view bytes(message.bodyPreview);
    // Only when more body follows. If the body itself ends inside a sequence, its bytes are not
    // valid text and the preview falls back to hex.
    if (message.bodyLength > bytes.size()) {
        // The body goes on: a sequence the preview cuts is not shown.
        std::size_t const cut = CutSequenceLength(bytes);
        // `CutSequenceLength` also finds a last sequence that is complete, such as C3 A9, so it is
        // dropped only if it does not decode by itself.
        if (cut > 0 && Utf8Length(bytes.substr(bytes.size() - cut)) == 0) {
            bytes.remove_suffix(cut);
        }
    }
    // The opening quote keeps a successful result from being empty, which lets the caller read an
    // empty string as "not text".
    std::string text = "\"";
    while (!bytes.empty()) {
        char const byte = bytes.front();
        // Tested before `PrintableLength`, which would give 0 for these control characters and
        // turn the whole preview into hex.
        char const* const escape = byte == '\t'   ? "\\t"
                                   : byte == '\r' ? "\\r"
                                   : byte == '\n' ? "\\n"
                                   : byte == '\\' ? "\\\\"
                                                  : nullptr;
        if (escape != nullptr) {
            text += escape;
            bytes.remove_prefix(1);
            continue;
        }
        std::size_t const length = PrintableLength(bytes);
        // One byte that is not text rejects the whole preview; text and hex are not mixed.
        if (length == 0) {
            return {};
        }
        text.append(bytes.data(), length);
        bytes.remove_prefix(length);
    }
    return text + "\"";
}

// A folded line's value: the parser takes the whitespace before a header's value off, so a
// value that begins with a space or a tab is a continuation of the header before it.
bool Folded(Field const& field) {
    // The test for an empty value comes first, since `front()` needs at least one character.
    return !field.value.empty() && (field.value.front() == ' ' || field.value.front() == '\t');
}

bool Chunked(Message const& message) {
    return message.framing.body == PicoHttp::BodyFraming::Chunked;
}

std::string Calls(std::size_t calls) {
    return std::to_string(calls) + (calls == 1 ? " call" : " calls") + " of the reader";
}

char const* TrueOrFalse(bool value) { return value ? "true" : "false"; }

// Prints each message as a block of labelled lines with an empty line after it. `text_` is reused
// from one message to the next, so its storage need not be allocated anew each time.
class TablePrinter final : public Printer {
public:
    TablePrinter(Output& output, bool verbose) : output_(output), verbose_(verbose) {}

    void OnMessage(std::string_view source, Message const& message) override {
        auto const& framing = message.framing;
        text_.clear();
        text_.append(source).append(": message ").append(std::to_string(message.index));
        text_.append(", ").append(KindName(message.kind)).append(" at byte ");
        text_.append(std::to_string(message.offset)).append("\n  start line  ");
        AppendReadable(text_, message.startLine);
        text_.append("\n  head        ").append(std::to_string(message.headLength));
        text_.append(" bytes");
        if (verbose_) {
            text_.append(", ").append(Calls(message.headCalls));
        }
        text_.append("\n  headers     ").append(std::to_string(message.headers.Size()));
        text_.append(", pseudo-headers first\n");
        AppendFields(message.headers);
        text_.append("  framing     ").append(PicoHttp::NameOf(framing.body));
        // The length is shown only where the framing is a declared length; it may differ in
        // meaning from the decoded `bodyLength` printed below.
        if (framing.body == PicoHttp::BodyFraming::Length) {
            text_.append(" ").append(std::to_string(framing.length));
        }
        text_.append(", keepAlive ").append(TrueOrFalse(framing.keepAlive));
        text_.append(", upgrade ").append(TrueOrFalse(framing.upgrade)).append("\n");
        text_.append("  body        ");
        // A reason for having no body takes the place of both the count and the framing's name.
        if (message.noBody != nullptr) {
            text_.append("no body: ").append(message.noBody);
        } else {
            text_.append(std::to_string(message.bodyLength)).append(" bytes, ");
            text_.append(FramingName(framing.body));
        }
        if (verbose_) {
            text_.append(", ").append(Calls(message.bodyCalls));
        }
        text_.append("\n");
        if (message.bodyLength > 0) {
            std::string const text = PreviewText(message);
            // An empty result from `PreviewText` means the bytes are not text, so they are shown
            // in hex.
            text_.append("  preview     ").append(text.empty() ? "hex " + Preview(message) : text);
            // The dots say that the body is longer than the preview: 16 bytes have none, 17 have
            // them.
            text_.append(message.bodyLength > PreviewBytes ? " ...\n" : "\n");
        }
        // Trailers exist only in chunked coding, so other messages get no such line, while a
        // chunked one without trailers shows 0.
        if (Chunked(message)) {
            text_.append("  trailers    ").append(std::to_string(message.trailers.Size()));
            text_.append("\n");
            AppendFields(message.trailers);
        }
        text_.append("\n");
        output_.Append(text_);
    }

    // In a table, a failure is only the line on standard error.
    void OnFailure(std::string_view /*source*/, Failure const& /*failure*/) override {}

    // Each message was handed over complete, so there is nothing to close.
    void Close() override {}

private:
    // One line per field, the values in a column; a folded line under the value it continues.
    void AppendFields(Fields const& fields) {
        // A first pass finds the longest name as it will be printed, escapes included. The width
        // counts bytes, so a name with multi-byte characters takes more of it than it shows on
        // screen.
        std::size_t width = 0;
        for (std::size_t i = 0; i < fields.Size(); ++i) {
            width = std::max(width, Readable(fields[i].name).size());
        }
        for (std::size_t i = 0; i < fields.Size(); ++i) {
            Field const field = fields[i];
            std::string const name = Readable(field.name);
            if (Folded(field)) {
                // The column where values start: 4 spaces before the name, `width`, and 2 after
                // it. With a longest name of 12 bytes, values begin after 18 characters, on folded
                // lines as well.
                text_.append(width + 6, ' ');
                AppendReadable(text_, field.value.substr(field.value.find_first_not_of(" \t")));
                text_.append("  (folded line, continues ").append(name).append(")\n");
                continue;
            }
            // The subtraction cannot wrap, as `width` is the maximum over these same names.
            text_.append("    ").append(name).append(width - name.size() + 2, ' ');
            AppendReadable(text_, field.value);
            text_.append("\n");
        }
    }

    Output& output_;
    bool verbose_;
    std::string text_;
};

// One JSON object, written member by member: in the array, one member a line, indented; in
// JSON Lines, all on one line.
class JsonObject {
public:
    // Writes the opening brace at once, so `End` must be called exactly once to complete the
    // object. It keeps a reference to the string, which has to outlive it.
    JsonObject(std::string& out, bool pretty) : out_(out), pretty_(pretty) { out_ += '{'; }

    // Writes the separator before the member rather than after it, so no comma is left at the end.
    // Two members give {"a": 1, "b": 2} on one line. The key is not escaped, so it must be a
    // literal that needs no escaping.
    void Key(char const* key) {
        out_ += first_ ? "" : ",";
        out_ += pretty_ ? "\n    " : (first_ ? "" : " ");
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\": ";
    }

    void String(char const* key, std::string_view bytes) {
        Key(key);
        AppendJsonString(out_, bytes);
    }

    void Number(char const* key, std::uint64_t value) {
        Key(key);
        out_ += std::to_string(value);
    }

    // Within this class the method hides the type of the same name, which is why the parameter is
    // written `Inspect::Fields`.
    void Fields(char const* key, Inspect::Fields const& fields) {
        Key(key);
        out_ += '[';
        for (std::size_t i = 0; i < fields.Size(); ++i) {
            out_ += i == 0 ? "" : ",";
            out_ += pretty_ ? "\n      " : (i == 0 ? "" : " ");
            out_ += "{\"name\": ";
            AppendJsonString(out_, fields[i].name);
            out_ += ", \"value\": ";
            AppendJsonString(out_, fields[i].value);
            // The member appears only on folded lines; its absence means false.
            out_ += Folded(fields[i]) ? ", \"folded\": true}" : "}";
        }
        // An empty list stays "[]" on the line of its key, even in the indented form.
        out_ += pretty_ && fields.Size() > 0 ? "\n    ]" : "]";
    }

    // Kept on one line in both forms. Unlike the table, it gives the length for every kind of
    // framing, along with the fault.
    void Framing(char const* key, PicoHttp::MessageFraming const& framing) {
        Key(key);
        out_ += "{\"body\": \"";
        out_ += PicoHttp::NameOf(framing.body);
        out_ += "\", \"length\": ";
        out_ += std::to_string(framing.length);
        out_ += ", \"fault\": \"";
        out_ += PicoHttp::NameOf(framing.fault);
        out_ += "\", \"keepAlive\": ";
        out_ += TrueOrFalse(framing.keepAlive);
        out_ += ", \"upgrade\": ";
        out_ += TrueOrFalse(framing.upgrade);
        out_ += '}';
    }

    void End() { out_ += pretty_ ? "\n  }" : "}"; }

private:
    std::string& out_;
    bool pretty_;
    bool first_ = true;
};

// JSON: one array of objects, its brackets written as it opens and closes, each object
// written out as soon as it is complete; or JSON Lines, one object per line.
class JsonPrinter final : public Printer {
public:
    JsonPrinter(Output& output, bool array, bool verbose)
        : output_(output), array_(array), verbose_(verbose) {
        // Written before any message is known, so that an input without messages still yields a
        // valid array once `Close` has run.
        if (array_) {
            output_.Append("[");
        }
    }

    void OnMessage(std::string_view source, Message const& message) override {
        JsonObject object = Begin();
        object.String("source", source);
        object.Number("index", message.index);
        object.Number("offset", message.offset);
        object.String("kind", KindName(message.kind));
        object.String("startLine", message.startLine);
        object.Number("headLength", message.headLength);
        if (verbose_) {
            object.Number("headCalls", message.headCalls);
        }
        object.Fields("headers", message.headers);
        // The short word, in which invalid framing also reads "none"; the object after it tells
        // the two apart.
        object.String("framing", FramingName(message.framing.body));
        object.Framing("messageFraming", message.framing);
        if (message.noBody != nullptr) {
            object.String("noBody", message.noBody);
        }
        object.Number("bodyLength", message.bodyLength);
        if (verbose_) {
            object.Number("bodyCalls", message.bodyCalls);
        }
        // Always hex here, even for text, and an empty string when there is no body.
        object.String("bodyPreview", Preview(message));
        object.Fields("trailers", message.trailers);
        End(object);
    }

    // A failure becomes one more object in the same output, told from a message by its "error"
    // member. What is not known or does not apply is left out rather than written as null.
    void OnFailure(std::string_view source, Failure const& failure) override {
        JsonObject object = Begin();
        object.String("source", source);
        object.Number("index", failure.index);
        object.Number("offset", failure.offset);
        if (failure.kind) {
            object.String("kind", KindName(*failure.kind));
        }
        object.String("error", ProblemName(failure.problem));
        if (failure.error != PicoHttp::ReadError::None) {
            object.String("readError", PicoHttp::NameOf(failure.error));
        }
        object.String("detail", failure.what);
        if (failure.fault != PicoHttp::FramingFault::None) {
            object.String("fault", PicoHttp::NameOf(failure.fault));
        }
        End(object);
    }

    void Close() override {
        if (array_) {
            // With no object written the result is "[]"; otherwise the bracket goes on a line of
            // its own after the last object.
            output_.Append(first_ ? "]\n" : "\n]\n");
        }
    }

private:
    // The comma goes before each object but the first, since an object is handed over before it is
    // known whether another follows. Clearing `text_` here means that only one object can be under
    // construction at a time.
    JsonObject Begin() {
        text_.clear();
        if (array_) {
            text_ += first_ ? "\n  " : ",\n  ";
        }
        first_ = false;
        // The array form is also the indented one, so `array_` serves for both.
        return JsonObject(text_, array_);
    }

    // In JSON Lines the newline ends the record; in the array, the next `Begin` or `Close`
    // supplies it.
    void End(JsonObject& object) {
        object.End();
        if (!array_) {
            text_ += '\n';
        }
        output_.Append(text_);
    }

    Output& output_;
    bool array_;
    bool verbose_;
    // True until an object has begun, whether a message or a failure.
    bool first_ = true;
    std::string text_;
};

} // namespace

// The printer keeps a reference to `output`, which has to outlive it. For the array format, making
// the printer already appends the opening bracket.
std::unique_ptr<Printer> MakePrinter(Format format, Output& output, bool verbose) {
    switch (format) {
    case Format::Table:
        // Leaves the switch for the table at the end, which also serves for a value outside the
        // enumeration.
        break;
    case Format::Json:
        return std::make_unique<JsonPrinter>(output, true, verbose);
    case Format::JsonLines:
        return std::make_unique<JsonPrinter>(output, false, verbose);
    }
    return std::make_unique<TablePrinter>(output, verbose);
}

std::string FailureLine(std::string_view source, Failure const& failure) {
    std::string line(source);
    // A failure of the input has no message to name, so the line gives only how far reading came,
    // as in "a.bin: cannot read after byte 4096: " and the reason. At offset 0 that part is left
    // out.
    if (failure.ofInput) {
        line.append(": ").append(ProblemName(failure.problem));
        if (failure.offset > 0) {
            line.append(" after byte ").append(std::to_string(failure.offset));
        }
        return line.append(": ").append(failure.what);
    }
    // Gives a line such as "a.bin: message 2, request at byte 120: cut short: " and the detail,
    // without the kind when it is unknown. No newline is added in either form, so the caller has
    // to end the line.
    line.append(": message ").append(std::to_string(failure.index));
    if (failure.kind) {
        line.append(", ").append(KindName(*failure.kind));
    }
    line.append(" at byte ").append(std::to_string(failure.offset)).append(": ");
    line.append(ProblemName(failure.problem)).append(": ").append(failure.what);
    return line;
}

} // namespace Kelo::Inspect
