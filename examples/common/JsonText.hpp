#pragma once

// Bytes in JSON, one way for every program here (the examples and kelo-phr-inspect): valid
// UTF-8 passes as it is, and every byte 0xHH that is not part of valid UTF-8 becomes the lone
// surrogate \udcHH, which no valid UTF-8 text contains. A reader gets the bytes back exactly
// by encoding the decoded string with the surrogates escaped (in Python,
// `text.encode("utf-8", "surrogateescape")`).
//
// nlohmann/json holds any bytes in its strings, but its writer has no form for a byte that is
// not UTF-8 (it throws, replaces or drops it); JsonText writes a whole value with its strings
// as bytes.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Kelo::Examples {

// Keeps its members in the order they were added; its strings hold bytes, not text.
using Json = nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at the start of `bytes` (not empty), or 0 when there is
// none: overlong forms, surrogates and code points above U+10FFFF are not valid.
inline std::size_t Utf8Length(std::string_view bytes) {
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

// Length of the valid UTF-8 sequence at the start of `bytes` (not empty) when it is not a
// control character (U+0000 to U+001F, U+007F); 0 for a control character or a byte that is
// not part of valid UTF-8.
inline std::size_t PrintableLength(std::string_view bytes) {
    auto const lead = static_cast<unsigned char>(bytes.front());
    return lead < 0x20 || lead == 0x7F ? 0 : Utf8Length(bytes);
}

// Length of the run of printable sequences at the start of `bytes`.
inline std::size_t PrintableRunLength(std::string_view bytes) {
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

// Appends `value` by a printf `format` that takes one unsigned and writes at most 7 bytes.
inline void AppendFormatted(std::string& out, char const* format, unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), format, value);
    out += text.data();
}

// `bytes` as a JSON string: valid UTF-8 as it is (`"` and `\` escaped, control characters as
// \uXXXX), and every byte 0xHH that is not part of valid UTF-8 as \udcHH.
//
// nlohmann/json writes the printable runs; the bytes between them are written here, control
// characters always as \u00XX (not \t or \n) so that one byte has one form.
inline void AppendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    while (!bytes.empty()) {
        std::size_t const run = PrintableRunLength(bytes);
        if (run > 0) {
            std::string const quoted = nlohmann::json(std::string(bytes.substr(0, run))).dump();
            out.append(quoted, 1, quoted.size() - 2);
            bytes.remove_prefix(run);
            continue;
        }
        auto const byte = static_cast<unsigned char>(bytes.front());
        AppendFormatted(out, "\\u%04x", byte < 0x80 ? byte : 0xDC00U + byte);
        bytes.remove_prefix(1);
    }
    out += '"';
}

// `json` as compact JSON text (no spaces, as nlohmann's dump() writes it), each string, key
// or value, written by AppendJsonString.
template <typename BasicJson>
void AppendJson(std::string& out, BasicJson const& json) {
    if (json.is_string()) {
        AppendJsonString(out, json.template get_ref<typename BasicJson::string_t const&>());
    } else if (json.is_object()) {
        out += '{';
        bool first = true;
        for (auto const& member : json.items()) {
            out += first ? "" : ",";
            first = false;
            AppendJsonString(out, member.key());
            out += ':';
            AppendJson(out, member.value());
        }
        out += '}';
    } else if (json.is_array()) {
        out += '[';
        bool first = true;
        for (auto const& element : json) {
            out += first ? "" : ",";
            first = false;
            AppendJson(out, element);
        }
        out += ']';
    } else {
        out += json.dump(); // a number, true, false or null
    }
}

template <typename BasicJson>
std::string JsonText(BasicJson const& json) {
    std::string out;
    AppendJson(out, json);
    return out;
}

} // namespace Kelo::Examples
