#pragma once

// The heads the benchmarks parse.

#include <string>

#include "support/Heads.hpp"

namespace Kelo::Bench {

struct Input {
    char const* name;
    bool isRequest;
    std::string bytes;
};

inline std::string ShortRequest() { return "GET / HTTP/1.1\r\nHost: www.example.org\r\n\r\n"; }

// A response as a web server sends it: 20 header lines, about 900 bytes.
inline std::string ResponseWith20Headers() {
    return "HTTP/1.1 200 OK\r\n"
           "Date: Tue, 22 Dec 2026 20:15:02 GMT\r\n"
           "Server: kelo-bench/2.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: 48213\r\n"
           "Connection: keep-alive\r\n"
           "Cache-Control: public, max-age=600, stale-while-revalidate=30\r\n"
           "ETag: \"5f2b9c1e7a4d4e0b8c3a-48213\"\r\n"
           "Last-Modified: Mon, 21 Dec 2026 09:12:44 GMT\r\n"
           "Vary: Accept-Encoding, Accept-Language\r\n"
           "Content-Language: en-GB\r\n"
           "Strict-Transport-Security: max-age=63072000; includeSubDomains; preload\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: SAMEORIGIN\r\n"
           "Referrer-Policy: strict-origin-when-cross-origin\r\n"
           "Content-Security-Policy: default-src 'self'; img-src 'self' data: "
           "https://images.example.org; script-src 'self'\r\n"
           "Set-Cookie: session=5f2b9c1e7a4d4e0b8c3a; Path=/; Secure; HttpOnly; SameSite=Lax\r\n"
           "Set-Cookie: theme=dark; Path=/; Max-Age=31536000\r\n"
           "Accept-Ranges: bytes\r\n"
           "Age: 42\r\n"
           "Via: 1.1 cache-3.example.org\r\n"
           "\r\n";
}

// The four heads, in the order of the report.
inline Input const* Inputs() {
    static Input const inputs[] = {
        {"short", true, ShortRequest()},
        {"browser", true, Test::BrowserRequest()},
        {"response20", false, ResponseWith20Headers()},
        {"headers64", true, Test::RequestWithHeaderLines(64)},
    };
    return inputs;
}

inline constexpr int InputCount = 4;

} // namespace Kelo::Bench
