// Parses the HTTP heads in the files named on the command line and prints what the parse
// gives: the start line's parts and every header line, continuation lines marked.
//
// Usage: phr-demo FILE...

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <picohttp/PhrParse.hpp>
#include <string>

namespace {

using Kelo::Transport::PicoHttp::PhrHeaders;
using Kelo::Transport::PicoHttp::PhrRequest;
using Kelo::Transport::PicoHttp::PhrResponse;

// A null pointer gives an empty string whatever the size says, because std::string must not read a
// nonzero length from null.
std::string Text(const char* data, std::size_t size) {
    return data == nullptr ? std::string() : std::string(data, size);
}

void PrintHeaders(PhrHeaders const& headers) {
    for (std::size_t i = 0; i < headers.count; ++i) {
        auto const& entry = headers.entries[i];
        // A null name marks a line that continues the header before it, so entries have to be
        // printed in the order they were parsed.
        std::string const name =
            entry.name == nullptr ? "(continuation)" : Text(entry.name, entry.nameLen);
        std::cout << "  " << name << ": " << Text(entry.value, entry.valueLen) << '\n';
    }
}

// A positive result is the head's length, and what follows it counts as body without a look at any
// length header: 120 bytes with a result of 100 print a body of 20.
void PrintResult(int result, std::size_t size) {
    if (result > 0) {
        std::cout << "  head: " << result << " bytes, body: " << size - result << " bytes\n";
    } else if (result == -2) {
        std::cout << "  incomplete head (-2)\n";
    } else {
        std::cout << "  malformed head (-1)\n";
    }
}

int Show(std::string const& bytes) {
    auto const buffer = boost::asio::buffer(bytes);
    // A file shorter than five bytes compares unequal rather than throwing, so an empty one or
    // just "HTT" is parsed as a request.
    if (bytes.compare(0, 5, "HTTP/") == 0) {
        PhrResponse response{};
        // The 0 says that no earlier call has seen part of this head; the whole file is handed
        // over at once.
        int const result = Kelo::Transport::PicoHttp::PhrParse(buffer, response, 0);
        PrintResult(result, bytes.size());
        if (result > 0) {
            std::cout << "  response: HTTP/1." << response.minorVersion << ' ' << response.status
                      << " \"" << Text(response.reason, response.reasonLen) << "\"\n";
            PrintHeaders(response.headers);
        }
        return result;
    }
    PhrRequest request{};
    int const result = Kelo::Transport::PicoHttp::PhrParse(buffer, request, 0);
    PrintResult(result, bytes.size());
    if (result > 0) {
        std::cout << "  request: " << Text(request.method, request.methodLen) << ' '
                  << Text(request.path, request.pathLen) << " HTTP/1." << request.minorVersion
                  << '\n';
        PrintHeaders(request.headers);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: phr-demo FILE...\n";
        return 2;
    }
    // The first file that cannot be opened ends the run with status 2, after the results of those
    // before it are printed.
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "phr-demo: cannot read " << argv[i] << '\n';
            return 2;
        }
        // Braces keep this from being read as a function declaration.
        std::string const bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        std::cout << argv[i] << ":\n";
        // The result is dropped, so a malformed or incomplete head shows only in the printed text
        // and the exit status stays 0.
        Show(bytes);
    }
    return 0;
}
