// Links the shared library, so the exceptions cross its boundary as a user's would.

#include <cctype>
#include <exception>
#include <new>
#include <random>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <picohttp/Hex.hpp>

#include "support/AllocationCounter.hpp"

namespace {

using boost::algorithm::bad_char;
using boost::algorithm::hex_decode_error;
using boost::algorithm::non_hex_input;
using boost::algorithm::not_enough_input;
using Kelo::Transport::PicoHttp::HexOf;
using Kelo::Transport::PicoHttp::UnhexOf;
using namespace std::string_literals;

TEST(HexOf, EncodesEveryByteInUpperCase) {
    EXPECT_EQ(HexOf(""), "");
    // The s suffix keeps the whole literal, including its leading zero byte; as a plain C string
    // it would be empty.
    EXPECT_EQ(HexOf("\x00\x7f\x80\xff"s), "007F80FF");
    EXPECT_EQ(HexOf("\xab\xcd\xef"), "ABCDEF");
}

TEST(UnhexOf, DecodesEitherCase) {
    EXPECT_EQ(UnhexOf(""), "");
    for (char const* pair : {"ab", "AB", "aB", "Ab"}) {
        EXPECT_EQ(UnhexOf(pair), "\xab") << pair;
    }
    EXPECT_EQ(UnhexOf("00"), "\0"s);
    EXPECT_EQ(UnhexOf("007f80FF"), "\x00\x7f\x80\xff"s);
}

// One malformed input and the error it must raise. The offending field is compared only when
// nonHex is true, so the other rows leave it 0.
struct BadText {
    std::string text;
    bool nonHex;    // non_hex_input; otherwise not_enough_input
    char offending; // for non_hex_input
};

// The rows fix which error wins when a text has an odd length and a bad character too: "ABC" runs
// out of digits, but "ABG" reports 'G', as does "G" alone. Some literals are split in two because
// an escape would otherwise swallow the digit after it: "\xff0" would be read as one escape.
const BadText BadTexts[] = {
    {"A", false, 0},
    {"G", true, 'G'},
    {"AG", true, 'G'},
    {"GA", true, 'G'},
    {"ABC", false, 0},
    {"ABG", true, 'G'},
    {"0x1F", true, 'x'},
    {"12 4", true, ' '},
    {"1\x80", true, '\x80'},
    {"\xff"
     "0",
     true, '\xff'},
    {"00\0"s
     "0",
     true, '\0'},
    {"-1", true, '-'},
};

// Each error is thrown as Boost throws it, and caught by its own type, as hex_decode_error
// and as std::exception.
TEST(UnhexOf, ThrowsTheErrorOfTheFirstFailingStep) {
    for (BadText const& bad : BadTexts) {
        // The trace shows the input in hexadecimal, as some rows hold zero or unprintable bytes;
        // "G" appears as 47.
        SCOPED_TRACE(HexOf(bad.text));
        if (bad.nonHex) {
            EXPECT_THROW(UnhexOf(bad.text), non_hex_input);
        } else {
            EXPECT_THROW(UnhexOf(bad.text), not_enough_input);
        }
        EXPECT_THROW(UnhexOf(bad.text), std::exception);
        try {
            // EXPECT_THROW discards what it catches, so the call is repeated here to look inside
            // the exception.
            UnhexOf(bad.text);
            ADD_FAILURE() << "no exception";
        } catch (hex_decode_error const& error) {
            // Exactly one of the two derived types must match, so each is tested for presence and
            // for absence.
            EXPECT_EQ(dynamic_cast<non_hex_input const*>(&error) != nullptr, bad.nonHex);
            EXPECT_EQ(dynamic_cast<not_enough_input const*>(&error) != nullptr, !bad.nonHex);
            char const* offending = boost::get_error_info<bad_char>(error);
            if (bad.nonHex) {
                // An assertion that ends the test, because the next line dereferences the pointer.
                ASSERT_NE(offending, nullptr);
                EXPECT_EQ(*offending, bad.offending);
            } else {
                EXPECT_EQ(offending, nullptr);
            }
            // Thrown through BOOST_THROW_EXCEPTION, which records where.
            EXPECT_NE(boost::get_error_info<boost::throw_file>(error), nullptr);
        }
    }
}

TEST(HexAndUnhex, RoundTripEveryByteValue) {
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        all += static_cast<char>(value);
    }
    std::string const text = HexOf(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 6), "000102");
    // 256 bytes give 512 digits, so the last three bytes, 253 to 255, start at digit 506.
    EXPECT_EQ(text.substr(506), "FDFEFF");
    EXPECT_EQ(UnhexOf(text), all);
}

TEST(HexAndUnhex, RoundTripRandomStrings) {
    // A fixed seed makes the generator produce the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    char const* const digits = "0123456789abcdefABCDEF";
    // The digit string has 22 characters, 10 digits and 6 letters in each case, so the inclusive
    // range ends at 21.
    std::uniform_int_distribution<int> digit(0, 21);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(length(random), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(byte(random));
        }
        EXPECT_EQ(UnhexOf(HexOf(bytes)), bytes);

        // Doubling the length keeps the number of digits even; an odd one would make UnhexOf
        // throw. A length of 0 can occur and tests the empty text.
        std::string text(2 * length(random), '\0');
        for (char& c : text) {
            c = digits[digit(random)];
        }
        // Decoding loses the case of the letters and HexOf writes capitals, so the round trip is
        // compared with an upper-case copy: "aB" comes back as "AB".
        std::string upper = text;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(HexOf(UnhexOf(text)), upper);
    }
}

// Both inputs are built before the failing allocations begin, as they need memory themselves. The
// results, 128 digits and 64 bytes, are too long for the storage a std::string usually has inside
// it, so each call has to allocate.
TEST(HexAndUnhex, PassAllocationFailureOn) {
    std::string const bytes(64, '\x5a');
    std::string const text(128, 'A');
    Kelo::Test::FailingAllocations noMemory;
    EXPECT_THROW(HexOf(bytes), std::bad_alloc);
    EXPECT_THROW(UnhexOf(text), std::bad_alloc);
}

} // namespace
