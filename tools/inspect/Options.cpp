/*
 * Turns the command line into an Options value and holds the usage text. ParseOptions walks the
 * arguments once, left to right, sorting each into an option or an input name, so a later option
 * overrides an earlier one that sets the same field. Options with a value fetch it through one
 * helper, whichever way it was written, and sizes then go through SizeCount or ByteCount. Whatever
 * cannot be followed leaves as a UsageError, so a caller gets either complete options or none.
 */
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "Options.hpp"

namespace Kelo::Inspect {

char const* const Usage =
    "usage: kelo-phr-inspect [--request | --response] [--method METHOD] [--arrive N]\n"
    "                        [--max-head N] [--max-bytes N] [--normalise]\n"
    "                        [--json | --json-lines] [FILE...]\n"
    "       kelo-phr-inspect --help | --version\n"
    "\n"
    "Reads raw HTTP/1.x messages, one or several in a row on one connection, from each FILE\n"
    "(\"-\" or none: standard input), as a transport reads a socket, and shows each message\n"
    "as soon as it is complete: the start line, the headers as the message interface walks\n"
    "them (pseudo-headers first), the framing FramingOf finds, and the body it delimits.\n"
    "\n"
    "  --request, --response  take every message for a request or a response; by default\n"
    "                         a message that begins with HTTP/ is a response\n"
    "  --method METHOD        the method of the request each response answers (default\n"
    "                         GET); a file of responses right after a file of requests\n"
    "                         takes the method of each response from those requests\n"
    "  --arrive N, --arrive=N read N bytes at a time (default 64K) and count the calls\n"
    "  --max-head N           give up on a head, or a trailer section, longer than N bytes\n"
    "                         (default 1M)\n"
    "  --max-bytes N          give up on an input that goes on past N bytes (default: no\n"
    "                         limit)\n"
    "  --normalise            lower-case and sort the headers (TolowerAndSortHeaders)\n"
    "  --json                 one JSON object per message, in one array\n"
    "  --json-lines           one JSON object per message, one per line\n"
    "  --version              print the version of the library and stop\n"
    "\n"
    "N is a number of bytes, or of KiB, MiB or GiB with a suffix K, M or G.\n"
    "\n"
    "Exit status: 0 when every input was read to its end, 1 when an input was malformed, cut\n"
    "short or beyond a limit, 2 for a usage error or an input that cannot be opened or\n"
    "read, 3 when the output cannot be written, 130 when interrupted.\n";

namespace {

// A byte count: decimal digits, then optionally K, M or G for 2^10, 2^20 or 2^30; at least
// `least`.
std::uint64_t ByteCount(std::string_view option, std::string_view text, std::uint64_t least) {
    // Builds the error without throwing it, so that each check below reads as a plain throw and
    // all give the same message.
    auto const wrong = [&] {
        return UsageError(std::string(option) + " needs a number of bytes of " +
                          std::to_string(least) + " or more (a suffix K, M or G allowed), not \"" +
                          std::string(text) + "\"");
    };
    std::uint64_t value = 0;
    std::size_t i = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto const digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a digit 5 passes and gives exactly 2^64 - 1, while a digit 6 lowers
        // the bound to 1844674407370955160 and is refused.
        if (value > (most - digit) / 10) {
            throw wrong();
        }
        value = value * 10 + digit;
    }
    // No leading digit: refuses an empty text, a sign, a space or a bare suffix such as "K".
    if (i == 0) {
        throw wrong();
    }
    // Exactly one character after the digits must be a suffix: "64K" becomes 64 << 10 = 65536.
    // "64KB" leaves two and is refused below; "64" leaves none and skips both branches.
    if (i + 1 == text.size()) {
        unsigned shift = 0;
        switch (text[i]) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            throw wrong();
        }
        // Bits shifted out would be lost without notice. For G the largest count accepted is 2^34
        // - 1, as 2^34 << 30 would be 2^64.
        if (value > (most >> shift)) {
            throw wrong();
        }
        value <<= shift;
    } else if (i != text.size()) {
        throw wrong();
    }
    if (value < least) {
        throw wrong();
    }
    return value;
}

std::size_t SizeCount(std::string_view option, std::string_view text) {
    std::uint64_t const value = ByteCount(option, text, 1);
    // Stopping at half the range means that the sum of two such counts still fits in a size_t, and
    // that the cast below loses nothing where size_t is narrower than 64 bits.
    if (value > std::numeric_limits<std::size_t>::max() / 2) {
        throw UsageError(std::string(option) + " " + std::string(text) + " is too large");
    }
    return static_cast<std::size_t>(value);
}

} // namespace

Options ParseOptions(std::vector<std::string_view> const& arguments) {
    Options options;
    bool optionsDone = false;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        std::string_view arg = *argument;
        // An empty argument also lands here, because its first character compares as "" and not
        // "-". After "--" even "--json" is an input name.
        if (optionsDone || arg == "-" || arg.substr(0, 1) != "-") {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // An option that takes a value has it in the next argument or after an equals sign.
        std::string_view value;
        // Only the first equals sign splits, so "--method=A=B" gives the value "A=B". Arguments
        // with a single dash are never split.
        bool const joined = arg.substr(0, 2) == "--" && arg.find('=') != std::string_view::npos;
        if (joined) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        // Moves the loop's own iterator onto the value, so the loop does not parse it again as an
        // option or file. The value is taken whatever it looks like: "--method --json" sets the
        // method to "--json". Call it at most once per option.
        auto const takeValue = [&]() -> std::string_view {
            if (joined) {
                return value;
            }
            if (std::next(argument) == arguments.end()) {
                throw UsageError(std::string(arg) + " needs a value");
            }
            return *++argument;
        };
        auto const noValue = [&] {
            if (joined) {
                throw UsageError(std::string(arg) + " takes no value");
            }
        };
        // Returns at once, so files may still be empty here; a mistake earlier on the line has
        // already thrown.
        if (arg == "--help" || arg == "-h") {
            noValue();
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            noValue();
            options.version = true;
            return options;
        }
        if (arg == "--request") {
            noValue();
            options.read.kind = KindChoice::Request;
        } else if (arg == "--response") {
            noValue();
            options.read.kind = KindChoice::Response;
        } else if (arg == "--normalise" || arg == "--normalize") {
            noValue();
            options.read.normalise = true;
        } else if (arg == "--json") {
            noValue();
            options.format = Format::Json;
        } else if (arg == "--json-lines") {
            noValue();
            options.format = Format::JsonLines;
        } else if (arg == "--arrive") {
            options.read.portion = SizeCount(arg, takeValue());
        } else if (arg == "--max-head") {
            options.read.maxHead = SizeCount(arg, takeValue());
        } else if (arg == "--max-bytes") {
            // Stays 64 bits wide, without the size_t bound that SizeCount puts on the other two
            // counts.
            options.read.maxBytes = ByteCount(arg, takeValue(), 1);
        } else if (arg == "--method") {
            std::string_view const method = takeValue();
            if (method.empty()) {
                throw UsageError("--method needs a method, such as GET or HEAD");
            }
            options.read.method = std::string(method);
        } else {
            // Quotes the argument as typed, with any "=value" that was cut from arg.
            throw UsageError("unknown option " + std::string(*argument));
        }
    }
    if (options.files.empty()) {
        options.files.emplace_back("-");
    }
    return options;
}

} // namespace Kelo::Inspect
