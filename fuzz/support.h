// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Stops the run with a message when a property does not hold; libFuzzer
// then saves the input as a crash.
#define FUZZ_CHECK(cond, ...)                                          \
  do {                                                                 \
    if (!(cond)) fuzzFailed(__FILE__, __LINE__, #cond, ##__VA_ARGS__); \
  } while (0)

[[noreturn]] void fuzzFailed(const char* file, int line, const char* cond,
                             std::string_view detail = {});

// The fuzz input as text.
std::string_view bytesOf(const uint8_t* data, size_t size);

// Splits on NUL bytes: "a\0b" gives {"a", "b"}, "" gives {""}.
std::vector<std::string> splitNul(std::string_view s);

// Whether s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool validUtf8(std::string_view s);

// s with "\xHH" for every byte outside printable ASCII, for messages.
std::string visible(std::string_view s);
