// A page's call as the bridge's relay hands it to the shell, read once into a typed value: the calling
// document's origin, the call's id, the command name and its arguments. A message of any other form is
// refused with the text the page's caller gets, and nothing of it reaches a handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"

namespace qor::shell {

inline constexpr std::string_view kMalformedCall = "Malformed command call";
inline constexpr std::string_view kInvalidSubscription = "Invalid event subscription";
inline constexpr std::string_view kEventNameTooLong = "Event name too long";
inline constexpr std::string_view kTooManyListeners = "Too many event listeners";
inline constexpr std::string_view kCallDataWaiting = "Too much command data waiting for answers";
// Deep enough for every argument record the page sends; deeper text is refused before it is built.
inline constexpr int kMaxCallDepth = 32;
// The largest message is keystore_export's with a backup text at its limit (256 KiB), written into the
// call and the call into the relay's envelope: at worst three characters a byte (a line break of the
// backup becomes \n, then \\n), about 780 KiB. Anything longer is refused before it is copied or read.
// Counted in UTF-8 bytes, the form the shell reads, so a text of wide characters is held to it too.
inline constexpr std::size_t kMaxBridgeMessage = 2 * 1024 * 1024;
// The most of a document's messages, in bytes, held at once for calls not yet answered: four messages
// at the bound, any number of ordinary ones. A call beyond it is refused with kCallDataWaiting, so a page
// that sends without waiting cannot make the host hold (and copy) every message before the first answer.
inline constexpr std::size_t kMaxHeldCallBytes = 4 * kMaxBridgeMessage;
// The most of a window's, the calls of its documents that are gone included: as much again, so that
// the next page has its whole share while a page that left still waits for answers (its dialogs close
// with it, its other calls end on their own).
inline constexpr std::size_t kMaxHeldWindowBytes = 2 * kMaxHeldCallBytes;
// A call holds a few dozen values (mining_start's config is the largest record); a text of many small
// values under the size bound is refused before they are built.
inline constexpr std::size_t kMaxCallValues = 4096;
// Far longer than any local origin ("qor://localhost").
inline constexpr std::size_t kMaxOrigin = 256;
// Event names the page may listen to, and listeners a document may hold at once.
inline constexpr std::size_t kMaxEventName = 128;
inline constexpr std::size_t kMaxListeners = 256;
// A page-given name or text is shown whole in a refusal up to this many bytes, else cut.
inline constexpr std::size_t kMaxEchoed = 64;

struct BridgeCall {
  std::string origin;        // the calling document's origin, stamped by the relay
  std::int64_t id = 0;       // the page's number for matching the answer
  std::string command;
  nlohmann::json args;       // as sent; an empty object when the call has none
};

// A refused message: the id to answer (null when the message carried no usable one) and the text. A call
// whose text cannot be read is answered under the top-level id it gave before the text went wrong, so
// its caller is not left waiting.
struct BridgeRefusal {
  std::optional<std::int64_t> id;
  std::string text;
};

// Bytes of a window's messages whose calls are not yet answered: the shown document's apart from all
// of them. Documents are numbered upwards; a message counts for the document shown when it arrives.
class HeldCallBytes {
 public:
  // Counts a message of `size` bytes of `document`; false, counting nothing, when that would pass the
  // document's bound or the window's.
  bool take(std::uint64_t document, std::size_t size);
  // The answered call's bytes, as taken.
  void give_back(std::uint64_t document, std::size_t size);
  std::size_t window_bytes() const { return window_; }

 private:
  std::uint64_t document_ = 0;  // the newest document seen; own_ counts its bytes
  std::size_t own_ = 0;
  std::size_t window_ = 0;
};

// The relay's envelope {"origin": text, "call": text}, whose call is {"id": integer, "command": text,
// "args"?: any, "options"?: any}.
Result<BridgeCall, BridgeRefusal> read_bridge_message(std::string_view relayed);

// The event subscription's arguments: {"event": name, "handler": id} to listen, {"event": name,
// "eventId": id} to stop; refused with kInvalidSubscription.
struct Subscription {
  std::string event;
  std::int64_t listener = 0;
};
Result<Subscription> read_subscription(const nlohmann::json& args, bool listen);

// A page-given text as a refusal shows it: whole up to kMaxEchoed bytes, else its first kMaxEchoed bytes
// (whole UTF-8 characters) and "…".
std::string echoed(std::string_view text);

// The answer envelope the relay hands back to the page.
std::string answer_envelope(std::optional<std::int64_t> id, bool ok, const std::string& text);

}  // namespace qor::shell
