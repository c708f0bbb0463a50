// Writing a whole file safely: the bytes go to a temporary file in the same
// folder, which is renamed over the target only when it was written and
// closed without error. A failed write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Returns an empty text on success, else what went wrong.
std::string WriteFileReplacing(const std::string& fileName, const uint8_t* data, size_t size);
