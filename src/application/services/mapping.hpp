#pragma once
// Turning what a write port gives into the records the editor reads, passing errors on unchanged.

#include <type_traits>
#include <utility>
#include <vector>

#include "domain/result.hpp"

namespace korvel::application::services {

template <class T, class Convert>
domain::Result<std::invoke_result_t<Convert, T>> map_result(domain::Result<T> result, Convert convert) {
  if (!result) return std::unexpected(std::move(result.error()));
  return convert(std::move(*result));
}

template <class T, class Convert>
domain::Result<std::vector<std::invoke_result_t<Convert, T>>> map_each(domain::Result<std::vector<T>> result,
                                                                        Convert convert) {
  if (!result) return std::unexpected(std::move(result.error()));
  std::vector<std::invoke_result_t<Convert, T>> out;
  out.reserve(result->size());
  for (auto& value : *result) out.push_back(convert(std::move(value)));
  return out;
}

}  // namespace korvel::application::services
