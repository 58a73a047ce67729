#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include <picohttp/MessageReader.hpp>
#include <picohttp/PhrParse.hpp>

#include "parse/Authority.hpp"
#include "parse/ByteClasses.hpp"
#include "parse/CaselessLiteral.hpp"
#include "parse/ParsedHead.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

MessageReaderState::MessageReaderState(ReadOptions const& options) noexcept
    : options_(options), decoder_(true) {}

namespace {

using Phase = MessageReaderState::Phase;

// The decoder's positions that the reader looks at. The parser numbers its positions and keeps
// the first six as they are (our patches say so). In a size line's digits, the first: with no
// digit read yet, the decoder stands at the start of a size line.
constexpr char SizeLinePosition = 0;
// In a chunk's data: the third.
constexpr char ChunkDataPosition = 2;
// At the start of a trailer line, after the last chunk's size line: the fifth.
constexpr char TrailerSectionPosition = 4;

ReadStep StepOf(ReadEvent event, std::size_t used) noexcept { return {event, used, {}}; }

// The error step. `used` covers the bytes up to the fault that the decoder was given, which it
// may have rewritten; the bytes after them stay as they were. Like the other functions of rare
// paths (a refused head, empty lines before one, a close), it is kept out of line, apart from
// the code every message runs, which then needs fewer registers and less room in the cache.
[[gnu::cold, gnu::noinline]] ReadStep Fail(MessageReaderState& state, ReadError error,
                                           std::size_t used = 0) noexcept {
    state.phase_ = Phase::Failed;
    state.error_ = error;
    state.pending_ = ReadError::None;
    return StepOf(ReadEvent::Error, used);
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

char const* FindLineFeed(char const* bytes, std::size_t size) noexcept {
    return size == 0 ? nullptr : static_cast<char const*>(std::memchr(bytes, '\n', size));
}

// --- heads -------------------------------------------------------------------------------------

// Whether the start line or the empty line of a parsed head ends in a lone LF: the byte after
// the request line's version or the response's reason, and the last two bytes. A request's own
// empty line before its request line, which the parser skips, is the head's first byte. (The
// header lines' ends are looked at in the pass that frames the head.)
bool StartOrEndInLoneLf(PhrRequest const& request, char const* head, std::size_t size) noexcept {
    // " HTTP/1.x" follows the target, then the line end.
    constexpr std::size_t VersionBytes = 9;
    return head[0] == '\n' || request.path[request.pathLen + VersionBytes] != '\r' ||
           head[size - 2] != '\r';
}

bool StartOrEndInLoneLf(PhrResponse const& response, char const* head, std::size_t size) noexcept {
    return response.reason[response.reasonLen] != '\r' || head[size - 2] != '\r';
}

// tchar of RFC 9110 5.6.2: the bytes of a token.
constexpr ByteSet IsTokenChar(LettersAndDigits, "!#$%&'*+-.^_`|~");

// The Host rule of RFC 9112 3.2 for a parsed request whose Host lines are known, whose head
// begins at `head`.
bool HasGoodHost(PhrRequest const& request, ParsedHeadFacts const& facts,
                 char const* head) noexcept {
    if (facts.hostLines > 1) {
        return false;
    }
    if (facts.host == nullptr) {
        return request.minorVersion < 1;
    }
    char const* const begin = facts.host->value;
    char const* end = begin + facts.host->valueLen;
    while (end != begin && IsBlank(end[-1])) {
        --end;
    }
    if (begin == end) {
        // Only a target URI without an authority takes an empty Host (RFC 9110 7.2): of the
        // forms the parser lets through, the absolute-form alone can be one.
        bool const connect =
            request.methodLen == 7 && std::memcmp(request.method, "CONNECT", 7) == 0;
        bool const originOrAsterisk = request.path[0] == '/' || request.path[0] == '*';
        return !connect && !originOrAsterisk;
    }
    return IsAuthority(begin, end, head, AuthorityForm::HostValue);
}

// The record types' differences, for the one reading of heads both readers share.
struct RequestSide {
    PhrRequest& record;
    static constexpr bool IsResponse = false;
    ParsedHeadFacts Facts(MessageFraming& framing) const noexcept {
        return FactsOfParsedHead(record, framing);
    }
};

struct ResponseSide {
    PhrResponse& record;
    boost::string_view requestMethod;
    static constexpr bool IsResponse = true;
    ParsedHeadFacts Facts(MessageFraming& framing) const noexcept {
        return FactsOfParsedHead(record, requestMethod, framing);
    }
};

// A head the parser refused: too many header lines when the first PhrHeaderCapacity lines
// parsed and another began, malformed otherwise.
[[gnu::cold, gnu::noinline]] ReadStep RefuseHead(MessageReaderState& state,
                                                 std::size_t count) noexcept {
    return Fail(state, count == PhrHeaderCapacity ? ReadError::TooManyHeaderLines
                                                  : ReadError::MalformedHead);
}

// The empty lines before a head at `bytes`, as far as the head's budget goes: the number of
// bytes they take, or `size` + 1 when a CR at the end of the bytes may begin one more.
[[gnu::cold, gnu::noinline]] std::size_t SkipEmptyLines(char const* bytes, std::size_t size,
                                                        std::size_t budget,
                                                        bool acceptLoneLf) noexcept {
    std::size_t at = 0;
    for (;;) {
        if (at == size) {
            return at;
        }
        if (bytes[at] == '\r') {
            if (at + 1 == size) {
                return at + 1 < budget ? size + 1 : at;
            }
            if (bytes[at + 1] != '\n' || at + 2 > budget) {
                return at;
            }
            at += 2;
        } else if (bytes[at] == '\n' && acceptLoneLf && at + 1 <= budget) {
            at += 1;
        } else {
            return at;
        }
    }
}

template <typename Side>
ReadStep CompleteHead(MessageReaderState& state, Side const& side, char const* head,
                      std::size_t headSize, std::size_t used) noexcept {
    // The framing goes where the reader keeps it; an interim head's, or a refused head's, is
    // given there until the next head's.
    ParsedHeadFacts const facts = side.Facts(state.framing_);
    if (!state.options_.acceptLoneLineFeed &&
        (facts.loneLineFeed || StartOrEndInLoneLf(side.record, head, headSize))) {
        return Fail(state, ReadError::MalformedHead);
    }
    state.scanned_ = 0;
    if constexpr (Side::IsResponse) {
        int const status = side.record.status;
        if (status >= 100 && status <= 199 && status != 101) {
            // Interim heads count into the final head's budget.
            state.headSpent_ += used;
            state.interimRead_ = true;
            return StepOf(ReadEvent::Interim, used);
        }
    }
    state.headSpent_ = 0;
    state.interimRead_ = false;
    state.bodyReceived_ = 0;
    state.chunkLine_ = 0;
    MessageFraming const& framing = state.framing_;
    if (framing.body == BodyFraming::Invalid) {
        return Fail(state, ReadError::InvalidFraming);
    }
    if constexpr (!Side::IsResponse) {
        if (state.options_.checkHost && !HasGoodHost(side.record, facts, head)) {
            return Fail(state, ReadError::BadHost);
        }
    }
    switch (framing.body) {
    case BodyFraming::Length:
        if (framing.length > state.options_.limits.bodyBytes) {
            return Fail(state, ReadError::BodyTooLarge);
        }
        state.phase_ = framing.length == 0 ? Phase::BodyEnd : Phase::Body;
        break;
    case BodyFraming::Chunked:
        state.decoder_ = PhrChunkedDecoder(true);
        state.phase_ = Phase::Body;
        break;
    case BodyFraming::UntilClose:
        state.phase_ = Phase::Body;
        break;
    case BodyFraming::None:
    case BodyFraming::Invalid:
        state.phase_ = Phase::BodyEnd;
        break;
    }
    return StepOf(ReadEvent::Head, used);
}

// The peer closed where a head would begin: between messages, unless an interim response came
// before.
[[gnu::cold, gnu::noinline]] ReadStep Closing(MessageReaderState& state,
                                              std::size_t used) noexcept {
    if (state.interimRead_) {
        return Fail(state, ReadError::CutShort);
    }
    state.phase_ = Phase::Closing;
    return StepOf(ReadEvent::Closed, used);
}

// Parses the head at the front of the bytes, incrementally: the bytes looked at before are
// not scanned again until the head is complete. Only the head's budget of bytes is ever
// looked at, so the verdict does not depend on how many bytes follow. `closed`: the peer has
// closed, and the bytes are all there will be.
template <typename Side>
ReadStep ReadHead(MessageReaderState& state, Side const& side, char const* bytes, std::size_t size,
                  bool closed) noexcept {
    std::size_t const limit = state.options_.limits.headBytes;
    std::size_t const budgetBefore = limit > state.headSpent_ ? limit - state.headSpent_ : 0;
    std::size_t skipped = 0;
    if (state.scanned_ == 0 && size != 0 && (bytes[0] == '\r' || bytes[0] == '\n')) {
        skipped = SkipEmptyLines(bytes, size, budgetBefore, state.options_.acceptLoneLineFeed);
        if (skipped > size) {
            // A CR at the end may begin one more empty line: wait for the byte after it.
            if (closed) {
                return Closing(state, size);
            }
            state.headSpent_ += size - 1;
            return StepOf(ReadEvent::NeedMore, size - 1);
        }
    }
    char const* const head = bytes + skipped;
    std::size_t const available = size - skipped;
    std::size_t const budget = budgetBefore - skipped;
    if (available == 0) {
        if (closed) {
            return Closing(state, skipped);
        }
        state.headSpent_ += skipped;
        return StepOf(ReadEvent::NeedMore, skipped);
    }
    if (budget == 0) {
        return Fail(state, ReadError::HeadTooLarge);
    }
    std::size_t const given = std::min(available, budget);
    boost::asio::const_buffer const buffer(head, given);
    int result = PhrParse(buffer, side.record, state.scanned_);
    if (result == -1 && state.scanned_ != 0) {
        // The quick look for the head's end refused a byte; a full parse counts the lines.
        result = PhrParse(buffer, side.record, 0);
    }
    if (result > 0) {
        return CompleteHead(state, side, head, static_cast<std::size_t>(result),
                            skipped + static_cast<std::size_t>(result));
    }
    if (result == -1) {
        return RefuseHead(state, side.record.headers.count);
    }
    if (given == budget || closed) {
        // No more bytes of this head will be looked at: what they hold decides, read in full
        // (the quick look says nothing of the bytes before the head's end).
        if (state.scanned_ != 0 && PhrParse(buffer, side.record, 0) == -1) {
            return RefuseHead(state, side.record.headers.count);
        }
        return Fail(state, given == budget ? ReadError::HeadTooLarge : ReadError::CutShort);
    }
    state.headSpent_ += skipped;
    state.scanned_ = given;
    return StepOf(ReadEvent::NeedMore, skipped);
}

// --- bodies ------------------------------------------------------------------------------------

ReadStep EndMessage(MessageReaderState& state, std::size_t used) noexcept {
    MessageFraming const& framing = state.framing_;
    state.scanned_ = 0;
    state.chunkLine_ = 0;
    if (framing.upgrade) {
        state.phase_ = Phase::Paused;
    } else if (!framing.keepAlive) {
        state.phase_ = Phase::Closing;
    } else {
        state.phase_ = Phase::BeforeHead;
    }
    return StepOf(ReadEvent::End, used);
}

ReadStep DataStep(char const* data, std::size_t size, std::size_t used) noexcept {
    return {ReadEvent::Data, used, boost::string_view(data, size)};
}

ReadStep ReadLength(MessageReaderState& state, char const* bytes, std::size_t size) noexcept {
    std::uint64_t const left = state.framing_.length - state.bodyReceived_;
    auto const take = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    if (take == 0) {
        return StepOf(ReadEvent::NeedMore, 0);
    }
    state.bodyReceived_ += take;
    if (state.bodyReceived_ == state.framing_.length) {
        state.phase_ = Phase::BodyEnd;
    }
    return DataStep(bytes, take, take);
}

ReadStep ReadUntilClose(MessageReaderState& state, char const* bytes, std::size_t size) noexcept {
    if (size == 0) {
        return StepOf(ReadEvent::NeedMore, 0);
    }
    std::uint64_t const room = state.options_.limits.bodyBytes - state.bodyReceived_;
    if (room == 0) {
        return Fail(state, ReadError::BodyTooLarge);
    }
    auto const take = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
    state.bodyReceived_ += take;
    return DataStep(bytes, take, take);
}

bool InData(PhrChunkedDecoder const& decoder) noexcept {
    return decoder._state == ChunkDataPosition;
}

bool AtSizeLine(PhrChunkedDecoder const& decoder) noexcept {
    return decoder._state == SizeLinePosition && decoder._hex_count == 0;
}

// After a size line: a chunk that alone goes beyond the body's limit is refused at once.
bool ChunkFits(MessageReaderState const& state) noexcept {
    return state.decoder_.bytes_left_in_chunk <=
           state.options_.limits.bodyBytes - state.bodyReceived_;
}

ReadStep ReadTrailer(MessageReaderState& state, char* bytes, std::size_t size, std::size_t used,
                     PhrHeaders* trailers);

// A whole chunk of the plainest form, found at the start of a size line.
struct PlainChunk {
    enum Kind : std::uint8_t {
        None,  // not one: the decoder reads what is there
        Data,  // a chunk with data
        Last,  // the last chunk and an empty trailer section: the body's end
        Sized, // a chunk with data whose size line goes on after the digits in another way
               // (blanks, quoted values, or a fault): only dataSize is known
    };
    Kind kind = None;
    std::size_t dataAt = 0;   // where its data begins
    std::size_t dataSize = 0; // how many data bytes
    std::size_t end = 0;      // where the next size line, or the next message, begins
};

// The end of the plainest extensions of a size line, from `at` (after the digits) and before
// `reach`: any number of ";name" or ";name=value" with token names and values and no blanks,
// the usual form of extensions. Gives where they end, where the CR should be;
// `reach` or beyond when they go on that far or take another form (blanks, a quoted-string, a
// fault), which leaves the line to the decoder.
std::size_t SkipPlainExtensions(char const* line, std::size_t at, std::size_t reach) noexcept {
    // The end of the token that begins at `from`: `from` itself when there is none.
    auto const tokenEnd = [line, reach](std::size_t from) {
        while (from < reach && IsTokenChar(line[from])) {
            ++from;
        }
        return from;
    };
    while (at < reach && line[at] == ';') {
        std::size_t const name = at + 1;
        at = tokenEnd(name);
        if (at == name) {
            return reach;
        }
        if (at < reach && line[at] == '=') {
            std::size_t const value = at + 1;
            at = tokenEnd(value);
            if (at == value) {
                return reach;
            }
        }
    }
    return at;
}

// Whether a chunk of `dataSize` data bytes has arrived whole, its data and the CRLF after it
// among the `after` bytes that follow its size line, within the `room` the body's limit leaves.
bool ChunkArrivedWithin(std::uint64_t dataSize, std::size_t after, std::uint64_t room) noexcept {
    return dataSize <= room && after >= 2 && dataSize <= after - 2;
}

// The chunk at `line` when it has arrived whole and is of the plainest form: 1 to 16
// hexadecimal digits, the plainest extensions if any, CRLF, the data, CRLF; or "0", those
// extensions, CRLF and the empty line that ends an empty trailer section. The decoder would
// read such a chunk to the same data and be left where it stands now, at a size line's start,
// so the reader takes it without the decoder. Within the limits only: whatever is not plain or
// reaches a limit is the decoder's to read, and to judge. Inlined: a result returned through
// memory would be read back as soon as it was stored, on the path of every chunk.
[[gnu::always_inline]] inline PlainChunk PlainChunkAt(char const* line, std::size_t size,
                                                      ReadLimits const& limits,
                                                      std::uint64_t room) noexcept {
    constexpr std::size_t MostDigits = 16;
    std::size_t const reach = std::min(size, MostDigits + 1);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits != reach; ++digits) {
        char const c = line[digits];
        if (!IsHexDigit(c)) {
            break;
        }
        // The digit's value from the byte itself, not from the table that told it a digit: the
        // next size line's place waits on the value, and a second load lengthened that wait (by
        // 1 % of the read benchmark's chunked stream, on a Zen 5).
        // A letter, 'a' to 'f' or 'A' to 'F', has bit 6 set and 1 to 6 in its low four bits.
        auto const u = static_cast<std::uint64_t>(static_cast<unsigned char>(c));
        value = value * 16 + (u & 0xF) + 9 * (u >> 6);
    }
    if (digits == 0 || digits > MostDigits) {
        return {};
    }
    std::size_t const lineReach = std::min(size, limits.chunkLineBytes);
    // Most size lines have no extensions, and need no call to find that out.
    std::size_t const lineEnd = digits < lineReach && line[digits] == ';'
                                    ? SkipPlainExtensions(line, digits, lineReach)
                                    : digits;
    std::size_t const dataAt = lineEnd + 2;
    if (dataAt > size || dataAt > limits.chunkLineBytes || line[lineEnd] != '\r' ||
        line[lineEnd + 1] != '\n') {
        bool const sized = value != 0 && digits != size && line[digits] != '\r';
        return sized ? PlainChunk{PlainChunk::Sized, 0, static_cast<std::size_t>(value), 0}
                     : PlainChunk{};
    }
    std::size_t const after = size - dataAt;
    if (value == 0) {
        bool const emptySection = after >= 2 && limits.trailerBytes >= 2 && line[dataAt] == '\r' &&
                                  line[dataAt + 1] == '\n';
        return emptySection ? PlainChunk{PlainChunk::Last, dataAt, 0, dataAt + 2} : PlainChunk{};
    }
    if (!ChunkArrivedWithin(value, after, room)) {
        return {};
    }
    auto const dataEnd = dataAt + static_cast<std::size_t>(value);
    if (line[dataEnd] != '\r' || line[dataEnd + 1] != '\n') {
        return {};
    }
    return {PlainChunk::Data, dataAt, static_cast<std::size_t>(value), dataEnd + 2};
}

// The largest chunk whose data is moved up behind the data before it. A larger chunk is handed
// out in a step of its own, where it arrived: moving its data would cost more than the step.
// Where that turns is a matter of how fast a CPU moves bytes (between 1 and 2 KiB on a Zen 5);
// 512 leaves room for slower ones.
constexpr std::size_t MostJoinedBytes = 512;

// After data that ends a chunk, `size` bytes at `data` with `used` bytes of the call used: the
// plain chunks of up to MostJoinedBytes that have arrived whole after it, their data moved up
// behind it, so that one piece of data holds them all, and the body's end when a plain last
// chunk comes next. Moves only bytes of the body.
ReadStep JoinPlainChunks(MessageReaderState& state, char* bytes, std::size_t size, char* data,
                         std::size_t dataSize, std::size_t used) noexcept {
    ReadLimits const& limits = state.options_.limits;
    for (;;) {
        PlainChunk const chunk =
            PlainChunkAt(bytes + used, size - used, limits, limits.bodyBytes - state.bodyReceived_);
        if (chunk.kind == PlainChunk::Data && chunk.dataSize <= MostJoinedBytes) {
            std::memmove(data + dataSize, bytes + used + chunk.dataAt, chunk.dataSize);
            dataSize += chunk.dataSize;
            state.bodyReceived_ += chunk.dataSize;
            used += chunk.end;
            continue;
        }
        if (chunk.kind == PlainChunk::Last) {
            used += chunk.end;
            state.phase_ = Phase::BodyEnd;
        }
        return DataStep(data, dataSize, used);
    }
}

// Gives the decoder the `length` bytes after the `used` ones, which hold data (or a size line
// and the data of its chunk), and hands out the data decoded, where it now stands at the front
// of those bytes; then the plain chunks that follow, when the decoder stands at a size line.
ReadStep DecodeData(MessageReaderState& state, char* bytes, std::size_t size, std::size_t used,
                    std::size_t length) noexcept {
    char* const at = bytes + used;
    auto const [result, decoded] = state.decoder_.Decode(boost::asio::buffer(at, length));
    state.bodyReceived_ += decoded;
    used += length;
    if (result == -1) {
        // The data before the fault is given first, as it would be when the bytes after it
        // arrive later: the verdict and the data do not depend on the portions.
        state.pending_ = ReadError::MalformedBody;
    }
    if (decoded == 0) {
        // A size line refused before its data; otherwise data was there.
        return state.pending_ != ReadError::None ? Fail(state, state.pending_, used)
                                                 : StepOf(ReadEvent::NeedMore, used);
    }
    if (result != -1 && AtSizeLine(state.decoder_)) {
        return JoinPlainChunks(state, bytes, size, at, decoded, used);
    }
    return DataStep(at, decoded, used);
}

// Reads the chunked coding at the front of `bytes` up to one piece of data, or to the body's
// end. Plain chunks that have arrived whole are taken as they stand, and any other chunk that
// has arrived whole goes to the decoder with its size line and data in one call. Otherwise the
// framing before a chunk's data goes to the decoder one line at a time, up to and including
// its LF, so that the length of each line is known exactly; then the chunk's data and the CRLF
// after it, unless the bytes end within the data, which the reader then counts itself. Each
// call of the decoder begins at a line's start or at the data, and is never given a byte past
// the body, so it moves none of the bytes that follow.
ReadStep ReadChunked(MessageReaderState& state, char* bytes, std::size_t size,
                     PhrHeaders* trailers) noexcept {
    ReadLimits const& limits = state.options_.limits;
    PhrChunkedDecoder& decoder = state.decoder_;
    std::size_t used = 0;
    // The framing before the data: the CRLF after the last data, size lines.
    while (!InData(decoder)) {
        // The data size of a chunk whose size line the decoder must read, when known; 0 when
        // not (a chunk of that kind has data).
        std::size_t sizedData = 0;
        if (AtSizeLine(decoder)) {
            PlainChunk const chunk = PlainChunkAt(bytes + used, size - used, limits,
                                                  limits.bodyBytes - state.bodyReceived_);
            if (chunk.kind == PlainChunk::Data) {
                state.bodyReceived_ += chunk.dataSize;
                return JoinPlainChunks(state, bytes, size, bytes + used + chunk.dataAt,
                                       chunk.dataSize, used + chunk.end);
            }
            if (chunk.kind == PlainChunk::Last) {
                if (trailers != nullptr) {
                    trailers->count = 0;
                }
                return EndMessage(state, used + chunk.end);
            }
            if (chunk.kind == PlainChunk::Sized) {
                sizedData = chunk.dataSize;
            }
        }
        if (decoder._state == TrailerSectionPosition) {
            state.phase_ = Phase::Trailer;
            state.scanned_ = 0;
            state.chunkLine_ = 0;
            return ReadTrailer(state, bytes + used, size - used, used, trailers);
        }
        if (used == size) {
            return StepOf(ReadEvent::NeedMore, used);
        }
        char* const at = bytes + used;
        std::size_t const reach = std::min(size - used, limits.chunkLineBytes - state.chunkLine_);
        char const* const lineFeed = FindLineFeed(at, reach);
        std::size_t const take = lineFeed != nullptr ? lineFeed - at + 1 : reach;
        if (sizedData != 0 && lineFeed != nullptr &&
            ChunkArrivedWithin(sizedData, size - used - take,
                               limits.bodyBytes - state.bodyReceived_)) {
            // A size line that the decoder must read (extensions, say), of a chunk that has
            // arrived whole within the limits: the line, the data and the CRLF after it go to
            // the decoder in one call.
            return DecodeData(state, bytes, size, used, take + sizedData + 2);
        }
        auto const [result, decoded] = decoder.Decode(boost::asio::buffer(at, take));
        used += take;
        if (result == -1) {
            return Fail(state, ReadError::MalformedBody, used);
        }
        if (lineFeed == nullptr) {
            state.chunkLine_ += take;
            if (state.chunkLine_ == limits.chunkLineBytes) {
                return Fail(state, ReadError::ChunkLineTooLong);
            }
        } else {
            state.chunkLine_ = 0;
        }
        if (InData(decoder) && !ChunkFits(state)) {
            return Fail(state, ReadError::BodyTooLarge);
        }
        static_cast<void>(decoded); // framing decodes to no data
    }
    if (used == size) {
        return StepOf(ReadEvent::NeedMore, used);
    }
    std::size_t const left = size - used;
    std::uint64_t const chunkLeft = decoder.bytes_left_in_chunk;
    if (left < chunkLeft) {
        // The chunk goes on past the bytes here, which are all data and stand where they
        // arrived: the decoder would only count them, so the reader does, as it does.
        decoder.bytes_left_in_chunk -= left;
        state.bodyReceived_ += left;
        return DataStep(bytes + used, left, size);
    }
    // The rest of the chunk's data, and the CRLF after it when that is here too.
    return DecodeData(state, bytes, size, used,
                      chunkLeft + 2 <= left ? static_cast<std::size_t>(chunkLeft) + 2 : left);
}

// Whether a trailer field's name is one that cannot be processed after the content: framing
// and routing (RFC 9110 6.5.1).
bool IsForbiddenTrailer(char const* name, std::size_t size) noexcept {
    return (size == 4 && HostName.MatchesSized(name)) || ContentLengthName.Matches(name, size) ||
           TransferEncodingName.Matches(name, size);
}

// The field lines of a complete trailer section that the decoder has read strictly: each a
// token, a colon, blanks, the value, CRLF. Fills `trailers` as the parser fills header
// entries (the value without the blanks before it); false for a forbidden field.
bool TakeTrailers(char const* section, std::size_t size, PhrHeaders* trailers) noexcept {
    std::size_t count = 0;
    char const* line = section;
    char const* const end = section + size - 2; // the empty line's CRLF
    while (line < end) {
        char const* const colon = static_cast<char const*>(std::memchr(line, ':', end - line));
        char const* const lineEnd = static_cast<char const*>(std::memchr(colon, '\r', end - colon));
        auto const nameLen = static_cast<std::size_t>(colon - line);
        if (IsForbiddenTrailer(line, nameLen)) {
            return false;
        }
        char const* value = colon + 1;
        while (value != lineEnd && IsBlank(*value)) {
            ++value;
        }
        if (trailers != nullptr) {
            trailers->entries[count] =
                PhrHeader{line, nameLen, value, static_cast<std::size_t>(lineEnd - value)};
        }
        ++count;
        line = lineEnd + 2;
    }
    if (trailers != nullptr) {
        trailers->count = count;
    }
    return true;
}

// Reads the trailer section at the front of `bytes` (after `used` bytes of this call): its
// lines go to the decoder one at a time as they arrive, and none is used until the section is
// complete, so that the trailers can point into it.
ReadStep ReadTrailer(MessageReaderState& state, char* bytes, std::size_t size, std::size_t used,
                     PhrHeaders* trailers) {
    std::size_t const limit = state.options_.limits.trailerBytes;
    PhrChunkedDecoder& decoder = state.decoder_;
    for (;;) {
        std::size_t const scanned = state.scanned_;
        if (scanned == limit) {
            return Fail(state, ReadError::TrailerTooLarge);
        }
        if (scanned == size) {
            return StepOf(ReadEvent::NeedMore, used);
        }
        char* const at = bytes + scanned;
        std::size_t const reach = std::min(size, limit) - scanned;
        char const* const lineFeed = FindLineFeed(at, reach);
        std::size_t const take = lineFeed != nullptr ? lineFeed - at + 1 : reach;
        auto const [result, decoded] = decoder.Decode(boost::asio::buffer(at, take));
        static_cast<void>(decoded); // a trailer section decodes to no data
        state.scanned_ += take;
        if (result == -1) {
            return Fail(state, ReadError::MalformedTrailer, used + state.scanned_);
        }
        if (result >= 0) {
            if (!TakeTrailers(bytes, state.scanned_, trailers)) {
                return Fail(state, ReadError::MalformedTrailer);
            }
            return EndMessage(state, used + state.scanned_);
        }
        if (lineFeed != nullptr && ++state.chunkLine_ > PhrHeaderCapacity) {
            // chunkLine_ counts the section's field lines here.
            return Fail(state, ReadError::TrailerTooLarge);
        }
    }
}

// After a message that ends the connection: empty lines may follow, nothing else.
ReadStep ReadAfterClose(MessageReaderState& state, char const* bytes, std::size_t size,
                        bool closed) noexcept {
    std::size_t const skipped =
        SkipEmptyLines(bytes, size, SIZE_MAX, state.options_.acceptLoneLineFeed);
    if (skipped > size) {
        return closed ? StepOf(ReadEvent::Closed, size) : StepOf(ReadEvent::NeedMore, size - 1);
    }
    if (skipped != size) {
        return Fail(state, ReadError::DataAfterClose);
    }
    return StepOf(closed ? ReadEvent::Closed : ReadEvent::NeedMore, skipped);
}

// A step of a body read from all the bytes there will be: one that needs more is cut short.
[[gnu::cold, gnu::noinline]] ReadStep AtClose(MessageReaderState& state,
                                              ReadStep const& step) noexcept {
    return step.event == ReadEvent::NeedMore ? Fail(state, ReadError::CutShort) : step;
}

// Back to the state of a new reader with the same options, made where the state is: a new
// state assigned over the old one was built on the stack in narrow stores and copied in wide
// loads, which waited on those stores (a few dozen cycles a call on a Zen 5).
void Restart(MessageReaderState& state) noexcept {
    static_assert(std::is_trivially_destructible_v<MessageReaderState>);
    ReadOptions const options = state.options_;
    ::new (static_cast<void*>(&state)) MessageReaderState(options);
}

// One step of either reader. Inlined into each entry point, whatever the size the inlined head's
// reading and Host check give it: as a call of its own it added a call and a return to every
// step (some 60 instructions a request with a body).
template <typename Side>
[[gnu::always_inline]] inline ReadStep ReadStepOf(MessageReaderState& state, Side const& side,
                                                  boost::asio::mutable_buffer buffer,
                                                  PhrHeaders* trailers, bool closed) noexcept {
    char* const bytes = static_cast<char*>(buffer.data());
    std::size_t const size = buffer.size();
    if (state.pending_ != ReadError::None) {
        return Fail(state, state.pending_);
    }
    switch (state.phase_) {
    case Phase::BeforeHead:
        return ReadHead(state, side, bytes, size, closed);
    case Phase::Body:
        switch (state.framing_.body) {
        case BodyFraming::Length:
            if (closed && size == 0) {
                return Fail(state, ReadError::CutShort);
            }
            return ReadLength(state, bytes, size);
        case BodyFraming::UntilClose:
            if (closed && size == 0) {
                return EndMessage(state, 0);
            }
            return ReadUntilClose(state, bytes, size);
        default:
            // The callee's step is returned as it is, not kept in a local first: the copy read
            // back in wide words what the callee had just stored in narrow ones, and waited for
            // them (3 % of a request with a chunked body, on a Zen 5).
            if (!closed) {
                return ReadChunked(state, bytes, size, trailers);
            }
            return AtClose(state, ReadChunked(state, bytes, size, trailers));
        }
    case Phase::Trailer:
        if (!closed) {
            return ReadTrailer(state, bytes, size, 0, trailers);
        }
        return AtClose(state, ReadTrailer(state, bytes, size, 0, trailers));
    case Phase::BodyEnd:
        if (trailers != nullptr) {
            trailers->count = 0;
        }
        return EndMessage(state, 0);
    case Phase::Closing:
        return ReadAfterClose(state, bytes, size, closed);
    case Phase::Paused:
        return StepOf(ReadEvent::Paused, 0);
    case Phase::Failed:
        break;
    }
    return StepOf(ReadEvent::Error, 0);
}

} // namespace
} // namespace Kelo::Transport::PicoHttp::Internal

namespace Kelo::Transport::PicoHttp {

RequestReader::RequestReader(ReadOptions const& options) noexcept : state_(options) {}

ReadStep RequestReader::Read(boost::asio::mutable_buffer bytes, PhrRequest& head,
                             PhrHeaders* trailers) noexcept {
    return Internal::ReadStepOf(state_, Internal::RequestSide{head}, bytes, trailers, false);
}

ReadStep RequestReader::Finish(boost::asio::mutable_buffer bytes, PhrRequest& head) noexcept {
    return Internal::ReadStepOf(state_, Internal::RequestSide{head}, bytes, nullptr, true);
}

void RequestReader::DeclineUpgrade() noexcept {
    if (state_.phase_ == Internal::MessageReaderState::Phase::Paused) {
        state_.phase_ = state_.framing_.keepAlive ? Internal::MessageReaderState::Phase::BeforeHead
                                                  : Internal::MessageReaderState::Phase::Closing;
    }
}

void RequestReader::Reset() noexcept { Internal::Restart(state_); }

ResponseReader::ResponseReader(ReadOptions const& options) noexcept : state_(options) {}

ReadStep ResponseReader::Read(boost::asio::mutable_buffer bytes, PhrResponse& head,
                              boost::string_view requestMethod, PhrHeaders* trailers) noexcept {
    return Internal::ReadStepOf(state_, Internal::ResponseSide{head, requestMethod}, bytes,
                                trailers, false);
}

ReadStep ResponseReader::Finish(boost::asio::mutable_buffer bytes, PhrResponse& head,
                                boost::string_view requestMethod) noexcept {
    return Internal::ReadStepOf(state_, Internal::ResponseSide{head, requestMethod}, bytes, nullptr,
                                true);
}

void ResponseReader::Reset() noexcept { Internal::Restart(state_); }

} // namespace Kelo::Transport::PicoHttp
