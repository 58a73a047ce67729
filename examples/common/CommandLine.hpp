#pragma once

// The examples' command lines: a table of options, each with its help text and the default it
// shows, read from `--name VALUE` or `--name=VALUE`, and the values they take (byte counts and
// seconds), each checked with an error that names the option and what was wrong with it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Kelo::Examples {

// A command line that cannot be followed; what() names the argument and what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Option {
    std::string name;      // "--max-body"
    std::string valueName; // "BYTES"; empty for a flag, which takes no value
    std::string help;      // one line, the default at its end
    // Takes the option's value (empty for a flag); throws UsageError on a wrong one.
    std::function<void(std::string const&)> take;
};

// A count from decimal digits only, at most `most`: "--max-body: '1e6' is not a whole number
// from 0 to 9223372036854775807" otherwise.
inline std::uint64_t CountOf(std::string const& option, std::string const& text,
                             std::uint64_t most = INT64_MAX) {
    std::uint64_t value = 0;
    bool digits = !text.empty();
    for (char const c : text) {
        if (c < '0' || c > '9' || value > (most - static_cast<std::uint64_t>(c - '0')) / 10) {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits) {
        throw UsageError(option + ": '" + text + "' is not a whole number from 0 to " +
                         std::to_string(most));
    }
    return value;
}

// Seconds from digits with an optional fraction ("10", "0.25"), from 0.001 to 1000000.
inline std::chrono::milliseconds SecondsOf(std::string const& option, std::string const& text) {
    std::size_t const point = text.find('.');
    std::string const whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    bool valid = (!whole.empty() || !fraction.empty()) && fraction.size() <= 3 &&
                 whole.size() <= 7 && whole.find_first_not_of("0123456789") == std::string::npos &&
                 fraction.find_first_not_of("0123456789") == std::string::npos;
    std::uint64_t milliseconds = 0;
    if (valid) {
        fraction.resize(3, '0');
        milliseconds = (whole.empty() ? 0 : std::stoull(whole)) * 1000 + std::stoull(fraction);
        valid = milliseconds >= 1 && milliseconds <= std::uint64_t{1000000} * 1000;
    }
    if (!valid) {
        throw UsageError(option + ": '" + text +
                         "' is not a number of seconds from 0.001 to 1000000 "
                         "(digits, and at most three after a point)");
    }
    return std::chrono::milliseconds(milliseconds);
}

// "10", "0.250": the seconds of `time`.
inline std::string SecondsText(std::chrono::milliseconds time) {
    std::string text = std::to_string(time.count() / 1000);
    if (time.count() % 1000 != 0) {
        std::string fraction = std::to_string(time.count() % 1000);
        text += "." + std::string(3 - fraction.size(), '0') + fraction;
    }
    return text;
}

// An option without a value that sets `target`.
inline Option Flag(std::string name, std::string help, bool& target) {
    return {std::move(name), "", std::move(help), [&target](std::string const&) { target = true; }};
}

// An option of a count of BYTES (or `valueName`) up to `most` into `target`, its current value
// shown as the default.
template <typename Count>
Option CountOption(std::string const& name, std::string help, Count& target, std::uint64_t most,
                   std::string valueName = "BYTES") {
    help += " (default " + std::to_string(target) + ")";
    return {name, std::move(valueName), std::move(help),
            [name, &target, most](std::string const& value) {
                target = static_cast<Count>(CountOf(name, value, most));
            }};
}

// An option of SECONDS into `target`, its current value shown as the default.
inline Option SecondsOption(std::string const& name, std::string help,
                            std::chrono::milliseconds& target) {
    help += " (default " + SecondsText(target) + ")";
    return {name, "SECONDS", std::move(help),
            [name, &target](std::string const& value) { target = SecondsOf(name, value); }};
}

// Hands each option of argv[1..] to its entry in `options` and returns the other arguments in
// order. "--" ends the options. Throws UsageError for an option not in the table, a missing
// value, or a value given to a flag.
inline std::vector<std::string> ReadCommandLine(int argc, char const* const* argv,
                                                std::vector<Option> const& options) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::size_t const equals = argument.find('=');
        std::string const name = argument.substr(0, equals);
        Option const* option = nullptr;
        for (auto const& candidate : options) {
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            throw UsageError("unknown option '" + name + "'");
        }
        if (option->valueName.empty()) {
            if (equals != std::string::npos) {
                throw UsageError(name + " takes no value");
            }
            option->take("");
        } else if (equals != std::string::npos) {
            option->take(argument.substr(equals + 1));
        } else if (i + 1 < argc) {
            option->take(argv[++i]);
        } else {
            throw UsageError(name + " needs a value (" + option->valueName + ")");
        }
    }
    return operands;
}

// The usage line, the description and each option with its help, wrapped at 80 columns, as
// --help prints them.
inline std::string HelpText(std::string const& usage, std::string const& description,
                            std::vector<Option> const& options) {
    constexpr std::size_t Indent = 30;
    constexpr std::size_t Width = 80;
    std::string text = "usage: " + usage + "\n" + description + "\n\n";
    for (auto const& option : options) {
        std::string line = "  " + option.name;
        if (!option.valueName.empty()) {
            line += " " + option.valueName;
        }
        if (line.size() + 2 > Indent) {
            text += line + "\n";
            line.clear();
        }
        std::size_t at = 0;
        while (at < option.help.size()) {
            line.resize(Indent, ' ');
            std::size_t end = option.help.size();
            if (end - at > Width - Indent) {
                end = option.help.rfind(' ', at + (Width - Indent));
                end = end == std::string::npos || end <= at ? option.help.size() : end;
            }
            line += option.help.substr(at, end - at);
            text += line + "\n";
            line.clear();
            at = end + 1;
        }
    }
    return text;
}

struct Program {
    char const* name;        // "echo-server"
    std::string usage;       // "echo-server [OPTION]..."
    std::string description; // one line for --help
};

// The operands of the command line once `options` (and --help) have taken theirs and
// `checkOperands(operands)` has found them right, or the exit status to end with at once: 0
// after the help for --help (1 when it cannot be written), 2 after a UsageError from either,
// which is reported on standard error with the usage line.
template <typename CheckOperands>
std::variant<std::vector<std::string>, int>
ReadCommandLineOrExit(int argc, char const* const* argv, Program const& program,
                      std::vector<Option> options, CheckOperands const& checkOperands) {
    bool help = false;
    options.push_back(Flag("--help", "show this and exit", help));
    try {
        std::vector<std::string> operands = ReadCommandLine(argc, argv, options);
        if (!help) {
            checkOperands(operands);
            return operands;
        }
    } catch (UsageError const& error) {
        std::fprintf(stderr, "%s: %s\nusage: %s (--help says more)\n", program.name, error.what(),
                     program.usage.c_str());
        return 2;
    }
    std::string const text = HelpText(program.usage, program.description, options);
    return std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0 ? 1 : 0;
}

} // namespace Kelo::Examples
