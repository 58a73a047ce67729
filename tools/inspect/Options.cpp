#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "Options.hpp"

namespace Kelo::Inspect {

char const* const Usage =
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
    "  --arrive N, --arrive=N deliver the bytes N at a time and count the parser calls\n"
    "  --normalise            lower-case and sort the headers (TolowerAndSortHeaders)\n"
    "  --json                 one JSON object per message, in one array\n"
    "\n"
    "Exit status: 0 when every message was read, 1 when input was malformed or cut short,\n"
    "2 for a usage error or a file that cannot be read.\n";

namespace {

// The byte count of --arrive: a decimal number above 0.
std::size_t ArriveCount(std::string const& count) {
    char* end = nullptr;
    unsigned long long const value = std::strtoull(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || count.front() == '-' || value == 0) {
        throw UsageError("--arrive needs a number of bytes above 0, not \"" + count + "\"");
    }
    return static_cast<std::size_t>(value);
}

} // namespace

Options ParseOptions(std::vector<std::string_view> const& arguments) {
    constexpr std::string_view ArriveEquals = "--arrive=";
    Options options;
    bool optionsDone = false;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        std::string_view const arg = *argument;
        if (optionsDone || arg == "-" || arg.substr(0, 1) != "-") {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            // Whatever follows is not looked at.
            options.help = true;
            return options;
        } else if (arg == "--request") {
            options.read.kind = KindChoice::Request;
        } else if (arg == "--response") {
            options.read.kind = KindChoice::Response;
        } else if (arg == "--normalise" || arg == "--normalize") {
            options.read.normalise = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--arrive") {
            if (std::next(argument) == arguments.end()) {
                throw UsageError("--arrive needs a number of bytes");
            }
            options.read.arrive = ArriveCount(std::string(*++argument));
        } else if (arg.substr(0, ArriveEquals.size()) == ArriveEquals) {
            options.read.arrive = ArriveCount(std::string(arg.substr(ArriveEquals.size())));
        } else {
            throw UsageError("unknown option " + std::string(arg));
        }
    }
    if (options.files.empty()) {
        options.files.emplace_back("-");
    }
    return options;
}

} // namespace Kelo::Inspect
