/*
 * Starts the GTK program as a single-instance GApplication. run_application initialises GTK, fills
 * the process-wide Shell once, registers the application and runs it. On the primary instance, the
 * first command line opens the main window; command lines forwarded from later launches pass on
 * deep links and bring the window to the front. The window's destroy handler clears the Shell's
 * window and view pointers, which the handlers here and the event code test before use. An
 * automation run that finds the id already held registers again as a separate, non-unique
 * instance.
 */
#include "application.h"

#include <cstdio>
#include <random>

#include "bridge.h"
#include "host/config.h"
#include "host/embedded_documents.h"
#include "host/native_commands.h"
#include "shell.h"
#include "web_view.h"

namespace morvex::shell {

namespace {

// Writes the fatal prefix and the text to stderr and returns exit status 1, so a caller can return
// the result directly.
int fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", std::string(host::kFatalMessage).c_str(), text.c_str());
  return 1;
}

// Builds 32 hex digits, each taken from one random_device draw modulo 16. The result becomes the
// per-run key that page messages must carry.
std::string random_key() {
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key.push_back(kHex[device() % 16]);
  return key;
}

// Each icon size is loaded from the resource bundle, and any size that fails to load is skipped.
// The window takes its own references, so the list and its pixbuf references are released right
// after the list is set.
void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : {256, 128, 64, 48, 32, 16}) {
    std::string path = "/com/morvex/bot/icons/morvex-bot-" + std::to_string(size) + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// Every focus-in sends the activated event to the page. Returning FALSE lets GTK's own focus
// handling run as well.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  emit_event(*static_cast<Shell*>(data), host::kActivatedEvent, nullptr);
  return FALSE;
}

void create_main_window(Shell& shell) {
  setup_web_context(shell);
  shell.view = create_web_view(shell);
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), host::kWindowMinWidth,
                              host::kWindowMinHeight);

  GtkWidget* window = gtk_application_window_new(shell.app);
  shell.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(shell.window, std::string(host::kProductName).c_str());
  gtk_window_set_default_size(shell.window, host::kWindowWidth, host::kWindowHeight);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  set_window_icon(shell.window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &shell);
  // Clearing the pointers lets the next command line or activation create a new window, and stops
  // events from being sent to a destroyed view.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& s = *static_cast<Shell*>(data);
                     s.window = nullptr;
                     s.view = nullptr;
                   }),
                   &shell);

  // The start page begins loading before the window is shown and presented.
  webkit_web_view_load_uri(shell.view, std::string(host::kStartUrl).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(shell.window);
}

// Copies the arguments into owned strings and then frees the GLib array.
std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// The program's own command line starts the window; one forwarded by a later
// instance may carry a deep link and brings the window to the front.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  auto args = command_line_args(command_line);
  auto link = host::deep_link_from_args(args);
  // With no window yet, this is the first command line. The deep link is stored before the window
  // exists, so the page can read it through deep_link_current once it loads.
  if (!shell.window) {
    if (link) shell.deep_links.replace(*link);
    create_main_window(shell);
    return 0;
  }
  // The link is stored and also emitted, so a page that asks later and a page that is already
  // listening both see the same URL.
  if (link) {
    shell.deep_links.replace(*link);
    emit_event(shell, host::kDeepLinkEvent, nlohmann::json::array({*link}));
  }
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
  return 0;
}

// Activation without a command line (D-Bus activation, the desktop entry
// without a URL): show the window.
void on_activate(GApplication*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.window) {
    create_main_window(shell);
    return;
  }
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

// Both handlers receive the static Shell. With HANDLES_COMMAND_LINE set, a launch arrives as the
// command-line signal rather than as activate.
GtkApplication* new_application(Shell& shell, GApplicationFlags flags) {
  GtkApplication* app = gtk_application_new(std::string(host::kAppId).c_str(), flags);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  return app;
}

}  // namespace

int run_application(std::vector<std::string> args, bool automation) {
  if (!gtk_init_check(nullptr, nullptr)) return fatal("cannot open the display");

  // A function-local static keeps the Shell alive for every signal handler that holds its address,
  // and its document table is built only on the first call.
  static Shell shell{.documents = host::DocumentTable(host::embedded_documents())};
  shell.automation = automation;
  shell.commands = host::make_native_command_table();
  shell.bridge_key = random_key();

  const GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  shell.app = new_application(shell, flags);
  GError* error = nullptr;
  // Registration decides whether this process is the primary instance or a remote one. The error
  // text is copied before the GError is freed.
  if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fatal(text);
  }
  // An automated run never hands its command line to a program the user has
  // open: when the id is taken it runs as an instance of its own.
  if (automation && g_application_get_is_remote(G_APPLICATION(shell.app))) {
    // The first application object is dropped and a new one is built with the same handlers plus
    // NON_UNIQUE. The application then registers again, and that second registration can fail the
    // same way.
    g_object_unref(shell.app);
    shell.app =
        new_application(shell, static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
      std::string text = error->message;
      g_error_free(error);
      return fatal(text);
    }
  }
  // In a remote instance, g_application_run forwards the command line to the primary instance and
  // returns.
  const bool remote = g_application_get_is_remote(G_APPLICATION(shell.app));

  // argv points into the strings in args, which stay alive through the run, and it ends with the
  // null terminator that argv conventions require.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status =
      g_application_run(G_APPLICATION(shell.app), static_cast<int>(args.size()), argv.data());
  g_object_unref(shell.app);
  // A later instance ends with 0 whether or not the running one answered.
  return remote ? 0 : status;
}

}  // namespace morvex::shell
