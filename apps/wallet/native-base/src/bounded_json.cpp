#include "qor/base/bounded_json.h"

namespace qor {
namespace {

using json = nlohmann::json;

// Builds the value like the library's own reader and refuses the first array or object that would
// nest deeper than the limit, and the first value past the count limit, before it is built.
class BoundedDomReader final : public nlohmann::json_sax<json> {
 public:
  BoundedDomReader(json& out, int max_depth, std::size_t max_values)
      : dom_(out, false), max_depth_(max_depth), values_left_(max_values) {}

  bool null() override { return counted() && dom_.null(); }
  bool boolean(bool v) override { return counted() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return counted() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return counted() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return counted() && dom_.number_float(v, s); }
  bool string(string_t& v) override { return counted() && dom_.string(v); }
  bool binary(binary_t& v) override { return counted() && dom_.binary(v); }
  bool start_object(std::size_t n) override { return enter() && dom_.start_object(n); }
  bool key(string_t& v) override { return dom_.key(v); }
  bool end_object() override {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) override { return enter() && dom_.start_array(n); }
  bool end_array() override {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() { return counted() && ++depth_ <= max_depth_; }
  bool counted() {
    if (values_left_ == 0) return false;
    --values_left_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int max_depth_;
  std::size_t values_left_;
  int depth_ = 0;
};

}  // namespace

std::optional<json> read_bounded_json(std::string_view text, int max_depth, std::size_t max_values) {
  // The library's lexer takes a NUL byte for the end of the input: whatever follows one would go unread.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  json value;
  BoundedDomReader reader(value, max_depth, max_values);
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true)) return std::nullopt;
  return value;
}

}  // namespace qor
