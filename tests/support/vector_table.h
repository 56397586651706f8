// The committed test vectors, compiled into the program that checks them
// (see tests/CMakeLists.txt), so that no path is needed at run time.
#pragma once

#include <cstddef>

namespace deskcodec::testing {

struct NamedVectorText {
  const char* name;  // the file name without .vec
  const char* text;
};

extern const NamedVectorText kVectorTexts[];
extern const std::size_t kVectorTextCount;

}  // namespace deskcodec::testing
