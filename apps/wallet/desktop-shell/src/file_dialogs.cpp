#include "qor/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <string>
#include <utility>

namespace qor::shell {
namespace {

struct DialogRequest {
  DialogRequest(GtkFileChooserAction action, std::string title, std::string filter_label, std::string filter_pattern,
                std::string preset_name, std::optional<DialogPage> page)
      : action(action), title(std::move(title)), filter_label(std::move(filter_label)),
        filter_pattern(std::move(filter_pattern)), preset_name(std::move(preset_name)), page(std::move(page)) {}

  GtkFileChooserAction action;
  std::string title;
  std::string filter_label;
  std::string filter_pattern;  // empty: no filter
  std::string preset_name;     // empty: none
  std::optional<DialogPage> page;
  std::promise<std::optional<std::filesystem::path>> chosen;
  // Main thread only, while the dialog is shown.
  GtkFileChooserNative* native = nullptr;
  std::optional<std::uint64_t> tie;
};

// Windows matches extensions without regard to case; a bracket per letter does the same here.
std::string any_case_extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) pattern += c;
    else pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

// Ends the shown dialog with `chosen`. The request lives on the waiting thread's stack, which may
// return the moment its answer is set: nothing of it is touched after that.
void finish(DialogRequest* request, std::optional<std::filesystem::path> chosen) {
  GtkFileChooserNative* native = std::exchange(request->native, nullptr);
  if (request->tie) request->page->window.untie(*request->tie);
  g_signal_handlers_disconnect_by_data(native, request);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));  // hides it if it is still shown
  g_object_unref(native);
  request->chosen.set_value(std::move(chosen));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::filesystem::path> chosen;
  // Anything but an accept (cancel, closed window, a dialog that failed) is no choice.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  finish(static_cast<DialogRequest*>(data), std::move(chosen));
}

gboolean show_dialog(gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  if (request->page) {
    // The page's dialog goes with the page, cancelled: a choice made in it would reach no page, and a
    // dialog that nobody waits for would stay on the screen, holding its call.
    request->tie = request->page->window.tie_to_document(request->page->document,
                                                         [request] { finish(request, std::nullopt); });
    if (!request->tie) {
      request->chosen.set_value(std::nullopt);  // gone before its dialog could show
      return G_SOURCE_REMOVE;
    }
  }
  // No owner window, no start folder: where the dialog opens is the platform's choice.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request->title.c_str(), nullptr, request->action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  if (!request->filter_pattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request->filter_label.c_str());
    gtk_file_filter_add_pattern(filter, request->filter_pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!request->preset_name.empty()) gtk_file_chooser_set_current_name(chooser, request->preset_name.c_str());
  request->native = native;
  g_signal_connect(native, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

class GtkFileDialogs final : public platform::FileDialogs {
 public:
  explicit GtkFileDialogs(std::optional<DialogPage> page) : page_(std::move(page)) {}

  std::optional<std::filesystem::path> choose_open(const platform::OpenDialog& d) override {
    DialogRequest request(GTK_FILE_CHOOSER_ACTION_OPEN, d.title, d.filter_label,
                          any_case_extension_pattern(d.filter_extension), "", page_);
    return run(request);
  }
  std::optional<std::filesystem::path> choose_save(const platform::SaveDialog& d) override {
    DialogRequest request(GTK_FILE_CHOOSER_ACTION_SAVE, d.title, "", "", d.preset_name, page_);
    return run(request);
  }

 private:
  std::optional<DialogPage> page_;

  static std::optional<std::filesystem::path> run(DialogRequest& request) {
    if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    auto chosen = request.chosen.get_future();
    // Always through a source of the main context: g_main_context_invoke would run the dialog on
    // this thread whenever the main loop happens to be between iterations.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, show_dialog, &request, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return chosen.get();  // the dialog stays open as long as the user likes
  }
};

}  // namespace

std::unique_ptr<platform::FileDialogs> make_gtk_file_dialogs(std::optional<DialogPage> page) {
  return std::make_unique<GtkFileDialogs>(std::move(page));
}

}  // namespace qor::shell
