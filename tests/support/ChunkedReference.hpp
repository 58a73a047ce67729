#pragma once

// A plain reference reading of a body in the chunked transfer coding, written from the grammar
// of RFC 9112 (7.1, 7.1.1, 7.1.2) rather than from the decoder, for tests and fuzz targets to
// hold the library's decoder against:
//
//   chunked-body = *chunk last-chunk [ trailer-section CRLF ]
//   chunk        = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
//   last-chunk   = 1*"0" [ chunk-ext ] CRLF
//   chunk-size   = 1*HEXDIG                 (at most 16 digits)
//   chunk-ext    = *( BWS ";" BWS ext-name [ BWS "=" BWS ext-value ] )
//   ext-value    = token / quoted-string
//   trailer line = field-name ":" OWS field-value OWS CRLF
//
// The trailer section and the CRLF that ends the body are read only when the trailer is
// consumed; otherwise the body ends after the line of the last chunk. It reads the whole
// stream at once, from the start, and tells whether the bytes so far are a complete body, the
// beginning of one, or neither.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Kelo::Test {

struct ChunkedVerdict {
    enum class Kind { Complete, Incomplete, Malformed };
    Kind kind = Kind::Incomplete;
    std::string data;    // the chunk data read (for Malformed: as far as it got)
    std::size_t end = 0; // Complete: the offset of the first byte after the body
};

namespace Internal {

inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// tchar of RFC 9110 5.6.2.
inline bool IsTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// HTAB, SP, VCHAR and obs-text.
inline bool IsText(char c) {
    auto const byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// Reads the stream from the front. Each reading function returns Ok, or More when the bytes
// end before its part could be told apart, or Bad when a byte is out of place.
class Reader {
public:
    enum class Step { Ok, More, Bad };

    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    ChunkedVerdict Body(bool consumeTrailer) {
        while (true) {
            std::uint64_t size = 0;
            if (Step const step = ChunkSize(size); step != Step::Ok) {
                return Verdict(step);
            }
            if (Step const step = Extensions(); step != Step::Ok) {
                return Verdict(step);
            }
            if (Step const step = Crlf(); step != Step::Ok) {
                return Verdict(step);
            }
            if (size == 0) {
                break;
            }
            std::size_t const available = bytes_.size() - at_;
            if (available < size) {
                data_.append(bytes_.substr(at_));
                at_ = bytes_.size();
                return Verdict(Step::More);
            }
            data_.append(bytes_.substr(at_, size));
            at_ += size;
            if (Step const step = Crlf(); step != Step::Ok) {
                return Verdict(step);
            }
        }
        if (consumeTrailer) {
            while (true) {
                if (AtEnd()) {
                    return Verdict(Step::More);
                }
                if (Next() == '\r') {
                    break;
                }
                if (Step const step = TrailerLine(); step != Step::Ok) {
                    return Verdict(step);
                }
            }
            if (Step const step = Crlf(); step != Step::Ok) {
                return Verdict(step);
            }
        }
        return {ChunkedVerdict::Kind::Complete, data_, at_};
    }

private:
    bool AtEnd() const { return at_ == bytes_.size(); }
    char Next() const { return bytes_[at_]; }

    ChunkedVerdict Verdict(Step step) const {
        return {step == Step::More ? ChunkedVerdict::Kind::Incomplete
                                   : ChunkedVerdict::Kind::Malformed,
                data_, 0};
    }

    Step ChunkSize(std::uint64_t& size) {
        int digits = 0;
        for (; !AtEnd() && IsHexDigit(Next()); ++at_) {
            if (++digits > 16) {
                return Step::Bad;
            }
            size = size * 16 + HexValue(Next());
        }
        if (AtEnd()) {
            return Step::More;
        }
        return digits == 0 ? Step::Bad : Step::Ok;
    }

    // Blanks, as many as there are; the number of them.
    std::size_t Blanks() {
        std::size_t const start = at_;
        while (!AtEnd() && IsBlank(Next())) {
            ++at_;
        }
        return at_ - start;
    }

    Step Token() {
        std::size_t const start = at_;
        while (!AtEnd() && IsTokenChar(Next())) {
            ++at_;
        }
        if (AtEnd()) {
            return Step::More;
        }
        return at_ == start ? Step::Bad : Step::Ok;
    }

    Step QuotedString() {
        ++at_; // the opening quote
        while (!AtEnd()) {
            char const c = bytes_[at_++];
            if (c == '"') {
                return Step::Ok;
            }
            if (c == '\\') {
                if (AtEnd()) {
                    return Step::More;
                }
                if (!IsText(bytes_[at_++])) {
                    return Step::Bad;
                }
            } else if (!IsText(c)) {
                return Step::Bad;
            }
        }
        return Step::More;
    }

    // Up to the CR that ends a size line: after the size, a name or a value come BWS and ";"
    // (another extension), after a name also BWS and "=" (its value), or the CR directly.
    Step Extensions() {
        bool afterName = false;
        while (true) {
            std::size_t const blanks = Blanks();
            if (AtEnd()) {
                return Step::More;
            }
            if (Next() == '\r' && blanks == 0) {
                return Step::Ok;
            }
            if (Next() == '=' && afterName) {
                ++at_;
                Blanks();
                if (AtEnd()) {
                    return Step::More;
                }
                Step const value = Next() == '"' ? QuotedString() : Token();
                if (value != Step::Ok) {
                    return value;
                }
                afterName = false;
                continue;
            }
            if (Next() != ';') {
                return Step::Bad;
            }
            ++at_;
            Blanks();
            if (Step const name = Token(); name != Step::Ok) {
                return name;
            }
            afterName = true;
        }
    }

    Step TrailerLine() {
        if (Step const name = Token(); name != Step::Ok) {
            return name;
        }
        if (Next() != ':') {
            return Step::Bad;
        }
        ++at_;
        for (; !AtEnd() && Next() != '\r'; ++at_) {
            if (!IsText(Next())) {
                return Step::Bad;
            }
        }
        return Crlf();
    }

    Step Crlf() {
        for (char const expected : {'\r', '\n'}) {
            if (AtEnd()) {
                return Step::More;
            }
            if (Next() != expected) {
                return Step::Bad;
            }
            ++at_;
        }
        return Step::Ok;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    std::string data_;
};

} // namespace Internal

// What the reference reading makes of `bytes`, the start of a chunked body.
inline ChunkedVerdict ReadChunkedReference(std::string_view bytes, bool consumeTrailer) {
    return Internal::Reader(bytes).Body(consumeTrailer);
}

} // namespace Kelo::Test
