// The bytes of a file carried inside the launcher, seen as text.
#pragma once

#include <cstddef>
#include <string_view>

namespace Launcher::Text {

template <std::size_t Size>
std::string_view CarriedBytes(const unsigned char (&bytes)[Size]) {
  return {reinterpret_cast<const char *>(bytes), Size};
}

} // namespace Launcher::Text
