#pragma once

// Builders of HTTP heads for tests.

#include <cstddef>
#include <string>

namespace Kelo::Test {

// "GET /path HTTP/1.1" with `lines` header lines "X-Header-<i>: value-<i>" and the empty line.
inline std::string RequestWithHeaderLines(std::size_t lines) {
    std::string head = "GET /path HTTP/1.1\r\n";
    for (std::size_t i = 0; i < lines; ++i) {
        head += "X-Header-" + std::to_string(i) + ": value-" + std::to_string(i) + "\r\n";
    }
    return head + "\r\n";
}

// A request head as a browser sends it: about 700 bytes, 12 header lines.
inline std::string BrowserRequest() {
    return "GET /articles/2026/12/http-parsing-in-place.html?ref=front&page=2 HTTP/1.1\r\n"
           "Host: www.example.org\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Accept-Language: en-GB,en;q=0.7,de;q=0.3\r\n"
           "Accept-Encoding: gzip, deflate, br, zstd\r\n"
           "Referer: https://www.example.org/articles/index.html\r\n"
           "Connection: keep-alive\r\n"
           "Cookie: session=5f2b9c1e7a4d4e0b8c3a; theme=dark; consent=analytics:no,ads:no; "
           "last_seen=2026-12-21T18:04:11Z\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "Sec-Fetch-Dest: document\r\n"
           "Sec-Fetch-Mode: navigate\r\n"
           "If-Modified-Since: Mon, 21 Dec 2026 09:12:44 GMT\r\n"
           "\r\n";
}

} // namespace Kelo::Test
