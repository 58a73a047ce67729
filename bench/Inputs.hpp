#pragma once

// The heads the benchmarks parse.

#include <string>
#include <vector>

#include "support/Heads.hpp"

namespace Kelo::Bench {

struct Head {
    bool isRequest;
    std::string bytes;
};

// What one case parses: one head, or several in turn.
struct Input {
    char const* name;
    std::vector<Head> heads;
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

// The other heads of the mix: what a command-line client, an API client and an API server
// send, and a cache's answer.
inline std::string CurlRequest() {
    return "GET /downloads/kelo-2.0.tar.gz HTTP/1.1\r\nHost: files.example.org\r\n"
           "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
}

inline std::string ApiRequest() {
    return "POST /api/v2/orders HTTP/1.1\r\n"
           "Host: api.example.org\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: 312\r\n"
           "Accept: application/json\r\n"
           "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3\r\n"
           "User-Agent: kelo-client/2.0\r\n"
           "X-Request-Id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\r\n"
           "\r\n";
}

inline std::string ApiResponse() {
    return "HTTP/1.1 201 Created\r\n"
           "Date: Tue, 22 Dec 2026 20:15:03 GMT\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: 87\r\n"
           "Location: /api/v2/orders/48213\r\n"
           "Cache-Control: no-store\r\n"
           "X-Request-Id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\r\n"
           "\r\n";
}

inline std::string NotModified() {
    return "HTTP/1.1 304 Not Modified\r\nDate: Tue, 22 Dec 2026 20:15:04 GMT\r\n"
           "ETag: \"5f2b9c1e7a4d4e0b8c3a-48213\"\r\n\r\n";
}

// The cases, in the order of the report: four heads alone, then a mix of eight heads of every
// size, parsed in turn.
inline std::vector<Input> const& Inputs() {
    static std::vector<Input> const inputs = [] {
        Head const shortRequest{true, ShortRequest()};
        Head const browser{true, Test::BrowserRequest()};
        Head const response20{false, ResponseWith20Headers()};
        Head const headers64{true, Test::RequestWithHeaderLines(64)};
        return std::vector<Input>{
            {"short", {shortRequest}},
            {"browser", {browser}},
            {"response20", {response20}},
            {"headers64", {headers64}},
            {"mix",
             {shortRequest,
              browser,
              response20,
              headers64,
              {true, CurlRequest()},
              {true, ApiRequest()},
              {false, ApiResponse()},
              {false, NotModified()}}},
        };
    }();
    return inputs;
}

} // namespace Kelo::Bench
