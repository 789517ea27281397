/*
 * Serves the lane URI scheme to the web view, forwarding each request to the cloud transport and
 * streaming the answer back. on_lane_request checks the caller and answers CORS preflights itself.
 * Otherwise it builds a CloudFetchRequest and a MorvexLaneInput stream, plus a LaneStream whose
 * notifier schedules pump on the UI thread, and then starts the transport. pump polls the lane and
 * finishes the scheme request with the response head once it arrives, or fails the request if the
 * lane ends first; it then tries to complete any waiting read. Until the head is handed over, the
 * stream holds the request plus an extra reference to itself; after that, the web view owns the
 * stream.
 */
#include "lane.h"

#include <memory>
#include <string>

#include "host/config.h"
#include "host/lane.h"
#include "transport/lane.h"
#include "transport/response.h"
#include "transport/transport.h"

// --- A GInputStream over a LaneStream ---------------------------------------
// The web view reads it asynchronously on the UI thread. A read waits until
// the transport has bytes or the end; a cancelled read, a close or the last
// reference going away ends the exchange at once.

namespace {

// A weak reference lets the transport's notifier reach the stream without keeping it alive. It is
// cleared when the last shared owner, the notifier closure, goes away.
struct WeakSelf {
  GWeakRef ref;
  explicit WeakSelf(gpointer object) { g_weak_ref_init(&ref, object); }
  ~WeakSelf() { g_weak_ref_clear(&ref); }
};

}  // namespace

G_DECLARE_FINAL_TYPE(MorvexLaneInput, morvex_lane_input, MORVEX, LANE_INPUT, GInputStream)

struct _MorvexLaneInput {
  GInputStream parent_instance;
  // Boxed on the heap because GObject instance memory is never constructed as C++. The box is set
  // in on_lane_request and deleted in finalize.
  std::shared_ptr<morvex::transport::LaneStream>* lane;
  // Held, with a reference to this stream, until the response head is handed over.
  WebKitURISchemeRequest* request;
  // Holds at most one outstanding read, together with the buffer and size it must fill.
  GTask* pending;  // a read waiting for bytes
  void* pending_buffer;
  gsize pending_count;
  gulong cancel_handler;
};

G_DEFINE_TYPE(MorvexLaneInput, morvex_lane_input, G_TYPE_INPUT_STREAM)

namespace {

// Valid only once on_lane_request has set the box.
morvex::transport::LaneStream& lane_of(MorvexLaneInput* self) { return **self->lane; }

// Empties the pending slot and disconnects the cancel handler before returning the task. It then
// drops the task reference taken in g_task_new.
void complete_pending(MorvexLaneInput* self, gssize bytes, GError* error) {
  GTask* task = self->pending;
  self->pending = nullptr;
  if (self->cancel_handler) {
    g_cancellable_disconnect(g_task_get_cancellable(task), self->cancel_handler);
    self->cancel_handler = 0;
  }
  if (error) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, bytes);
  }
  g_object_unref(task);
}

// Checks, in order: a cancelled read ends the transport and fails as cancelled; any bytes complete
// the read. A lane that has ended with nothing left gives 0 (end of stream) or fails with its
// error text. In every other case the read stays pending until pump runs again.
void try_complete(MorvexLaneInput* self) {
  if (!self->pending) return;
  GCancellable* cancellable = g_task_get_cancellable(self->pending);
  if (cancellable && g_cancellable_is_cancelled(cancellable)) {
    lane_of(self).cancel();
    return complete_pending(self, -1,
                            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
  }
  auto& lane = lane_of(self);
  gsize n = lane.read(static_cast<char*>(self->pending_buffer), self->pending_count);
  if (n > 0) return complete_pending(self, static_cast<gssize>(n), nullptr);
  // Nothing was read. The read keeps waiting while the lane is still open or still reports
  // buffered bytes.
  if (!lane.ended() || lane.buffered() > 0) return;
  std::string error = lane.error();
  if (error.empty()) return complete_pending(self, 0, nullptr);
  complete_pending(self, -1, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.c_str()));
}

// Takes the request out of the stream and wraps the stream in a response of unknown length (-1).
// The reason phrase is left to WebKit when the transport knows none for the status. Headers are
// filtered by host::lane_response_headers, and any content-type is also set on the response
// itself.
void respond(MorvexLaneInput* self, const morvex::transport::LaneHead& head) {
  WebKitURISchemeRequest* request = self->request;
  self->request = nullptr;
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(self), -1);
  std::string reason(morvex::transport::reason_phrase(head.status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(head.status),
                                        reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : morvex::host::lane_response_headers(head.headers)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // Releases the request reference and the stream's self-reference, both taken in on_lane_request.
  g_object_unref(request);
  g_object_unref(self);  // the web view holds the stream from here on
}

// Fails the scheme request with a GIO error of the given code and text.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// On the UI thread whenever the transport has something new.
gboolean pump(gpointer data) {
  // Each transport notification queues a fresh one-shot call to this function. The invoke's
  // destroy notify drops the strong reference that the notifier took from the weak ref.
  auto* self = MORVEX_LANE_INPUT(data);
  auto& lane = lane_of(self);
  lane.poll();
  if (self->request) {
    if (auto head = lane.head()) {
      respond(self, *head);
    } else if (lane.ended()) {
      WebKitURISchemeRequest* request = self->request;
      self->request = nullptr;
      fail_request(request, G_IO_ERROR_FAILED, lane.error());
      g_object_unref(request);
      g_object_unref(self);
      return G_SOURCE_REMOVE;
    }
  }
  try_complete(self);
  return G_SOURCE_REMOVE;
}

void on_read_cancelled(GCancellable*, gpointer data) {
  // Any thread; the transport ends the exchange and the read completes as
  // cancelled on the UI thread.
  lane_of(MORVEX_LANE_INPUT(data)).cancel();
}

// The I/O priority is ignored. A read that is already cancelled fails at once and also cancels the
// transport. Otherwise the read is stored as pending and completes right away if bytes are already
// there.
void lane_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = MORVEX_LANE_INPUT(stream);
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  if (g_task_return_error_if_cancelled(task)) {
    lane_of(self).cancel();
    g_object_unref(task);
    return;
  }
  self->pending = task;
  self->pending_buffer = buffer;
  self->pending_count = count;
  // The cancel handler receives the stream without taking a reference. complete_pending
  // disconnects it.
  if (cancellable) {
    self->cancel_handler = g_cancellable_connect(cancellable, G_CALLBACK(on_read_cancelled), self,
                                                 nullptr);
  }
  try_complete(self);
}

// Gives the stored byte count, or -1 with the stored error.
gssize lane_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Reads without waiting; the web view reads asynchronously.
gssize lane_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto& lane = lane_of(MORVEX_LANE_INPUT(stream));
  gsize n = lane.read(static_cast<char*>(buffer), count);
  if (n > 0) return static_cast<gssize>(n);
  // When there are neither bytes nor an end, the read fails with WOULD_BLOCK instead of blocking.
  if (lane.ended()) {
    if (lane.error().empty()) return 0;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, lane.error().c_str());
    return -1;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no bytes yet");
  return -1;
}

// Closing cancels the transport exchange and always reports success.
gboolean lane_close(GInputStream* stream, GCancellable*, GError**) {
  lane_of(MORVEX_LANE_INPUT(stream)).cancel();
  return TRUE;
}

// Cancels the exchange so the transport stops, then deletes the box that holds this stream's share
// of the LaneStream.
void lane_finalize(GObject* object) {
  auto* self = MORVEX_LANE_INPUT(object);
  (*self->lane)->cancel();
  delete self->lane;
  G_OBJECT_CLASS(morvex_lane_input_parent_class)->finalize(object);
}

}  // namespace

// Installs the stream hooks: a non-waiting blocking read, the async read pair, and a close that
// cancels the exchange.
static void morvex_lane_input_class_init(MorvexLaneInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = lane_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = lane_read;
  input->read_async = lane_read_async;
  input->read_finish = lane_read_finish;
  input->close_fn = lane_close;
}

static void morvex_lane_input_init(MorvexLaneInput* self) {
  self->lane = nullptr;
  self->request = nullptr;
  self->pending = nullptr;
  self->cancel_handler = 0;
}

namespace morvex::shell {

namespace {

// Copies every request header in order, keeping duplicates. A request without headers gives an
// empty list.
host::HeaderPairs request_headers(WebKitURISchemeRequest* request) {
  host::HeaderPairs out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

// Finds the first header with a case-insensitive name match; returns nullopt when none matches.
std::optional<std::string_view> header(const host::HeaderPairs& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (g_ascii_strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
  return std::nullopt;
}

// Reads the body synchronously in 64 KiB chunks until the end. A read error stops reading and
// keeps what was already read.
std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[64 * 1024];
  while (true) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Answers the preflight with 204, an empty body and the headers chosen by host::lane_preflight.
void answer_preflight(WebKitURISchemeRequest* request, const host::HeaderPairs& headers) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 204, "No Content");
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(out, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void on_lane_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  host::HeaderPairs headers = request_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The page URI is used only when the request comes from the shell's main view. For any other
  // view, an empty string goes to lane_caller_allowed.
  const char* page = view && view == shell.view ? webkit_web_view_get_uri(view) : nullptr;
  if (!host::lane_caller_allowed(page ? page : "", header(headers, "origin"))) {
    return fail_request(request, G_IO_ERROR_PERMISSION_DENIED,
                        "the lane answers only the program's own page");
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method is treated as GET.
  std::string verb = method ? method : "GET";
  if (auto preflight = host::lane_preflight(verb, headers))
    return answer_preflight(request, *preflight);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto target = host::lane_target(uri ? uri : "");
  if (!target) return fail_request(request, G_IO_ERROR_INVALID_ARGUMENT, target.error());

  transport::CloudFetchRequest call;
  call.method = verb;
  call.url = target.value();
  call.headers = host::lane_request_headers(headers);
  call.body = request_body(request);
  // Connecting to the cloud service may take at most 8000 ms.
  call.connect_timeout_ms = 8000;

  auto* self = MORVEX_LANE_INPUT(g_object_new(morvex_lane_input_get_type(), nullptr));
  auto weak = std::make_shared<WeakSelf>(self);
  // The notifier runs on the transport's worker thread. It tries to take a strong reference from
  // the weak one and does nothing if the stream is already gone.
  auto lane = std::make_shared<transport::LaneStream>([weak] {
    // On the transport's worker: look again on the UI thread.
    GObject* object = G_OBJECT(g_weak_ref_get(&weak->ref));
    if (!object) return;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, pump, object, g_object_unref);
  });
  self->lane = new std::shared_ptr<transport::LaneStream>(lane);
  // The request reference and the stream's creation reference are held together until respond or a
  // failure in pump releases them.
  self->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  // The transport starts last, after every field of the stream is set, so a notification that
  // arrives immediately finds a complete stream.
  shell.lane->stream(std::move(call), lane);
}

}  // namespace

// Creates the transport only once, however many contexts are set up. The scheme is registered as
// secure and CORS-enabled so the page can fetch it.
void setup_lane(Shell& shell, WebKitWebContext* context) {
  if (!shell.lane) shell.lane = std::make_shared<transport::CloudTransport>();
  const std::string scheme(host::kLaneScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_lane_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace morvex::shell
