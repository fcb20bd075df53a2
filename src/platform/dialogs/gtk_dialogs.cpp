/*
 * Shows GTK file choosers for saving, opening and picking a folder, and reports the choice later
 * through a callback. The three public functions differ in the action, the button label and a
 * preparation step; show() does the rest and returns while the dialog is still open. A response
 * reads the paths, answers and destroys the widget, whereas a dialog destroyed unanswered reports
 * a cancel. Both signal handlers work on one heap-allocated DialogState, which goes away with the
 * "destroy" connection.
 */
#include "platform/dialogs/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>

namespace pendrel::dialogs {
namespace {

// Lets the first answer win. After a normal response the widget is destroyed, so on_destroy calls
// cancel() as well, and `finished` turns that second call into nothing.
struct DialogState {
  DialogDone done;
  bool finished = false;

  void finish(std::optional<Paths>&& result) {
    if (finished) return;
    finished = true;
    done(std::move(result));
  }
  void cancel() {
    if (finished) return;
    finished = true;
    done(std::nullopt);
  }
};

// GTK's own translations of its button labels.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

// "*.pdf" matching any letter case: "*.[pP][dD][fF]".
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // The unsigned type keeps bytes above 127 within the range std::isalpha accepts. The extension
  // comes without its dot: "7z" gives "*.7[zZ]".
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Inside brackets a wildcard stands for itself, so an extension "a*" becomes "*.[aA][*]".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<ports::FileFilter>& filters) {
  for (const ports::FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::optional<Paths> chosen_paths(GtkFileChooser* chooser) {
  Paths paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  bool all_local = true;
  for (GSList* it = files; it != nullptr; it = it->next) {
    // Null for a file without a local path; one such file among several discards the whole choice.
    char* path = g_file_get_path(G_FILE(it->data));
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    } else {
      all_local = false;
    }
  }
  // The list and a reference to each file belong to the caller, so both are released here.
  g_slist_free_full(files, g_object_unref);
  // A choice that is not a local file path counts as no choice.
  if (paths.empty() || !all_local) return std::nullopt;
  return paths;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  std::optional<Paths> result;
  // Other responses, such as Cancel or closing the window, leave `result` empty.
  if (response == GTK_RESPONSE_ACCEPT) result = chosen_paths(GTK_FILE_CHOOSER(dialog));
  state->finish(std::move(result));
  // Comes last: the paths are read from the living chooser, and destroying it also frees `state`.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  // Gone with its parent window before the user answered.
  static_cast<DialogState*>(data)->cancel();
}

void show(GtkWindow* parent, GtkFileChooserAction action, const char* accept_label,
          const std::function<void(GtkFileChooser*)>& prepare, DialogDone done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, action, gtk_text("_Cancel"),
                                                  GTK_RESPONSE_CANCEL, gtk_text(accept_label),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (parent != nullptr) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Runs before show() returns, so the callers' lambdas may capture their arguments by reference.
  prepare(GTK_FILE_CHOOSER(dialog));

  auto* state = new DialogState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  // This connection owns `state`: its closure notifier deletes it when the handler is
  // disconnected, after on_destroy has run. The "response" connection just borrows the pointer.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), state,
                        [](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const std::string& file_name,
                      const std::vector<ports::FileFilter>& filters, DialogDone done) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
       [&](GtkFileChooser* chooser) {
         gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
         gtk_file_chooser_set_current_name(chooser, file_name.c_str());
         add_filters(chooser, filters);
       },
       std::move(done));
}

void show_open_dialog(GtkWindow* parent, bool multiple, const std::vector<ports::FileFilter>& filters,
                      DialogDone done) {
  show(parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
       [&](GtkFileChooser* chooser) {
         gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
         add_filters(chooser, filters);
       },
       std::move(done));
}

void show_folder_dialog(GtkWindow* parent, DialogDone done) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", [](GtkFileChooser*) {}, std::move(done));
}

}  // namespace pendrel::dialogs
