// The bridge job: the page's scripts (only in documents of the local origin), the isolated-world
// message handler, and the reading of each call: its document's stamp, the grant check, the shell's own
// event subscription, and the hand-over to a plugin or the application's command handler.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;

namespace qor::shell {

struct Shell;
struct WindowEntry;

// The text of a relayed message: nothing when the value is no string or is longer than the bound on a
// message, which is read without converting the value.
std::optional<std::string> relayed_text(JSCValue* value);

// A content manager with the bridge installed for the window `entry`; the caller owns one reference.
WebKitUserContentManager* make_bridge_content(Shell& shell, const std::shared_ptr<WindowEntry>& entry);

}  // namespace qor::shell
