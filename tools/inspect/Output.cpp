#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/utility/string_view.hpp>
#include <nlohmann/json.hpp>

#include <picohttp/Hex.hpp>

#include "Output.hpp"

namespace Kelo::Inspect {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when there is none:
// overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view bytes) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char const lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Length of the valid UTF-8 sequence at the start of `bytes` when it is not a control
// character (U+0000 to U+001F, U+007F); 0 for a control character or a byte that is not
// part of valid UTF-8.
std::size_t PrintableLength(std::string_view bytes) {
    auto const lead = static_cast<unsigned char>(bytes.front());
    return lead < 0x20 || lead == 0x7F ? 0 : Utf8Length(bytes);
}

// Length of the run of printable sequences at the start of `bytes`.
std::size_t PrintableRunLength(std::string_view bytes) {
    std::size_t run = 0;
    while (run < bytes.size()) {
        std::size_t const length = PrintableLength(bytes.substr(run));
        if (length == 0) {
            break;
        }
        run += length;
    }
    return run;
}

std::string Escaped(char const* format, unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
}

// `bytes` for a terminal: valid UTF-8 as it is, control characters and bytes that are not
// part of valid UTF-8 as \xHH, a backslash as two.
std::string Readable(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        auto const byte = static_cast<unsigned char>(bytes.front());
        std::size_t const length = PrintableLength(bytes);
        if (length == 0) {
            out += Escaped("\\x%02X", byte);
            bytes.remove_prefix(1);
            continue;
        }
        if (byte == '\\') {
            out += '\\';
        }
        out.append(bytes.data(), length);
        bytes.remove_prefix(length);
    }
    return out;
}

// `bytes` as the contents of a JSON string: valid UTF-8 as it is (`"` and `\` escaped,
// control characters as \uXXXX), and every byte 0xHH that is not part of valid UTF-8 as the
// lone surrogate \udcHH, which no valid UTF-8 text contains, so the original bytes can be
// told apart and recovered.
//
// nlohmann::json writes the printable runs. The bytes between them are written here: the
// library has no form for a byte that is not UTF-8 (it throws, replaces or drops it), and it
// writes some control characters in short forms (\t, \n) where the tool has always written
// \u0009 and \u000a.
std::string JsonString(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        std::size_t const run = PrintableRunLength(bytes);
        if (run > 0) {
            std::string const quoted = nlohmann::json(std::string(bytes.substr(0, run))).dump();
            out.append(quoted, 1, quoted.size() - 2);
            bytes.remove_prefix(run);
            continue;
        }
        auto const byte = static_cast<unsigned char>(bytes.front());
        out += Escaped("\\u%04x", byte < 0x80 ? byte : 0xDC00U + byte);
        bytes.remove_prefix(1);
    }
    return out;
}

char const* KindName(Kind kind) { return kind == Kind::Request ? "request" : "response"; }

// Number of body bytes shown in the hex preview.
constexpr std::size_t PreviewBytes = 16;

std::string Preview(std::string const& body) {
    return Transport::PicoHttp::HexOf(
        boost::string_view(body.data(), std::min(body.size(), PreviewBytes)));
}

char const* FramingName(Framing framing) {
    switch (framing) {
    case Framing::None:
        return "none";
    case Framing::ContentLength:
        return "content-length";
    case Framing::Chunked:
        return "chunked";
    case Framing::UntilClose:
        return "until-close";
    }
    return "none";
}

std::string Calls(std::size_t calls) {
    return std::to_string(calls) + (calls == 1 ? " call" : " calls");
}

void PrintFields(std::ostream& out, std::vector<Field> const& fields) {
    std::size_t width = 0;
    for (auto const& field : fields) {
        width = std::max(width, Readable(field.name).size());
    }
    for (auto const& field : fields) {
        std::string const name = Readable(field.name);
        out << "    " << name << std::string(width - name.size() + 2, ' ') << Readable(field.value)
            << '\n';
    }
}

void JsonFields(std::ostream& out, std::vector<Field> const& fields) {
    out << '[';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out << (i == 0 ? "\n" : ",\n") << R"(      {"name": ")" << JsonString(fields[i].name)
            << R"(", "value": ")" << JsonString(fields[i].value) << "\"}";
    }
    out << (fields.empty() ? "]" : "\n    ]");
}

} // namespace

void PrintTable(std::ostream& out, std::string const& source, Message const& message) {
    out << source << ": message " << message.index << ", " << KindName(message.kind) << " at byte "
        << message.offset << '\n'
        << "  start line  " << Readable(message.startLine) << '\n'
        << "  head        " << message.headLength << " bytes, " << Calls(message.headCalls)
        << " of PhrParse\n"
        << "  headers     " << message.headers.size() << ", pseudo-headers first\n";
    PrintFields(out, message.headers);
    out << "  body        " << message.body.size() << " bytes, " << FramingName(message.framing);
    if (message.framing == Framing::Chunked) {
        out << ", " << Calls(message.bodyCalls) << " of Decode and phr_parse_headers";
    }
    out << '\n';
    if (!message.body.empty()) {
        out << "  preview     " << Preview(message.body)
            << (message.body.size() > PreviewBytes ? " ..." : "") << '\n';
    }
    if (message.framing == Framing::Chunked) {
        out << "  trailers    " << message.trailers.size() << '\n';
        PrintFields(out, message.trailers);
    }
    out << '\n';
}

void PrintTableFailure(std::ostream& out, std::string const& source, Failure const& failure) {
    out << source << ": message " << failure.index << ", " << KindName(failure.kind) << " at byte "
        << failure.offset << ": " << (failure.cutShort ? "cut short" : "malformed") << ": "
        << failure.what << '\n';
}

JsonArray::JsonArray(std::ostream& out) : out_(out) { out_ << '['; }

void JsonArray::Next() {
    out_ << (first_ ? "\n  {" : ",\n  {");
    first_ = false;
}

void JsonArray::Add(std::string const& source, Message const& message) {
    Next();
    out_ << "\n    \"source\": \"" << JsonString(source) << "\",\n    \"index\": " << message.index
         << ",\n    \"offset\": " << message.offset << ",\n    \"kind\": \""
         << KindName(message.kind) << "\",\n    \"startLine\": \"" << JsonString(message.startLine)
         << "\",\n    \"headLength\": " << message.headLength
         << ",\n    \"headCalls\": " << message.headCalls << ",\n    \"headers\": ";
    JsonFields(out_, message.headers);
    out_ << ",\n    \"framing\": \"" << FramingName(message.framing)
         << "\",\n    \"bodyLength\": " << message.body.size()
         << ",\n    \"bodyCalls\": " << message.bodyCalls << ",\n    \"bodyPreview\": \""
         << Preview(message.body) << "\",\n    \"trailers\": ";
    JsonFields(out_, message.trailers);
    out_ << "\n  }";
    out_.flush();
}

void JsonArray::Add(std::string const& source, Failure const& failure) {
    Next();
    out_ << "\n    \"source\": \"" << JsonString(source) << "\",\n    \"index\": " << failure.index
         << ",\n    \"offset\": " << failure.offset << ",\n    \"kind\": \""
         << KindName(failure.kind) << "\",\n    \"error\": \""
         << (failure.cutShort ? "cut short" : "malformed") << "\",\n    \"detail\": \""
         << JsonString(failure.what) << "\"\n  }";
    out_.flush();
}

void JsonArray::Close() { out_ << (first_ ? "]\n" : "\n]\n"); }

} // namespace Kelo::Inspect
