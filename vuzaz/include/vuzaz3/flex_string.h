// The library's string: small-string optimised (31 characters inline, 32 bytes wide),
// heap blocks sized exactly to what is asked.
#pragma once

#include "vuzaz3/detail/allocatorstringstorage.h"
#include "vuzaz3/detail/flex_string_shell.h"
#include "vuzaz3/detail/smallstringopt.h"

#include <functional>
#include <string>

namespace Tarvo {
namespace Vuzaz {

typedef flex_string_shell<char, std::char_traits<char>, std::allocator<char>,
                          SmallStringOpt<AllocatorStringStorage<char, std::allocator<char>>, 31, char*>>
    flex_string;

static_assert(sizeof(flex_string) == 32, "the string is 32 characters wide");

} // namespace Vuzaz
} // namespace Tarvo

namespace std {
template <>
struct hash<Tarvo::Vuzaz::flex_string> {
    size_t operator()(const Tarvo::Vuzaz::flex_string& s) const noexcept
    {
        return hash<string_view>()(string_view(s.data(), s.size()));
    }
};
} // namespace std
