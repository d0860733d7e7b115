#include "extensions/fixhash/tabletypes.h"

#include "extensions/fixhash/tabletype.h"

namespace fixhash {
namespace {

// The key and value words are those the TypeErrors name, kept as each type has always had them
// ("double" and "float" both occur for the double kind).
template <class KeyKind, class ValueKind>
struct Kinds {
    using Key = KeyKind;
    using Value = ValueKind;
};

struct DoubleDouble : Kinds<DoubleKind, DoubleKind> {
    static constexpr const char* name = "fixhash.double_double";
    static constexpr const char* keyWord = "double";
    static constexpr const char* valueWord = "double";
};
struct DoubleStr : Kinds<DoubleKind, StrKind> {
    static constexpr const char* name = "fixhash.double_str";
    static constexpr const char* keyWord = "float";
    static constexpr const char* valueWord = "str";
};
struct DoubleUint64 : Kinds<DoubleKind, Uint64Kind> {
    static constexpr const char* name = "fixhash.double_uint64";
    static constexpr const char* keyWord = "double";
    static constexpr const char* valueWord = "integer";
};
struct StrDouble : Kinds<StrKind, DoubleKind> {
    static constexpr const char* name = "fixhash.str_double";
    static constexpr const char* keyWord = "str";
    static constexpr const char* valueWord = "float";
};
struct StrObject : Kinds<StrKind, ObjectKind> {
    static constexpr const char* name = "fixhash.str_object";
    static constexpr const char* keyWord = "str";
    static constexpr const char* valueWord = "object";
};
struct StrStr : Kinds<StrKind, StrKind> {
    static constexpr const char* name = "fixhash.str_str";
    static constexpr const char* keyWord = "str";
    static constexpr const char* valueWord = "str";
};
struct StrUint64 : Kinds<StrKind, Uint64Kind> {
    static constexpr const char* name = "fixhash.str_uint64";
    static constexpr const char* keyWord = "str";
    static constexpr const char* valueWord = "integer";
};
struct Uint64Double : Kinds<Uint64Kind, DoubleKind> {
    static constexpr const char* name = "fixhash.uint64_double";
    static constexpr const char* keyWord = "integer";
    static constexpr const char* valueWord = "double";
};
struct Uint64Str : Kinds<Uint64Kind, StrKind> {
    static constexpr const char* name = "fixhash.uint64_str";
    static constexpr const char* keyWord = "integer";
    static constexpr const char* valueWord = "str";
};
struct Uint64Uint64 : Kinds<Uint64Kind, Uint64Kind> {
    static constexpr const char* name = "fixhash.uint64_uint64";
    static constexpr const char* keyWord = "integer";
    static constexpr const char* valueWord = "integer";
};
struct Uint32Uint32 : Kinds<Uint32Kind, Uint32Kind> {
    static constexpr const char* name = "fixhash.uint32_uint32";
    static constexpr const char* keyWord = "integer";
    static constexpr const char* valueWord = "integer";
};
struct Uint16Uint16 : Kinds<Uint16Kind, Uint16Kind> {
    static constexpr const char* name = "fixhash.uint16_uint16";
    static constexpr const char* keyWord = "integer";
    static constexpr const char* valueWord = "integer";
};

}  // namespace

PyType_Spec* const tableTypeSpecs[tableTypeCount] = {
    TableType<DoubleDouble>::spec(), TableType<DoubleStr>::spec(),    TableType<DoubleUint64>::spec(),
    TableType<StrDouble>::spec(),    TableType<StrObject>::spec(),    TableType<StrStr>::spec(),
    TableType<StrUint64>::spec(),    TableType<Uint64Double>::spec(), TableType<Uint64Str>::spec(),
    TableType<Uint64Uint64>::spec(), TableType<Uint32Uint32>::spec(), TableType<Uint16Uint16>::spec(),
};

}  // namespace fixhash
