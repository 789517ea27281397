/* The baseline of the start-up benchmark: a bare GTK 3 + WebKitGTK 4.1 window
 * that loads a one-line page from a custom scheme, with the same first-script
 * probe as the program (it prints "startup-probe first-script"). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The page's one script element is what the probe below watches for. */
static const char kPage[] = "<!doctype html><title>bare</title><script>document.title = 'ready';</script>";

/* Injected at document start, so the observer is in place before the parser adds nodes. It watches
   the whole document, reports the first SCRIPT node added, and disconnects so it posts only once. */
static const char kProbe[] =
    "(function () {"
    "  var observer = new MutationObserver(function (records) {"
    "    for (var r of records) for (var n of r.addedNodes) if (n.nodeName === 'SCRIPT') {"
    "      observer.disconnect();"
    "      window.webkit.messageHandlers.morvexStartupProbe.postMessage('first-script');"
    "      return;"
    "    }"
    "  });"
    "  observer.observe(document, { childList: true, subtree: true });"
    "})();";

/* Answers every URI of the scheme with the same page, whatever its path. The stream is released
   here once it has been handed to the request. */
static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  GInputStream *stream = g_memory_input_stream_new_from_data(kPage, strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, stream, strlen(kPage), "text/html");
  g_object_unref(stream);
}

/* The message's content is ignored. stdout is flushed so a process reading this one through a pipe
   gets the line at once rather than when the buffer fills. */
static void on_probe(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer data) {
  printf("startup-probe first-script\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  /* The handler name must match the one the probe script posts to. */
  webkit_user_content_manager_register_script_message_handler(manager, "morvexStartupProbe");
  g_signal_connect(manager, "script-message-received::morvexStartupProbe", G_CALLBACK(on_probe), NULL);
  WebKitUserScript *probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, probe);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* The scheme was registered on the default context above, before this load asks for it. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
