// kelo-phr-inspect: shows what libkelo-picohttp makes of raw HTTP/1.x bytes.

#include "Print.hpp"
#include "Stream.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Kelo::PhrInspect;

// Command-line front end that turns options and file names into calls of Inspect() and its results
// into a table or JSON on standard output. Arguments are all checked before any input is read, so
// a usage error produces no partial output. Each input is then read whole and inspected, with
// messages printed through a callback as they are found and a failure reported after them. One bad
// input does not stop the rest; the exit status keeps the gravest outcome.
constexpr char const* Usage =
    "usage: kelo-phr-inspect [--request | --response] [--arrive N] [--normalise] [--json]\n"
    "                        [FILE...]\n"
    "\n"
    "Reads raw HTTP/1.x messages, one or several in a row on one connection, from each FILE\n"
    "(\"-\" or none: standard input), and shows what the library makes of them: the start\n"
    "line, the headers as the message interface walks them (pseudo-headers first), and the\n"
    "body, chunked or of a Content-Length.\n"
    "\n"
    "  --request, --response  take every message for a request or a response; by default\n"
    "                         a message that begins with HTTP/ is a response\n"
    "  --arrive N             deliver the bytes N at a time and count the parser calls\n"
    "  --normalise            lower-case and sort the headers (TolowerAndSortHeaders)\n"
    "  --json                 one JSON object per message, in one array\n"
    "\n"
    "Exit status: 0 when every message was read, 1 when input was malformed or cut short,\n"
    "2 for a usage error or a file that cannot be read.\n";

int UsageError(std::string const& problem) {
    std::cerr << "kelo-phr-inspect: " << problem << "\n\n" << Usage;
    return 2;
}

// An empty result means the file could not be opened; an empty file gives an empty string instead.
std::optional<std::string> ReadAll(std::string const& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    // Binary mode keeps CR LF pairs as they are on platforms that translate line ends in text
    // mode.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool json = false;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        // Options and files may be mixed. After "--" even "--json" is a file name, though "-"
        // still means standard input. An empty argument counts as a file name too, as substr(0, 1)
        // of it is empty.
        if (optionsDone || arg == "-" || arg.substr(0, 1) != "-") {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--request") {
            options.kind = KindChoice::Request;
        } else if (arg == "--response") {
            options.kind = KindChoice::Response;
        } else if (arg == "--normalise" || arg == "--normalize") {
            options.normalise = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--arrive") {
            if (i + 1 == argc) {
                return UsageError("--arrive needs a number of bytes");
            }
            // Takes the next argument whatever it looks like, so "--arrive --json" is rejected as
            // a bad number and does not switch JSON on.
            std::string const count = argv[++i];
            char* end = nullptr;
            unsigned long long const value = std::strtoull(count.c_str(), &end, 10);
            // strtoull() accepts a minus sign and wraps the value, so "-1" has to be refused by
            // its first character. "12x" fails because parsing stops at the x.
            if (count.empty() || *end != '\0' || count.front() == '-' || value == 0) {
                return UsageError("--arrive needs a number of bytes above 0, not \"" + count +
                                  "\"");
            }
            options.arrive = static_cast<std::size_t>(value);
        } else {
            return UsageError("unknown option " + std::string(arg));
        }
    }
    if (files.empty()) {
        files.emplace_back("-");
    }

    int status = 0;
    // Filled only for JSON output; the code below tests it to choose between the two formats. One
    // array spans all files.
    std::optional<JsonArray> array;
    if (json) {
        array.emplace(std::cout);
    }
    for (auto const& file : files) {
        std::string const source = file == "-" ? "(stdin)" : file;
        std::optional<std::string> bytes = ReadAll(file);
        if (!bytes) {
            std::cerr << "kelo-phr-inspect: cannot read " << file << '\n';
            // Plain assignment, so 2 replaces an earlier 1. The remaining files are still read.
            status = 2;
            continue;
        }
        auto const failure = Inspect(*bytes, options, [&](Message const& message) {
            if (array) {
                array->Add(source, message);
            } else {
                PrintTable(std::cout, source, message);
                // Flushed per message so that tables come out ahead of later messages on standard
                // error when both streams go to the same place.
                std::cout.flush();
            }
        });
        if (failure) {
            // The messages before it are all out already; in JSON the failure is an element
            // of its own, so that the array stays complete.
            if (array) {
                array->Add(source, *failure);
            }
            std::cout.flush();
            std::cerr << "kelo-phr-inspect: ";
            PrintTableFailure(std::cerr, source, *failure);
            // Only a 0 becomes 1: after an unreadable file the status stays 2, even if a later
            // file is malformed.
            status = status == 0 ? 1 : status;
        }
    }
    if (array) {
        // Reached after unreadable files as well, since the loop has no early return; such a file
        // adds no element to the array.
        array->Close();
    }
    return status;
}
