#pragma once

#include <picohttp/Export.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

/// Puts the headers of a parsed record into normal form, in place.
///
/// First, for each entry from the first to `headers.count` - 1, in order: the name as it
/// arrived goes to `Kelo::InplaceLower`, which lower-cases its bytes in the receive buffer;
/// an entry with an empty name (a continuation line) then takes the name of the nearest
/// entry before it whose name is not empty. Then the entries are sorted stably by name,
/// bytes compared as unsigned values, a name before every longer name it is a prefix of.
/// Headers of one name, and their continuation lines, end up together in order of arrival.
///
/// Only names move or change; every value stays with its entry, untouched. `headers.count`
/// is not written, and entries behind it are not touched. A count above `PhrHeaderCapacity`
/// is taken as `PhrHeaderCapacity`.
///
/// The names are rewritten in the receive buffer, which must therefore be writable, although
/// `PhrParse` reads it through a `boost::asio::const_buffer` and the record's views are
/// `const char*`: a head parsed from read-only memory (a read-only `mmap` of a file, a string
/// literal) must be copied into writable memory before it is parsed and normalised, or this
/// call dies with a segmentation fault.
///
/// Allocates nothing. Throws only what `Kelo::InplaceLower` throws; the entries before the
/// one being lower-cased are then lower-cased and named, and no entry has moved.
KELO_PICOHTTP_API void TolowerAndSortHeaders(PhrHeaders& headers);

} // namespace Kelo::Transport::PicoHttp
