#pragma once
// The JSON reading rules of the plugin protocol are those of Go's decoder,
// unlike the manifest's strict reader: the platform's Go dialect.
//  - the whole input is checked first (one value, blanks around it, at most
//    10000 levels deep), and a syntax error wins over any type error;
//  - unknown members are skipped;
//  - a key names a field exactly, else without regard to case (ASCII letters,
//    U+212A with k, U+017F with s); members apply in document order;
//  - null leaves strings, numbers, booleans and plain records untouched and
//    resets optional members, maps and lists;
//  - invalid UTF-8 and lone surrogate escapes in strings read as U+FFFD;
//  - raw members keep the exact text of their value.
// Error texts are Go's ("json: cannot unmarshal number into Go struct field
// rpcMsg.method of type string", "invalid character 'x' after object key"),
// so a plugin sees the words the host always used.

#include <cstddef>

#include "internal/platform/json/json_read.h"

namespace plugins::process {

// Nesting limit of the check, as in Go's scanner.
inline constexpr size_t kMaxJSONDepth = platform::json::kMaxWireDepth;

// How every protocol text is read.
inline constexpr platform::json::Document::Options kWireJSON{
    .maxDepth = static_cast<int>(kMaxJSONDepth), .whole = true, .dialect = platform::json::Dialect::kGo};

}  // namespace plugins::process
