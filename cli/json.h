// JSON text for the machine-readable outputs (info --json, batch --report).
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string. Bytes that are not UTF-8 (file names may hold any) become
// U+FFFD, so the line stays valid JSON.
std::string JsonString(std::string_view text);
