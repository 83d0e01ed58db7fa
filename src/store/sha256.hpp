// The SHA-256 digest as lowercase hex text, the link between one history record and the next.
#pragma once

#include <string>
#include <string_view>

namespace mixer::store {

// 64 lowercase hex digits; of no bytes "e3b0c442...b855".
std::string sha256Hex(std::string_view bytes);

}  // namespace mixer::store
