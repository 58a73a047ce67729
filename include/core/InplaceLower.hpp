#pragma once

#include <boost/utility/string_view.hpp>

#include <core/Export.hpp>

namespace Kelo {

/// Lower-cases the ASCII letters A to Z of `text` in place; every other byte stays as it is.
///
/// The view is read-only in type only: the bytes it covers must be writable. A view of length
/// zero, with a null pointer or not, is accepted and touches nothing. The number of bytes never
/// changes. This stand-in throws nothing, but the framework's core may: callers let what it
/// throws pass to their own callers.
KELO_CORE_API void InplaceLower(boost::string_view text);

} // namespace Kelo
