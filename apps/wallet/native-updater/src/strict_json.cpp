/*
 * Parses JSON into a value while refusing what ordinary parsers let pass: duplicate members,
 * numbers other than unsigned integers, deep nesting and text after the value. The parser sends
 * events to StrictBuilder, which grows root through a stack of open containers and stops at the
 * first refusal, keeping its reason. read_strict_json screens the raw bytes first and then hands
 * over the tree or that reason.
 */
#include "qor/updater/strict_json.h"

#include <algorithm>
#include <vector>

namespace qor::updater {
namespace {

using json = nlohmann::json;

// Builds the value through the SAX events so each rule is judged on the token itself.
class StrictBuilder {
 public:
  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  // The parser reports integers with a minus sign here, "-0" included.
  bool number_integer(json::number_integer_t) { return refuse("a signed number"); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  // Integers above 18446744073709551615 also arrive here, because the parser falls back to
  // floating point for them, so they are refused rather than rounded.
  bool number_float(json::number_float_t, const std::string& token) { return refuse("the number " + token); }
  bool string(std::string& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return refuse("binary data"); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(std::string& name) {
    // Must be tested before the value arrives, since place would simply overwrite the earlier
    // member.
    if (stack_.back()->contains(name)) return refuse("duplicate field `" + name + "`");
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) { return refuse(e.what()); }

  json root;
  std::string reason;

 private:
  // Returning false makes the parser stop; the first reason is kept.
  bool refuse(std::string why) {
    if (reason.empty()) reason = std::move(why);
    return false;
  }
  // Returns the address of the stored value, which open keeps on the stack. Such pointers stay
  // valid because a parent receives no new element while a child container is open; an array can
  // only move children that are already closed.
  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    // Counts open containers, so exactly kMaxJsonDepth levels are allowed and one more is refused;
    // scalars do not count.
    if (stack_.size() >= kMaxJsonDepth) return refuse("nesting too deep");
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

TextResult<nlohmann::json> read_strict_json(std::span<const std::uint8_t> bytes) {
  // The reader itself would skip a byte-order mark.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return fail(std::string("byte-order mark"));
  }
  // Its lexer also takes a NUL byte for the end of the input, so whatever followed one would go unread.
  if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) return fail(std::string("a NUL byte"));
  StrictBuilder builder;
  // The last argument demands that the input ends after the value, so "{} x" fails.
  const bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true);
  if (!ok) return fail(builder.reason.empty() ? std::string("invalid JSON") : builder.reason);
  return std::move(builder.root);
}

TextResult<nlohmann::json> read_strict_json(std::string_view text) {
  return read_strict_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qor::updater
