#pragma once

// JSON for the examples' output, written by nlohmann/json. Bytes go out one code point each
// (U+0000 to U+00FF) and every code point above U+007E is escaped, so the text is ASCII and a
// reader who encodes the decoded strings as Latin-1 gets the bytes back exactly.

#include <string>

#include <boost/utility/string_view.hpp>
#include <nlohmann/json.hpp>

namespace Kelo::Examples {

// Keeps its members in the order they were added.
using Json = nlohmann::ordered_json;

// A JSON string of `bytes`, each byte taken for the code point of its value.
inline Json Latin1String(boost::string_view bytes) {
    std::string text;
    for (char const c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // The code point's two-byte UTF-8 form, which is what nlohmann holds.
            text.push_back(static_cast<char>(0xC0 | byte >> 6));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// `json` as compact ASCII text.
inline std::string AsciiText(Json const& json) { return json.dump(-1, ' ', true); }

} // namespace Kelo::Examples
