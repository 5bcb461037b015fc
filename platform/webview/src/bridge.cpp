// The web context, the application origin and the bridge between the pages and the program.
#include <libsoup/soup.h>

#include <string.h>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "assets_internal.hpp"
#include "core.hpp"
#include "hover.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview::detail {

namespace {

using WeakApp = std::weak_ptr<AppCore>;

constexpr std::string_view kAssetLog = "zuvo::webview::assets";

// ---- the application origin -------------------------------------------------------------------

struct AssetJob {
  std::shared_ptr<const AssetProvider> assets;
  std::string path;
  std::optional<ResolvedAsset> asset;
  std::string csp;
  std::string error;
  std::chrono::steady_clock::time_point asked;  // when the page asked for it
};

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void resolve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<AssetJob*>(data);
  try {
    job->asset = resolve_asset(*job->assets, job->path);
    if (job->asset && is_html(job->asset->mime)) {
      const CspPolicy policy = job->assets->csp();
      if (!policy.empty()) {
        const std::string nonce = random_base64(16);
        std::vector<std::string> hashes = job->assets->global_script_hashes();
        for (auto& h : job->assets->page_script_hashes(job->asset->path)) hashes.push_back(std::move(h));
        job->csp = content_security_policy(policy, nonce, hashes);
        const std::string_view html(reinterpret_cast<const char*>(job->asset->bytes.data()), job->asset->bytes.size());
        const std::string rewritten = add_script_nonce(html, nonce);
        job->asset->bytes.assign(rewritten.begin(), rewritten.end());
      }
    }
  } catch (const std::exception& e) {
    job->asset.reset();
    job->error = e.what();
  }
  g_task_return_boolean(task, TRUE);
}

void on_asset_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  if (zuvo::logging::enabled(zuvo::logging::Level::Debug, kAssetLog)) {
    const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - job->asked);
    ZUVO_DEBUG(kAssetLog, "asset_resolved", {"path", job->path}, {"micros", std::to_string(taken.count())});
  }
  if (!job->asset) {
    if (!job->error.empty()) ZUVO_ERROR(kAssetLog, "asset_failed", {"error", job->error});
    finish_not_found(request, "not found");
    g_object_unref(request);
    return;
  }
  auto* body = new Bytes(std::move(job->asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, job->asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!job->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", job->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

void serve(WebKitURISchemeRequest* request, gpointer data);

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  bool started = false;
  guarded("app-scheme", [&] {
    serve(request, data);
    started = true;
  });
  if (!started) finish_not_found(request, "not found");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<WeakApp*>(data)->lock();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!app || !is_app_uri(uri)) {
    finish_not_found(request, "not found");
    return;
  }
  std::string path(uri + kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  auto* job = new AssetJob{app->context.assets, std::move(path), std::nullopt, {}, {}, std::chrono::steady_clock::now()};
  GTask* task = g_task_new(nullptr, nullptr, on_asset_ready, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<AssetJob*>(p); });
  g_task_run_in_thread(task, resolve_in_thread);
  g_object_unref(task);
}

// ---- answers ----------------------------------------------------------------------------------

// The answer's envelope as text, in pieces that join in order: {"ok":true,"value":...},
// {"bytes":"<base64>","headers":{...},"ok":true} or {"error":...,"ok":false}. A value given as
// text and raw bytes are not copied again into one whole text.
std::vector<std::string> encode_answer(Answer answer) {
  std::vector<std::string> pieces;
  if (auto* text = std::get_if<JsonText>(&answer)) {
    pieces.reserve(text->parts.size() + 2);
    pieces.emplace_back(R"({"ok":true,"value":)");
    for (auto& part : text->parts) pieces.push_back(std::move(part));
    pieces.emplace_back("}");
    return pieces;
  }
  if (auto* raw = std::get_if<RawBody>(&answer)) {
    Json headers = Json::object();
    for (const auto& [name, text] : raw->headers.entries()) headers[name] = text;
    pieces.emplace_back(R"({"bytes":")");
    pieces.push_back(base64_encode(raw->bytes.data(), raw->bytes.size()));
    Bytes().swap(raw->bytes);
    pieces.push_back(R"(","headers":)" + headers.dump(-1, ' ', false, Json::error_handler_t::replace) +
                     R"(,"ok":true})");
    return pieces;
  }
  Json envelope;
  if (auto* value = std::get_if<Json>(&answer)) {
    envelope = Json::object();
    envelope["ok"] = true;
    envelope["value"] = std::move(*value);
  } else {
    envelope = {{"ok", false}, {"error", std::get<ErrorAnswer>(answer).text}};
  }
  pieces.push_back(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
  return pieces;
}

// A reply the page waits for, released on the main thread only; a reply still pending when the
// loop has ended is left as it is.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, std::thread::id main)
      : reply(webkit_script_message_reply_ref(r)), main_thread(main) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply != nullptr && std::this_thread::get_id() == main_thread) webkit_script_message_reply_unref(reply);
  }

  // Main thread: the reply with its reference, once.
  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }

  WebKitScriptMessageReply* reply;
  std::thread::id main_thread;
};

// Answers `reply` with `text` built in `context`, and drops the reference to the reply.
void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

// How deep one argument of a call may nest (the argument itself is level 1). The pages' real
// arguments are a few levels deep; a deeper value is refused while the message is read, before
// anything copies, walks or writes it recursively, and is never built.
constexpr int kMaxArgumentDepth = 128;

// What the depth check saw while the message was read.
struct DepthCheck {
  std::string envelope_key;  // the message's key being read ("args", "cmd", ...)
  std::string argument_key;  // the argument being read, inside "args"
  bool too_deep = false;
  std::optional<std::string> deep_argument;  // the first argument that nests too deep
};

// Reads the message with the depth check: containers nested deeper than an argument may be are
// dropped unbuilt and noted in `check`.
Json parse_message(const std::string& text, DepthCheck& check) {
  // `depth` counts the containers open around the event: the message's own keys are at 1, the
  // arguments' keys at 2, and an argument's value opens its first container at 2.
  auto callback = [&check](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::key:
        if (depth == 1) check.envelope_key = parsed.get<std::string>();
        if (depth == 2 && check.envelope_key == "args") check.argument_key = parsed.get<std::string>();
        return true;
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth - 1 <= kMaxArgumentDepth) return true;
        if (!check.too_deep && check.envelope_key == "args" && !check.argument_key.empty()) {
          check.deep_argument = check.argument_key;
        }
        check.too_deep = true;
        return false;
      default:
        return true;
    }
  };
  return Json::parse(text, callback, false);
}

}  // namespace

Result<void> AppCore::create_web_context() {
  const std::string& id = context.identity.identifier;
  const std::string data = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // The pages speak the user's language: WebKitGTK's own (navigator.language, Accept-Language)
  // does not follow the process's locale by itself.
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const std::vector<std::string> tags = detail::language_tags(names);
  if (!tags.empty()) {
    std::vector<const gchar*> list;
    for (const std::string& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context, list.data());
  }
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_scheme, new WeakApp(weak_from_this()),
                                         [](gpointer p) { delete static_cast<WeakApp*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  for (const TrustedCertificate& trusted : context.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error);
    if (certificate == nullptr) {
      std::string text = error != nullptr ? error->message : "unreadable";
      g_clear_error(&error);
      return Err{"trusted certificate for " + trusted.host + ": " + text};
    }
    webkit_web_context_allow_tls_certificate_for_host(web_context, certificate, trusted.host.c_str());
    g_object_unref(certificate);
  }
  return ok;
}

// ---- the bridge -------------------------------------------------------------------------------

void AppCore::handle_message(WindowCore& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  struct Restore {
    AppCore& app;
    JSCContext* outer;
    ~Restore() { app.message_context = outer; }
  } restore{*this, std::exchange(message_context, jsc_value_get_context(value))};
  auto refuse = [&](const char* reason) {
    ZUVO_WARN(kIpcLog, "ipc_refused", {"window", window.label}, {"reason", reason});
    webkit_script_message_reply_return_error_message(reply, "refused");
  };
  // Only the top frame of this view, showing the application origin, holds the view's token.
  if (window.view == nullptr || !is_app_uri(webkit_web_view_get_uri(window.view))) return refuse("foreign_page");
  if (!jsc_value_is_string(value)) return refuse("malformed");
  std::string text;
  if (gchar* raw = jsc_value_to_string(value)) {
    text = raw;
    explicit_bzero(raw, text.size());
    g_free(raw);
  }
  DepthCheck depth;
  Json message = parse_message(text, depth);
  // The text may carry a secret (a recording key, a password): only the parsed copy goes on.
  explicit_bzero(text.data(), text.size());
  if (message.is_discarded() || !message.is_object()) return refuse("malformed");
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() ||
      !constant_time_equals(token->get_ref<const std::string&>(), window.token)) {
    return refuse("foreign_frame");
  }
  // The page's report that it has painted (the window waiting for it is shown), not a command.
  if (auto painted = message.find("painted"); painted != message.end()) {
    if (!painted->is_number_unsigned() || message.contains("cmd")) return refuse("malformed");
    paint_reported(window, painted->get<std::uint64_t>());
    send_reply(window.label, reply, R"({"ok":true,"value":null})");
    return;
  }
  // The bridge script asking for the next part of an answer (never a command).
  if (message.contains("part")) return send_part(window, message, reply);
  // The page script's own note that the title of an element under the pointer changed.
  if (auto hover = message.find("hover"); hover != message.end() && *hover == true) {
    refresh_hover(GTK_WIDGET(window.view));
    JSCValue* done = jsc_value_new_null(message_context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refuse("malformed");
  if (depth.too_deep) {
    if (!depth.deep_argument) return refuse("too_deep");
    // Answered as any argument that cannot be read.
    const std::string& command = cmd->get_ref<const std::string&>();
    ZUVO_WARN(kIpcLog, "ipc_args_too_deep", {"window", window.label}, {"command", command});
    make_responder(window, command, reply).reject("invalid args `" + *depth.deep_argument + "` for command `" + command +
                                          "`: recursion limit exceeded");
    return;
  }

  Request request;
  if (auto headers = message.find("headers"); headers != message.end() && !headers->is_null()) {
    if (!headers->is_object()) return refuse("malformed");
    for (const auto& [name, v] : headers->items()) {
      if (!v.is_string()) return refuse("malformed");
      request.headers.add(name, v.get<std::string>());
    }
  }
  if (auto body = message.find("body"); body != message.end()) {
    if (!body->is_string()) return refuse("malformed");
    auto bytes = base64_decode(body->get_ref<const std::string&>());
    if (!bytes) return refuse("malformed");
    request.payload = RawBody{std::move(*bytes), request.headers};
  } else if (auto args = message.find("args"); args != message.end()) {
    request.payload = std::move(*args);
  } else {
    request.payload = Json::object();
  }
  const std::string command = cmd->get<std::string>();
  Responder responder = make_responder(window, command, reply);
  dispatch(window, Invocation{window.label, command, std::move(request), std::move(responder)});
}

Responder AppCore::make_responder(WindowCore& window, const std::string& command,
                                  WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, main_thread);
  WeakApp weak = weak_from_this();
  std::weak_ptr<WindowCore> asker = window.weak_from_this();
  return Responder(command, [weak, pending, label = window.label, asker, page = window.page](Answer answer) {
    auto app = weak.lock();
    if (!app) return;
    auto send = [weak, pending, label, asker, page, pieces = encode_answer(std::move(answer))]() mutable {
      WebKitScriptMessageReply* taken = pending->take();
      if (taken == nullptr) return;
      auto live = weak.lock();
      std::optional<std::string> text;
      if (live) text = live->reply_text(asker, page, std::move(pieces));
      if (text) {
        live->send_reply(label, taken, std::move(*text));
      } else {
        webkit_script_message_reply_unref(taken);
      }
    };
    if (app->on_main_thread()) {
      send();
    } else {
      (void)app->queue->post(std::move(send));
    }
  });
}

std::optional<std::string> AppCore::reply_text(const std::weak_ptr<WindowCore>& asker, std::uint64_t page,
                                                std::vector<std::string> pieces) {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  if (size <= kAnswerPartBytes) return join_pieces(std::move(pieces));
  // Only the page that asked may take the parts; once it has gone (reloaded, closed), nobody.
  auto window = asker.lock();
  if (!window || window->view == nullptr || window->page != page) {
    ZUVO_DEBUG(kIpcLog, "ipc_answer_dropped", {"bytes", std::to_string(size)});
    return std::nullopt;
  }
  AnswerParts parts(std::move(pieces));
  const std::uint64_t id = ++next_parted_answer;
  const std::size_t count = parts.count();
  window->parted_answers.emplace(id, std::move(parts));
  return R"({"id":)" + std::to_string(id) + R"(,"parts":)" + std::to_string(count) + "}";
}

void AppCore::send_part(WindowCore& window, const Json& message, WebKitScriptMessageReply* reply) {
  const Json& id = message["part"];
  auto index = message.find("index");
  if (!id.is_number_unsigned() || index == message.end() || !index->is_number_unsigned()) {
    ZUVO_WARN(kIpcLog, "ipc_refused", {"window", window.label}, {"reason", "malformed"});
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  // Parts go out in order, each once, to the page they were kept for.
  auto it = window.parted_answers.find(id.get<std::uint64_t>());
  if (it == window.parted_answers.end() || it->second.taken() != index->get<std::uint64_t>()) {
    webkit_script_message_reply_return_error_message(reply, "The answer is no longer available.");
    return;
  }
  auto* part = new std::string(it->second.next());
  if (it->second.done()) window.parted_answers.erase(it);
  GBytes* bytes = g_bytes_new_with_free_func(part->data(), part->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, part);
  JSCValue* value = jsc_value_new_string_from_bytes(message_context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// WebKit reads the pages' messages and writes the replies' values in a script context of its own
// (one virtual machine, with its own string tables), which it releases once it has been idle for
// a while (about ten seconds) and makes anew for the next message. A reply value of any other
// virtual machine, a private one or a released context kept alive for a late answer, corrupts the
// string tables of both (crashes inside WebKit, when answering or when that machine ends). So an
// answer is built in the context WebKit uses at that moment, and none of its contexts is kept: while
// a message is handled, that message's own context; later, the context of a value WebKit has just
// handed over (the result of a call into a page), used at once for every answer then waiting.
// That call goes to the asking window's page (so that a busy page holds up no other page's
// answers), or to another page once that one has gone.
void AppCore::send_reply(const std::string& label, WebKitScriptMessageReply* reply, std::string text) {
  if (message_context != nullptr) {
    return_text(reply, message_context, text);
    return;
  }
  late_replies.push_back(LateReply{reply, std::move(text)});
  if (fetching_reply_context.contains(label)) return;
  std::vector<std::string> labels = other_windows(label);
  labels.push_back(label);
  fetch_reply_context(std::move(labels), 0);
}

std::vector<std::string> AppCore::other_windows(const std::string& label) const {
  std::vector<std::string> labels;
  for (const auto& [other, window] : windows) {
    if (other != label) labels.push_back(other);
  }
  return labels;
}

void AppCore::fetch_reply_context(std::vector<std::string> labels, int tries) {
  WebKitWebView* view = nullptr;
  std::string label;
  while (view == nullptr && !labels.empty()) {
    label = std::move(labels.back());
    labels.pop_back();
    auto it = windows.find(label);
    if (it != windows.end() && !fetching_reply_context.contains(label)) view = it->second->view;
  }
  // Each window's page may be left (reloaded, closed) while it is asked; a window whose page
  // changed is asked again, last.
  constexpr int kMaxTries = 8;
  if (view == nullptr || tries >= kMaxTries) {
    // No page is left to hand over a context: the pages that waited are gone with their windows.
    if (!fetching_reply_context.empty() || late_replies.empty()) return;
    ZUVO_WARN(kIpcLog, "ipc_answers_dropped", {"count", std::to_string(late_replies.size())});
    release_late_replies();
    return;
  }
  fetching_reply_context.insert(label);
  struct Fetch {
    WeakApp app;
    std::string label;
    int tries;
  };
  webkit_web_view_call_async_javascript_function(
      view, "return null;", -1, nullptr, nullptr, "zuvo-reply", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) g_error_free(error);
        auto app = fetch->app.lock();
        if (!app) {
          if (value != nullptr) g_object_unref(value);
          return;
        }
        app->fetching_reply_context.erase(fetch->label);
        if (value == nullptr) {
          // The page went away: another one, for the answers still waiting.
          if (app->late_replies.empty()) return;
          std::vector<std::string> again = app->other_windows(fetch->label);
          again.insert(again.begin(), fetch->label);
          app->fetch_reply_context(std::move(again), fetch->tries + 1);
          return;
        }
        std::vector<LateReply> waiting;
        waiting.swap(app->late_replies);
        JSCContext* context = jsc_value_get_context(value);
        for (auto& late : waiting) return_text(late.reply, context, late.text);
        g_object_unref(value);
      },
      new Fetch{weak_from_this(), label, tries});
}

void AppCore::release_late_replies() {
  for (auto& late : late_replies) webkit_script_message_reply_unref(late.reply);
  late_replies.clear();
}

void AppCore::dispatch(WindowCore& window, Invocation invocation) {
  if (invocation.command.rfind("plugin:", 0) == 0) {
    dispatch_framework(window, invocation);
    return;
  }
  if (!command_handler) {
    invocation.responder.reject("Command " + invocation.command + " not found");
    return;
  }
  const Responder responder = invocation.responder;
  const std::string name = invocation.command;
  try {
    App app = handle();
    command_handler(app, std::move(invocation));
  } catch (const std::exception& e) {
    ZUVO_ERROR(kIpcLog, "command_failed", {"command", name}, {"error", e.what()});
    responder.reject("Command " + name + " failed");
  } catch (...) {
    ZUVO_ERROR(kIpcLog, "command_failed", {"command", name});
    responder.reject("Command " + name + " failed");
  }
}

namespace {

bool event_command(AppCore& app, WindowCore& window, std::string_view command, Invocation& invocation) {
  Args args(invocation);
  const Responder& r = invocation.responder;
  auto event_name = [&]() -> Result<std::string> {
    auto name = args.string("event");
    if (!name) return name;
    if (!is_valid_event_name(*name)) return Err{invalid_event_name_text(*name)};
    return name;
  };
  auto payload = [&]() -> Result<Json> {
    auto v = args.value("payload", false);
    if (!v) return Err{v.error()};
    return *v == nullptr ? Json() : **v;
  };
  if (command == "listen") {
    auto name = event_name();
    if (!name) return r.reject(name.error()), true;
    auto handler = args.unsigned_integer("handler");
    if (!handler) return r.reject(handler.error()), true;
    const std::uint64_t id = ++app.next_event_id;
    window.listeners[id] = Listener{*name, *handler};
    r.resolve(id);
    return true;
  }
  if (command == "unlisten") {
    auto name = args.string("event");
    if (!name) return r.reject(name.error()), true;
    auto id = args.unsigned_integer("eventId");
    if (!id) return r.reject(id.error()), true;
    auto it = window.listeners.find(*id);
    if (it != window.listeners.end() && it->second.event == *name) window.listeners.erase(it);
    r.resolve(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto t = args.value("target");
      if (!t) return r.reject(t.error()), true;
      const Json& v = **t;
      if (v.is_string()) {
        target = v.get<std::string>();
      } else if (v.is_object() && v.value("kind", "") == "Any") {
        target.reset();
      } else if (v.is_object() && v.contains("label") && v["label"].is_string()) {
        target = v["label"].get<std::string>();
      } else {
        return r.reject("invalid args `target` for command `" + invocation.command + "`: invalid type: " +
                        json_kind(v) + ", expected a window label"),
               true;
      }
    }
    auto name = event_name();
    if (!name) return r.reject(name.error()), true;
    auto p = payload();
    if (!p) return r.reject(p.error()), true;
    app.emit_now(target, *name, *p);
    r.resolve(nullptr);
    return true;
  }
  return false;
}

bool window_command(AppCore& app, WindowCore& window, std::string_view command, Invocation& invocation) {
  const Responder& r = invocation.responder;
  if (window.window == nullptr) return r.reject("window `" + window.label + "` no longer exists"), true;
  GtkWindow* w = GTK_WINDOW(window.window);
  if (command == "start_dragging") {
    if (!window.press.valid) return r.reject("no pointer button is pressed on the window"), true;
    gtk_window_begin_move_drag(w, static_cast<gint>(window.press.button), window.press.x_root, window.press.y_root,
                               window.press.time);
    window.press.valid = false;
  } else if (command == "close") {
    app.request_close(window);
  } else if (command == "minimize") {
    gtk_window_iconify(w);
  } else if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  } else if (command == "is_decorated") {
    return r.resolve(gtk_window_get_decorated(w) != FALSE), true;
  } else if (command == "is_maximized") {
    return r.resolve(gtk_window_is_maximized(w) != FALSE), true;
  } else if (command == "is_fullscreen") {
    return r.resolve(window.fullscreen), true;
  } else {
    return false;
  }
  r.resolve(nullptr);
  return true;
}

bool app_command(AppCore& app, std::string_view command, Invocation& invocation) {
  const Identity& id = app.context.identity;
  if (command == "name") return invocation.responder.resolve(id.product_name), true;
  if (command == "version") return invocation.responder.resolve(id.version), true;
  if (command == "identifier") return invocation.responder.resolve(id.identifier), true;
  return false;
}

}  // namespace

void AppCore::dispatch_framework(WindowCore& window, Invocation& invocation) {
  const std::string& name = invocation.command;
  const auto bar = name.find('|');
  if (bar == std::string::npos) {
    invocation.responder.reject("Command " + name + " not found");
    return;
  }
  if (!context.grants.allows(window.label, name)) {
    ZUVO_WARN(kIpcLog, "command_not_allowed", {"command", name}, {"window", window.label});
    invocation.responder.reject(name + " not allowed on window `" + window.label + "`");
    return;
  }
  const std::string_view group = std::string_view(name).substr(7, bar - 7);
  const std::string_view command = std::string_view(name).substr(bar + 1);
  bool handled = false;
  try {
    if (group == "event") {
      handled = event_command(*this, window, command, invocation);
    } else if (group == "window") {
      handled = window_command(*this, window, command, invocation);
    } else if (group == "app") {
      handled = app_command(*this, command, invocation);
    } else {
      for (auto& plugin : plugins) {
        if (plugin->name() != group) continue;
        App app = handle();
        handled = plugin->invoke(app, command, invocation);
        break;
      }
    }
  } catch (const std::exception& e) {
    ZUVO_ERROR(kIpcLog, "command_failed", {"command", name}, {"error", e.what()});
    invocation.responder.reject("Command " + name + " failed");
    return;
  }
  if (!handled) invocation.responder.reject("Command " + name + " not found");
}

// ---- events -----------------------------------------------------------------------------------

void AppCore::emit_now(const std::optional<std::string>& label, const std::string& event, const Json& payload) {
  if (label) {
    auto it = windows.find(*label);
    if (it != windows.end()) deliver(*it->second, event, payload);
    return;
  }
  auto all = windows;
  for (auto& [l, w] : all) deliver(*w, event, payload);
}

void AppCore::deliver(WindowCore& window, const std::string& event, const Json& payload) {
  if (window.view == nullptr) return;
  Json listeners = Json::array();
  for (const auto& [id, listener] : window.listeners) {
    if (listener.event == event) listeners.push_back({{"id", id}, {"handler", listener.handler}});
  }
  if (listeners.empty() || !is_app_uri(webkit_web_view_get_uri(window.view))) return;
  const Json message = {{"event", event}, {"payload", payload}, {"listeners", std::move(listeners)}};
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(text.c_str()));
  // The web view reads the arguments but never takes the floating reference: held here and let
  // go after the call, or every event (ten a second while recording) stays in memory.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      window.view, "window.__ZUVO_INTERNALS__ && window.__ZUVO_INTERNALS__.event(message); return null;", -1,
      arguments, nullptr, "zuvo-event", nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
      },
      nullptr);
  g_variant_unref(arguments);
}

}  // namespace zuvo::webview::detail
