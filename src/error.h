// The error value every unit returns: one line of text, nothing thrown.
#pragma once

#include <expected>
#include <string>
#include <utility>

struct errorLine {
  std::string Text;
};

template <class T>
using Result = std::expected<T, errorLine>;

inline std::unexpected<errorLine> fail(std::string text) {
  return std::unexpected<errorLine>(errorLine{std::move(text)});
}
