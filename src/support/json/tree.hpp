#pragma once
// The one writer and nlohmann's trees: a tree carried inside a record (a manifest's value, a
// plugin's reply) written by the writer, and a record handed on as a tree (the payload of an event
// to the window), so that what the tree holds is what the record's description writes.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json/nlohmann.hpp"
#include "support/json/writers.hpp"

namespace korvel::support::json {

// A carried tree, in the canonical form (members sorted).
template <>
struct Writer<nlohmann::ordered_json> {
  static void write(std::string& out, const nlohmann::ordered_json& value) { write_value(out, from_nlohmann(value)); }
};

// The record as the one writer writes it, as a tree; an error when a text in it is not UTF-8, which
// no reader of JSON takes (nor does the window).
template <class R>
std::expected<nlohmann::ordered_json, std::string> tree_of(const R& record) {
  nlohmann::ordered_json tree = nlohmann::ordered_json::parse(to_json_text(record), nullptr, false);
  if (tree.is_discarded()) return std::unexpected(std::string("a text in it is not UTF-8"));
  return tree;
}

}  // namespace korvel::support::json
