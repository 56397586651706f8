// The access token of a share: random bytes from the kernel's CSPRNG, and a
// comparison whose time does not depend on where two tokens differ.
#pragma once

#include <string>
#include <string_view>

namespace deskcodec::tool {

// 160 random bits as 40 lowercase hex digits; throws MediaError when the
// kernel's random source cannot be read.
std::string MakeAccessToken();

// True when `offered` equals `expected`. Takes the same time for every
// `offered` of the expected length, whatever bytes it holds.
bool SameToken(std::string_view offered, std::string_view expected);

}  // namespace deskcodec::tool
