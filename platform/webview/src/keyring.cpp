/*
 * Lets pages read, store and delete passwords through libsecret, limited to entries whose service
 * is the program's own identifier. invoke checks the command, the arguments and the service, then
 * starts an asynchronous call and returns; the answer comes from that call's callback. A heap copy
 * of the Responder travels along as the callback's data and is freed there.
 */
#include "zuvo/webview/plugins/keyring.hpp"

#include <libsecret/secret.h>

#include "core.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview {

namespace {

// Static because the schema has to outlive the asynchronous calls that use it. With
// DONT_MATCH_NAME, items are found by their attributes alone, whatever schema name they were
// stored under.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "zuvo.webview.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The keys are literals, so the table gets no function to free them; the values are copies that it
// frees. The caller owns the returned reference.
GHashTable* attributes(const std::string& service, const std::string& user) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), g_strdup(user.c_str()));
  return table;
}

// Takes over `error` and frees it, so the caller must not touch it afterwards. Null gives a
// general text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "the secret store failed";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::unique_ptr<Keyring> Keyring::create() { return std::unique_ptr<Keyring>(new Keyring()); }

bool Keyring::invoke(App& app, std::string_view command, Invocation& invocation) {
  if (command != "get_password" && command != "set_password" && command != "delete_password") return false;
  detail::Args args(invocation);
  const Responder& r = invocation.responder;
  auto service = args.string("service");
  // Returning true after a refusal means the command was dealt with; false is kept for commands
  // that are not handled here.
  if (!service) return r.reject(service.error()), true;
  auto user = args.string("user");
  if (!user) return r.reject(user.error()), true;
  // The pages reach only this program's own secrets, stored under its identifier; the secrets
  // of every other application in the user's store stay out of their reach.
  if (*service != app.context().identity.identifier) {
    ZUVO_WARN("zuvo::webview::keyring", "service_not_allowed", {"window", invocation.window});
    return r.reject("Not allowed to use the secrets of another application"), true;
  }
  GHashTable* attrs = attributes(*service, *user);
  // Has to outlive this call. The callback of whichever operation starts takes it into a
  // unique_ptr; a path that starts none must delete it.
  auto* pending = new Responder(r);

  if (command == "get_password") {
    secret_password_lookupv(
        schema(), attrs, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
          GError* error = nullptr;
          gchar* password = secret_password_lookup_finish(result, &error);
          detail::guarded("keyring", [&] {
            if (error != nullptr) return responder->reject(take_error(error));
            // No matching entry is not an error: libsecret gives null without setting one, and the
            // page receives null.
            if (password == nullptr) return responder->resolve(nullptr);
            responder->resolve(std::string(password));
          });
          // The page's answer was built from a copy, so libsecret's own buffer is released here,
          // by the function that also wipes it.
          if (password != nullptr) secret_password_free(password);
        },
        pending);
  } else if (command == "set_password") {
    auto password = args.string("password");
    if (!password) {
      // No callback will run on this path, so the responder copy and the table are both released
      // by hand.
      delete pending;
      g_hash_table_unref(attrs);
      return r.reject(password.error()), true;
    }
    // A label for people browsing their secret store; lookups go by the attributes, not by this
    // text.
    const std::string label = "Password for '" + *user + "' on '" + *service + "'";
    secret_password_storev(
        schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), password->c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
          GError* error = nullptr;
          const bool stored = secret_password_store_finish(result, &error);
          detail::guarded("keyring", [&] { stored ? responder->resolve(nullptr) : responder->reject(take_error(error)); });
        },
        pending);
    // Must follow the store call, which reads these characters. libsecret works on its own copy
    // from then on.
    std::fill(password->begin(), password->end(), '\0');
  } else {
    secret_password_clearv(
        schema(), attrs, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
          GError* error = nullptr;
          // The return value, false when nothing matched, is not looked at: deleting an absent
          // password resolves like any other deletion.
          secret_password_clear_finish(result, &error);
          detail::guarded("keyring", [&] {
            error != nullptr ? responder->reject(take_error(error)) : responder->resolve(nullptr);
          });
        },
        pending);
  }
  g_hash_table_unref(attrs);
  return true;
}

}  // namespace zuvo::webview
