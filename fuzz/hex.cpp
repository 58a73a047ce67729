// Hexadecimal conversion. Arbitrary bytes come back from UnhexOf(HexOf(x)); HexOf gives twice
// as many upper-case digits. Arbitrary text given to UnhexOf returns or throws exactly as a
// small reference decoder says: the same bytes, or the same exception with the same offending
// character.

#include <optional>

#include <boost/exception/get_error_info.hpp>

#include <picohttp/Hex.hpp>

#include "FuzzSupport.hpp"

namespace {

using Kelo::Fuzz::Check;
using Kelo::Transport::PicoHttp::HexOf;
using Kelo::Transport::PicoHttp::UnhexOf;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// What decoding `text` must give: the bytes, or the offending character of a non_hex_input,
// or neither for not_enough_input.
struct Verdict {
    std::optional<std::string> bytes;
    std::optional<char> badChar;
};

Verdict Reference(std::string const& text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        int const high = DigitValue(text[at]);
        if (high < 0) {
            return {std::nullopt, text[at]};
        }
        if (at + 1 == text.size()) {
            return {};
        }
        int const low = DigitValue(text[at + 1]);
        if (low < 0) {
            return {std::nullopt, text[at + 1]};
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return {bytes, std::nullopt};
}

// Raised the way Boost raises its exceptions: with the place it was thrown from.
void CheckThrowLocation(boost::exception const& error) {
    Check(boost::get_error_info<boost::throw_file>(error) != nullptr &&
              boost::get_error_info<boost::throw_line>(error) != nullptr,
          "exception without its throw location");
}

Verdict Library(std::string const& text) {
    try {
        return {UnhexOf(text), std::nullopt};
    } catch (boost::algorithm::non_hex_input const& error) {
        char const* bad = boost::get_error_info<boost::algorithm::bad_char>(error);
        Check(bad != nullptr, "non_hex_input without its character");
        CheckThrowLocation(error);
        return {std::nullopt, *bad};
    } catch (boost::algorithm::not_enough_input const& error) {
        CheckThrowLocation(error);
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const bytes(reinterpret_cast<char const*>(data), size);

    std::string const hex = HexOf(bytes);
    Check(hex.size() == 2 * bytes.size(), "HexOf gave the wrong length");
    for (char const c : hex) {
        Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "HexOf gave a non-digit");
    }
    Check(UnhexOf(hex) == bytes, "UnhexOf(HexOf(x)) is not x");

    Verdict const expected = Reference(bytes);
    Verdict const found = Library(bytes);
    Check(found.bytes == expected.bytes, "UnhexOf returned other bytes than the reference");
    Check(found.badChar == expected.badChar, "UnhexOf threw otherwise than the reference");
    if (found.bytes) {
        std::string upper = bytes;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'f') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        Check(HexOf(*found.bytes) == upper, "HexOf(UnhexOf(t)) is not t in upper case");
    }
    return 0;
}
