#pragma once

/// \file
/// Compile-time checks of the layout of the transport's outer record types.

#include <cstddef>
#include <type_traits>
#include <utility>

#include <picohttp/PhrRecords.hpp>

/// Checks, at compile time, that `Outer` holds its parse record as its first data member,
/// named `member`, so that the library finds the record where it reads it.
///
/// `Outer` is `Kelo::Transport::PicoHttp::ServerDetail::Request`, whose record is a
/// `PhrRequest`, or `Kelo::Transport::PicoHttp::ClientDetail::Response`, whose record is a
/// `PhrResponse`. The library sees the outer types only through pointers and reads the record
/// at the start of the object, so a layout that puts anything else there compiles and runs
/// silently wrong. This check turns each such layout into a compile error that names it:
/// another type than the record, the record behind another member or base, a virtual
/// function or a virtual base (whose table pointer takes the start of the object). Use it at
/// namespace scope, after the definition, with a semicolon:
///
///     namespace Kelo::Transport::PicoHttp::ServerDetail {
///     struct Request {
///         PhrRequest record;
///         std::string connectionId;
///     };
///     } // namespace Kelo::Transport::PicoHttp::ServerDetail
///     KELO_PICOHTTP_OUTER_RECORD_MEMBER(Kelo::Transport::PicoHttp::ServerDetail::Request,
///                                       record);
///
/// A macro, because where a member lies is known only from its name (`offsetof`), and because
/// it asks the compiler not to warn that `offsetof` of a class that is not standard layout
/// (one with a `std::function` member, say) is conditionally supported, which it is on every
/// compiler this library is built with; the errors it raises are its own messages.
#define KELO_PICOHTTP_OUTER_RECORD_MEMBER(Outer, member)                                           \
    KELO_PICOHTTP_INTERNAL_OUTER_RECORD_CHECK(                                                     \
        Outer,                                                                                     \
        (::Kelo::Transport::PicoHttp::Internal::MemberLayoutFault<Outer, decltype(Outer::member)>( \
            offsetof(Outer, member))),                                                             \
        #member " is not the first member of " #Outer                                              \
                ": the library reads the record at the start of the object")

/// Checks, at compile time, that `Outer` holds its parse record as its first base class.
///
/// The same check as `KELO_PICOHTTP_OUTER_RECORD_MEMBER`, for an outer type that derives
/// from its record: the record must be a public, non-virtual base that comes first, and
/// `Outer` must have no virtual function and no virtual base.
///
///     namespace Kelo::Transport::PicoHttp::ClientDetail {
///     struct Response : PhrResponse {
///         std::size_t bodyOffset = 0;
///     };
///     } // namespace Kelo::Transport::PicoHttp::ClientDetail
///     KELO_PICOHTTP_OUTER_RECORD_BASE(Kelo::Transport::PicoHttp::ClientDetail::Response);
#define KELO_PICOHTTP_OUTER_RECORD_BASE(Outer)                                                     \
    KELO_PICOHTTP_INTERNAL_OUTER_RECORD_CHECK(                                                     \
        Outer, (::Kelo::Transport::PicoHttp::Internal::BaseLayoutFault<Outer>()),                  \
        "the record is not the first base of " #Outer                                              \
        ": the library reads the record at the start of the object")

// One static_assert per fault. The fault is found once, in the order of OuterLayoutFault, so
// that only the first fault of a layout is reported. The last static_assert takes the
// caller's semicolon.
// clang-format off
#define KELO_PICOHTTP_INTERNAL_OUTER_RECORD_CHECK(Outer, fault, notFirstMessage)                   \
    _Pragma("GCC diagnostic push")                                                                 \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                                       \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::NotOuter,              \
        #Outer " is not an outer type of the library: the check is for "                           \
        "Kelo::Transport::PicoHttp::ServerDetail::Request and "                                    \
        "Kelo::Transport::PicoHttp::ClientDetail::Response");                                      \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::WrongRecord,           \
        #Outer " holds the wrong record: ServerDetail::Request holds a PhrRequest, "               \
        "ClientDetail::Response a PhrResponse");                                                   \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::NotDerived,            \
        #Outer " does not derive from its record (PhrRequest or PhrResponse); for a record held "  \
        "as a member, use KELO_PICOHTTP_OUTER_RECORD_MEMBER");                                     \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::BaseNotPlain,          \
        #Outer "'s record must be a public, non-virtual base that appears once");                  \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::VirtualFunction,       \
        #Outer " has a virtual function: its table pointer would sit where the library reads "     \
        "the record");                                                                             \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::VirtualBase,           \
        #Outer " has a virtual base: its table pointer would sit where the library reads the "     \
        "record");                                                                                 \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::HiddenField,           \
        #Outer " declares a member named like its record's first field (method or status), "       \
        "which hides where the record lies");                                                      \
    static_assert(                                                                                 \
        (fault) != ::Kelo::Transport::PicoHttp::Internal::OuterLayoutFault::NotFirst,              \
        notFirstMessage);                                                                          \
    _Pragma("GCC diagnostic pop")                                                                  \
    static_assert(true, "")
// clang-format on

namespace Kelo::Transport::PicoHttp::Internal {

// What is wrong with an outer type's layout; None when the library can read its record.
enum class OuterLayoutFault {
    None,
    NotOuter,
    WrongRecord,
    NotDerived,
    BaseNotPlain,
    VirtualFunction,
    VirtualBase,
    HiddenField,
    NotFirst,
};

// The record the library reads at the start of each outer type; void for any other type.
template <typename Outer>
struct OuterRecordType {
    using type = void;
};
template <>
struct OuterRecordType<ServerDetail::Request> {
    using type = PhrRequest;
};
template <>
struct OuterRecordType<ClientDetail::Response> {
    using type = PhrResponse;
};

// A class derived from T with a virtual function of its own is no larger than T only when T
// already has a table pointer: a virtual function or a virtual base. Never defined or built.
template <typename T>
struct TablePointerProbe : T {
    virtual void Probe();
};

// A final class cannot be probed; a virtual base of one is then reported as the record not
// being first, which is where its table pointer puts it.
template <typename T>
constexpr bool HasTablePointer() {
    if constexpr (std::is_polymorphic_v<T>) {
        return true;
    } else if constexpr (std::is_final_v<T>) {
        return false;
    } else {
        return sizeof(TablePointerProbe<T>) == sizeof(T);
    }
}

// Whether a pointer to Base converts to a pointer to Derived with static_cast, which holds
// for a public base that is neither virtual nor repeated.
template <typename Derived, typename Base, typename = void>
struct IsPlainBase : std::false_type {};
template <typename Derived, typename Base>
struct IsPlainBase<Derived, Base,
                   std::void_t<decltype(static_cast<Derived*>(std::declval<Base*>()))>>
    : std::true_type {};

template <typename Outer, typename Member>
constexpr OuterLayoutFault MemberLayoutFault(std::size_t offset) {
    using Record = typename OuterRecordType<Outer>::type;
    if constexpr (std::is_void_v<Record>) {
        return OuterLayoutFault::NotOuter;
    } else if constexpr (!std::is_same_v<std::remove_cv_t<Member>, Record>) {
        return OuterLayoutFault::WrongRecord;
    } else if constexpr (std::is_polymorphic_v<Outer>) {
        return OuterLayoutFault::VirtualFunction;
    } else if constexpr (HasTablePointer<Outer>()) {
        return OuterLayoutFault::VirtualBase;
    } else {
        return offset == 0 ? OuterLayoutFault::None : OuterLayoutFault::NotFirst;
    }
}

// Where the record's first field lies in Outer, which is where the record base lies; the
// field is named through Outer, so that a member of Outer of the same name is seen. Outer is
// not standard layout when it adds members to the record's, and offsetof of such a class is
// conditionally supported, which the compilers this library is built with support.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <typename Outer, typename Record>
constexpr OuterLayoutFault RecordBaseFault() {
    if constexpr (std::is_same_v<Record, PhrRequest>) {
        if constexpr (!std::is_same_v<decltype(&Outer::method), decltype(&PhrRequest::method)>) {
            return OuterLayoutFault::HiddenField;
        } else {
            return offsetof(Outer, method) == 0 ? OuterLayoutFault::None
                                                : OuterLayoutFault::NotFirst;
        }
    } else {
        if constexpr (!std::is_same_v<decltype(&Outer::status), decltype(&PhrResponse::status)>) {
            return OuterLayoutFault::HiddenField;
        } else {
            return offsetof(Outer, status) == 0 ? OuterLayoutFault::None
                                                : OuterLayoutFault::NotFirst;
        }
    }
}
#pragma GCC diagnostic pop

template <typename Outer>
constexpr OuterLayoutFault BaseLayoutFault() {
    using Record = typename OuterRecordType<Outer>::type;
    if constexpr (std::is_void_v<Record>) {
        return OuterLayoutFault::NotOuter;
    } else if constexpr (!std::is_base_of_v<Record, Outer>) {
        return OuterLayoutFault::NotDerived;
    } else if constexpr (!IsPlainBase<Outer, Record>::value) {
        return OuterLayoutFault::BaseNotPlain;
    } else if constexpr (std::is_polymorphic_v<Outer>) {
        return OuterLayoutFault::VirtualFunction;
    } else if constexpr (HasTablePointer<Outer>()) {
        return OuterLayoutFault::VirtualBase;
    } else {
        return RecordBaseFault<Outer, Record>();
    }
}

} // namespace Kelo::Transport::PicoHttp::Internal
