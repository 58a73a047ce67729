/*
 * Turns the command line into an `Options` value and builds the usage text, both from the one
 * option table that `Table` makes. Each entry holds a handler that writes straight into the
 * `Options` it was built on, so that object has to outlive the table. Numbers pass through
 * `ByteCount`, or through `SizeCount` where they must also fit a size in memory, and a bad one is
 * thrown as `UsageError` with the option's name in it.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <picohttp/MessageReader.hpp>

#include "Options.hpp"

namespace Kelo::Inspect {

namespace {

// A byte count: decimal digits, then optionally K, M or G for 2^10, 2^20 or 2^30; at least
// `least`.
std::uint64_t ByteCount(std::string_view option, std::string_view text, std::uint64_t least) {
    // Only builds the exception; each place that finds a fault throws it, so that they all give
    // the same message.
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
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the largest 64-bit value
        // and passes, while a 6 makes the bound 1844674407370955160 and is refused.
        if (value > (most - digit) / 10) {
            throw wrong();
        }
        value = value * 10 + digit;
    }
    // No digit at the start: an empty text, a sign as in "-1", or a suffix alone as in "K".
    if (i == 0) {
        throw wrong();
    }
    // Exactly one character is left after the digits, so it has to be a suffix. "64K" stops at i =
    // 2 with size 3 and comes here; "64KB" leaves two characters and is refused below.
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
        // The shift would drop high bits without notice. For G the bound is 2^34 - 1, so
        // 17179869183G passes and 17179869184G is refused.
        if (value > (most >> shift)) {
            throw wrong();
        }
        value <<= shift;
    } else if (i != text.size()) {
        throw wrong();
    }
    // Compared after the suffix is applied, so `least` is in bytes: "0K" is still 0 and fails
    // where 1 is needed.
    if (value < least) {
        throw wrong();
    }
    return value;
}

// Zero is refused, and so is more than half the range of `std::size_t`, which means that two such
// counts can be added without wrapping.
std::size_t SizeCount(std::string_view option, std::string_view text) {
    std::uint64_t const value = ByteCount(option, text, 1);
    if (value > std::numeric_limits<std::size_t>::max() / 2) {
        throw UsageError(std::string(option) + " " + std::string(text) + " is too large");
    }
    return static_cast<std::size_t>(value);
}

} // namespace

namespace {

constexpr char const* Synopsis = "kelo-phr-inspect [OPTION]... [FILE]...";

constexpr char const* Description =
    "Reads raw HTTP/1.x messages, one or several in a row on one connection, from each FILE\n"
    "(\"-\" or none: standard input), as a server or a client reads a socket, through the\n"
    "library's message readers, and shows each message as soon as it is complete: the start\n"
    "line, the headers as the message interface walks them (pseudo-headers first), how the\n"
    "body is framed (or why there is none), the body's length and first bytes, and the\n"
    "trailers.";

// These statuses repeat the values of `ExitStatus` by hand, so a change to one needs the same
// change in the other.
constexpr char const* Epilogue =
    "\n"
    "N is a number of bytes, or of KiB, MiB or GiB with a suffix K, M or G.\n"
    "\n"
    "Exit status: 0 when every input was read to its end, 1 when an input was malformed, cut\n"
    "short or beyond a limit, 2 for a usage error or an input that cannot be opened or\n"
    "read, 3 when the output cannot be written, 130 when interrupted.\n";

// A byte count with a suffix into `target`, the readers' default shown.
template <typename Count>
Examples::Option Bytes(std::string const& name, std::string help, Count& target) {
    // The default is whatever `target` holds when the table is built, so the table has to be built
    // before any option is applied.
    help += " (default " + std::to_string(target) + ")";
    // `name` is copied into the handler because the parameter is gone when the handler runs;
    // `target` stays a reference to the caller's object.
    return {name, "N", std::move(help), [name, &target](std::string const& value) {
                // Chosen by type: a `std::size_t` must be 1 or more, another type may also be 0.
                // Where `std::uint64_t` is the same type as `std::size_t`, it gets the bounds of
                // `SizeCount` too.
                target = static_cast<Count>(std::is_same_v<Count, std::size_t>
                                                ? SizeCount(name, value)
                                                : ByteCount(name, value, 0));
            }};
}

// A flag that sets `target` to `value`.
template <typename Target>
Examples::Option Choice(std::string name, std::string help, Target& target, Target value) {
    // The value to set is fixed when the table is built; the handler ignores the text it is given.
    return {std::move(name), "", std::move(help),
            [&target, value](std::string const&) { target = value; }};
}

// The option table, each option writing into `options`.
std::vector<Examples::Option> Table(Options& options) {
    // The handlers below capture `read` by reference, which binds to the member of `options` and
    // not to this local name, so they stay valid after the return.
    auto& read = options.read;
    auto& limits = read.reader.limits;
    return {
        Choice("--request", "take every message for a request", read.kind, KindChoice::Request),
        Choice("--response",
               "take every message for a response (by default one that begins "
               "with HTTP/ is)",
               read.kind, KindChoice::Response),
        {"--method", "METHOD",
         "the method of the request each response answers, when no file of requests before "
         "gives it (default GET)",
         [&read](std::string const& value) {
             // Only an empty method is refused; other text is kept as typed, with its case
             // unchanged.
             if (value.empty()) {
                 throw UsageError("--method needs a method, such as GET or HEAD");
             }
             read.method = value;
         }},
        {"--arrive", "N", "read N bytes at a time (default 64K)",
         [&read](std::string const& value) { read.portion = SizeCount("--arrive", value); }},
        Bytes("--max-head", "refuse a head longer than N bytes", limits.headBytes),
        Bytes("--max-body", "refuse a body longer than N bytes", limits.bodyBytes),
        Bytes("--max-chunk-line", "refuse a chunk size line longer than N bytes",
              limits.chunkLineBytes),
        Bytes("--max-trailer", "refuse a trailer section longer than N bytes", limits.trailerBytes),
        {"--max-bytes", "N", "give up on an input that goes on past N bytes (default: no limit)",
         [&read](std::string const& value) { read.maxBytes = ByteCount("--max-bytes", value, 1); }},
        Choice("--accept-lone-lf", "take a line of a head that ends in LF without CR",
               read.reader.acceptLoneLineFeed, true),
        Choice("--no-host-check", "take requests whose Host is missing, repeated or no host",
               read.reader.checkHost, false),
        Examples::Flag("--normalise", "lower-case and sort the headers (TolowerAndSortHeaders)",
                       read.normalise),
        Examples::Flag("--normalize", "the same as --normalise", read.normalise),
        Examples::Flag("--verbose", "also count the calls of the reader each message took",
                       options.verbose),
        Choice("--json", "one JSON object per message, in one array", options.format, Format::Json),
        Choice("--json-lines", "one JSON object per message, one per line", options.format,
               Format::JsonLines),
        Examples::Flag("--version", "print the version of the library and stop", options.version),
        Examples::Flag("--help", "print this and stop", options.help),
    };
}

} // namespace

std::string UsageText() {
    // A fresh object, so that the help shows the built-in defaults and not values a command line
    // has set.
    Options defaults;
    return Examples::HelpText(Synopsis, Description, Table(defaults)) + Epilogue;
}

Options ParseOptions(int argc, char const* const* argv) {
    Options options;
    // The table is a temporary that lives until this statement ends, so its references to the
    // local `options` are gone before the return.
    options.files = Examples::ReadCommandLine(argc, argv, Table(options));
    if (options.files.empty()) {
        options.files.emplace_back("-");
    }
    return options;
}

} // namespace Kelo::Inspect
