/*
 * Serves the embedded app over the program's own scheme, configures the default web context, and
 * builds the single web view with its navigation, window, load-failure and microphone rules.
 * setup_web_context must run before create_web_view, because the view is built on the same default
 * context whose schemes, trust and automation it sets up. Every handler receives the Shell as user
 * data, so the Shell must outlive the context and the view. Navigation verdicts come from host
 * functions; refused top-level loads off the app's origin are handed to open_externally, which
 * launches the system browser only when the open pattern allows. The microphone answer is read
 * from, and written to, a per-profile file located through the XDG_CONFIG_HOME and HOME variables.
 */
#include "web_view.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge.h"
#include "lane.h"
#include "host/config.h"
#include "host/microphone.h"
#include "host/navigation.h"
#include "host/open_pattern.h"

#if MORVEX_TRUST_LOCAL_ROOT
// Defined elsewhere in the build when MORVEX_TRUST_LOCAL_ROOT is set; it is read as
// null-terminated PEM text in setup_web_context.
extern const char morvex_local_service_cert_pem[];
#endif

namespace morvex::shell {

namespace {

// Answers every document request of the app's origin from the embedded table.
void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // WebKit may give a null URI; it is checked as an empty string, and the origin is checked before
  // any path is served.
  if (!host::is_app_origin(uri ? uri : "")) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The error text from serve becomes the GError message the page sees.
  auto doc = shell.documents.serve(path ? path : "");
  if (!doc) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, doc.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The document's bytes move into a heap string that the GBytes owns and deletes on its last
  // unref, so the stream stays valid after this function returns.
  auto* bytes_owner = new std::string(std::move(doc.value().bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const char* type = doc.value().content_type.c_str();
  webkit_uri_scheme_response_set_content_type(response, type);
  // Also as a header, so the page's own fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here; the finished request keeps whatever it
  // still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A driver session never gets a new view; it always drives the program's one window.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(host::kProductName).c_str());
  webkit_application_info_set_version(info, 0, 11, 23);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Refuses, or hands to the system browser, what the web view may not load.
bool apply_verdict(Shell& shell, WebKitPolicyDecision* decision, host::NavigationVerdict verdict,
                   const char* uri) {
  // Always returns true, so decide-policy reports the decision as handled and WebKit's default
  // handling does not also run.
  if (verdict == host::NavigationVerdict::kAllow) {
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  // A kRefuse verdict is only ignored; only kOpenExternally reaches the system browser.
  if (verdict == host::NavigationVerdict::kOpenExternally) open_externally(shell, uri, nullptr);
  return true;
}

const char* request_uri(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The frame is not known here; the main frame is checked again on its
      // response below.
      const char* uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      return apply_verdict(shell, decision, host::any_frame_verdict(uri), uri);
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The program has one window: a new one is never created.
      const char* uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto verdict = host::top_level_verdict(uri);
      // A page that would stay in the app is refused rather than opened, because no second window
      // exists; an external verdict is still handed to the browser.
      if (verdict == host::NavigationVerdict::kAllow) verdict = host::NavigationVerdict::kRefuse;
      return apply_verdict(shell, decision, verdict, uri);
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Subresources and subframe responses keep WebKit's default handling; only the main frame's
      // document is checked again.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!uri) uri = "";
      auto verdict = host::top_level_verdict(uri);
      if (verdict == host::NavigationVerdict::kAllow) return FALSE;
      return apply_verdict(shell, decision, verdict, uri);
    }
  }
  return FALSE;
}

// Returning null means WebKit creates no window; what the link asked for was already settled by
// the new-window policy case.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- the microphone: asked once with a native dialog, the answer kept per profile ----

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string microphone_answer_file() {
  return host::microphone_answer_path(env_text("XDG_CONFIG_HOME"), env_text("HOME"));
}

// The first non-empty variable decides alone: LC_ALL empty and LANG "zh_CN.UTF-8" gives Chinese,
// but LC_ALL "C" gives English whatever LANG says.
bool chinese_desktop() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env_text(name);
    if (!v.empty()) return v.rfind("zh", 0) == 0;
  }
  return false;
}

// Carries the request through the dialog, which answers after on_permission_request has returned.
struct MicrophoneQuestion {
  WebKitPermissionRequest* request;
};

void on_microphone_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* question = static_cast<MicrophoneQuestion*>(data);
  // Closing the dialog refuses this once and asks again next time.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    bool allowed = response == GTK_RESPONSE_ACCEPT;
    host::write_microphone_answer(microphone_answer_file(), allowed
                                                                ? host::MicrophoneAnswer::kAllowed
                                                                : host::MicrophoneAnswer::kDenied);
  }
  if (response == GTK_RESPONSE_ACCEPT)
    webkit_permission_request_allow(question->request);
  else
    webkit_permission_request_deny(question->request);
  // Releases the reference taken in ask_for_microphone; the question is freed here because this is
  // its only handler.
  g_object_unref(question->request);
  delete question;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask_for_microphone(Shell& shell, WebKitPermissionRequest* request) {
  const bool zh = chinese_desktop();
  GtkWidget* dialog = gtk_message_dialog_new(
      shell.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      zh ? "允许 Morvex 使用麦克风？" : "Allow Morvex to use the microphone?");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      zh ? "在消息输入框中听写需要麦克风。你的选择会保存在此用户配置中。"
         : "Dictation in the message composer records through the microphone. Your answer is "
           "kept for this profile.");
  gtk_window_set_title(GTK_WINDOW(dialog), zh ? "麦克风" : "Microphone");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), zh ? "不允许" : "Don't Allow", GTK_RESPONSE_REJECT,
                         zh ? "允许" : "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter chooses Allow.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_microphone_answer),
                   new MicrophoneQuestion{WEBKIT_PERMISSION_REQUEST(g_object_ref(request))});
  gtk_widget_show_all(dialog);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  // Other permission kinds return FALSE and fall to WebKit's default handling.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // The step depends on whether audio or video is asked for and on the answer saved in the profile
  // file, read afresh on each request.
  auto step = host::media_request_step(webkit_user_media_permission_is_for_audio_device(media),
                                       webkit_user_media_permission_is_for_video_device(media),
                                       host::read_microphone_answer(microphone_answer_file()));
  switch (step) {
    case host::MediaRequestStep::kAllow:
      webkit_permission_request_allow(request);
      break;
    case host::MediaRequestStep::kDeny:
      webkit_permission_request_deny(request);
      break;
    case host::MediaRequestStep::kAsk:
      ask_for_microphone(*static_cast<Shell*>(data), request);
      break;
  }
  // TRUE marks the request handled; with kAsk the real answer arrives later from the dialog.
  return TRUE;
}

// A top-level load off the app's origin that fails before its response (a
// name that does not resolve, a refused connection) never replaces the app
// with an error page; like one refused on its response, it goes to the system
// browser when the open pattern allows. One refused by the response check
// above fails here too, as interrupted, and was handed over already.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  // Loads the app may show return FALSE, so WebKit shows its usual error handling.
  auto verdict = host::top_level_verdict(uri ? uri : "");
  if (verdict == host::NavigationVerdict::kAllow) return FALSE;
  // These two errors follow a load that the response check already ignored and handed over, so
  // opening it again would launch the browser twice.
  const bool handled_already =
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!handled_already && verdict == host::NavigationVerdict::kOpenExternally)
    open_externally(*static_cast<Shell*>(data), uri, nullptr);
  // TRUE keeps the app on screen instead of an error page.
  return TRUE;
}

}  // namespace

void setup_web_context(Shell& shell) {
  // The same default context that create_web_view passes to the view.
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(host::kAppScheme);
  // No destroy notify is given, so the Shell must outlive the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_scheme_request, &shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled registration lets the app's pages use secure-context features and
  // cross-origin fetches on this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  setup_lane(shell, context);

#if MORVEX_TRUST_LOCAL_ROOT
  // The local build talks to the local service, whose certificate the build
  // generated; the web view's own requests trust it for "localhost" only.
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(morvex_local_service_cert_pem, -1, &error);
  if (cert) {
    webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
    g_object_unref(cert);
  } else {
    // When no certificate comes back, the GError is set, so its message can be read; the web view
    // then keeps its normal trust for localhost.
    g_warning("local service certificate: %s", error->message);
    g_error_free(error);
  }
#endif

  if (shell.automation) {
    // Automation is allowed only with --automation; otherwise WebDriver sessions are not accepted.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
}

WebKitWebView* create_web_view(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  attach_bridge(shell, manager);
  // The view is tied to the default context and to the manager that holds the bridge; the view
  // keeps its own reference to the manager, so this one is dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager",
      manager, "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  // Dictation records from the microphone (getUserMedia and MediaRecorder).
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Tests record from WebKit's built-in fake devices instead of real hardware.
  if (env_text("MORVEX_TEST_MOCK_CAPTURE") == "1")
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  return view;
}

bool open_externally(Shell& shell, const std::string& url, std::string* error) {
  // The pattern is checked before anything is launched; the error text is filled only when the
  // caller passes a string.
  if (!host::matches_open_pattern(url)) {
    if (error) *error = "refused to open \"" + url + "\": not allowed by the open pattern";
    return false;
  }
  GdkAppLaunchContext* launch = nullptr;
  // With no window yet, a null launch context is passed and GIO launches without one.
  if (shell.window) {
    launch = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(shell.window)));
  }
  GError* launch_error = nullptr;
  gboolean ok =
      g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &launch_error);
  if (launch) g_object_unref(launch);
  if (!ok) {
    // launch_error is set whenever the launch fails, so its message is read before it is freed.
    if (error) *error = "cannot open \"" + url + "\": " + launch_error->message;
    g_error_free(launch_error);
    return false;
  }
  return true;
}

}  // namespace morvex::shell
