#pragma once

#include <core/Export.hpp>

namespace Kelo {

/// A sequence of elements of type `T`, walked once from front to back.
///
/// A walk: while `empty()` is false, read `front()`, then `popFront()`.
template <typename T>
class KELO_CORE_API Range {
public:
    virtual ~Range() = default;

    /// The current element. Precondition: `empty()` is false. May be called more than once
    /// for the same element.
    virtual T front() = 0;

    /// Steps past the current element. Precondition: `empty()` is false.
    virtual void popFront() = 0;

    /// True when no element is left.
    virtual bool empty() const = 0;
};

/// A range that can be walked again from its first element.
template <typename T>
class KELO_CORE_API ForwardRange : public Range<T> {
public:
    /// Goes back to the first element; may be called at any point of a walk.
    virtual void reset() = 0;
};

} // namespace Kelo
