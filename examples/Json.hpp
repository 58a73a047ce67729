#pragma once

// JSON text for the examples' output. Bytes go out one code point each (U+0000 to U+00FF), so
// that a reader who encodes the decoded text as Latin-1 gets the bytes back exactly.

#include <boost/utility/string_view.hpp>
#include <cstdio>
#include <string>

namespace Kelo::Examples {

inline void AppendJsonString(std::string& out, boost::string_view bytes) {
    out.push_back('"');
    for (char const c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
    }
    out.push_back('"');
}

} // namespace Kelo::Examples
