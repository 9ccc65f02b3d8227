/*
 * Turns a page's call into one refusal or one answer, sent through the call's responder. The
 * argument reader and the guard reject the call themselves when they fail, so a command that gets
 * nothing or false back has only to return, and answering again would be a second answer. Refusal
 * texts are built from the inside out: the met value is described, then what was expected is
 * added, then the argument and command names are put in front. No state is kept between calls.
 */
#include "commands/command_form.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "qor/shell/bridge_message.h"
#include "qor/shell/local_origin.h"

namespace qor::host {

std::optional<std::string> check_local_main_window(std::string_view label, const std::optional<std::string>& url) {
  if (!url) return std::string(kOriginUnavailable);
  const auto parsed = parse_url(*url);
  // An address that cannot be parsed is treated like one that could not be read, so it too wins
  // over a wrong label.
  if (!parsed) return std::string(kOriginUnavailable);
  // Only scheme and host count: any port, path, query or fragment of the local origin passes.
  if (!shell::is_local_address(*parsed) || label != kMainWindowLabel) return std::string(kOriginRestricted);
  return std::nullopt;
}

shell::Task<std::optional<std::string>> ensure_local_main_window(shell::Window window) {
  auto query = window.url();
  auto url = co_await query;
  co_return check_local_main_window(window.label(), url);
}

shell::Task<bool> guard_passes(shell::Invoke& call) {
  auto guard = ensure_local_main_window(call.window);
  auto refusal = co_await guard;
  if (!refusal) co_return true;
  call.responder.reject(*refusal);
  co_return false;
}

// Invalid UTF-8 in a result is written as the replacement character. With the strict handler dump
// would throw, and the call would miss its answer here.
void answer(const shell::Invoke& call, const CommandResult& result) {
  if (!result.ok()) {
    call.responder.reject(result.error());
    return;
  }
  // The writer escapes quotes, backslashes and control characters; texts stay as they are otherwise.
  call.responder.resolve(result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// A float as the reader shows it: the shortest text that reads back, never in exponent form, with ".0"
// added to a whole value (20.0 stays "20.0").
std::string float_text(double value) {
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // short and the error code needs no test.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // With the point gone, digits and exponent hold the whole value: 1250 comes as "1.25e+03", which
  // gives "125" and 3.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string whole, fraction;
  if (exponent >= 0) {
    // Number of digits before the point. For 1250 it is 4, so "125" is padded to "1250"; for 12.5
    // it is 2, so "125" splits into "12" and "5".
    const std::size_t n = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= n) {
      whole = digits + std::string(n - digits.size(), '0');
    } else {
      whole = digits.substr(0, n);
      fraction = digits.substr(n);
    }
  } else {
    whole = "0";
    // One zero fewer than the exponent's size: 0.0125 is "1.25e-02", so one zero goes before
    // "125".
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Values above the signed 64-bit maximum are held as unsigned and would print as negative if read
// as signed.
std::string integer_text(const nlohmann::json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer `" + integer_text(value) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // A page-given text is shown whole only up to the shell's echo bound.
    case nlohmann::json::value_t::string: return "string " + quoted(shell::echoed(value.get_ref<const std::string&>()));
    // Arrays and objects are named without their contents, so a large argument does not lengthen
    // the refusal.
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string type_reason(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::optional<std::string> take_string(const shell::Invoke& call, std::string_view member) {
  const std::string key(member);
  if (!call.args.is_object() || !call.args.contains(key)) {
    call.responder.reject(argument_error(member, call.command, missing_key(call.command, member)));
    return std::nullopt;
  }
  // Needs the contains test above: reading an absent key from a const JSON object is undefined.
  const auto& value = call.args[key];
  if (!value.is_string()) {
    call.responder.reject(argument_error(member, call.command, type_reason(value, "a string")));
    return std::nullopt;
  }
  return value.get<std::string>();
}

}  // namespace qor::host
