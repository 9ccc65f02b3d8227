/*
 * Turns single JSON values into text or 64-bit numbers for the record decoders, with an error that
 * names the type found instead. No conversion is attempted: "5" is not a number here.
 */
#include "qor/updater/record_reader.h"

namespace qor::updater {

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Signed, floating and binary values land here; read_strict_json refuses them, so they can
    // only come from a value built elsewhere.
    default: return "other value";
  }
}

TextResult<std::string> text_member(const nlohmann::json& value) {
  if (!value.is_string()) return fail("invalid type: " + describe_json(value) + ", expected a string");
  return value.get<std::string>();
}

TextResult<std::uint64_t> u64_member(const nlohmann::json& value) {
  // The strict reader keeps only unsigned integer tokens as numbers.
  if (!value.is_number_unsigned()) return fail("invalid type: " + describe_json(value) + ", expected u64");
  return value.get<std::uint64_t>();
}

}  // namespace qor::updater
