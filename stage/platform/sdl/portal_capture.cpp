/*
 * Takes one screenshot through the desktop portal over a private session-bus connection and turns
 * its PNG into pixels. PortalScreenshot subscribes to the Response signal on the request path it
 * predicts from the connection's unique name and a token, makes the Screenshot call, subscribes
 * again if the portal named a different path, then spins a private main context until OnResponse
 * fills the Answer or a timer fires. The answer's URI becomes a local path that ReadPng reads and
 * that is then deleted. Every failure becomes one sentence in the outcome's why, and once the
 * connection exists, every path releases it, the subscription and the context.
 */
#include "stage/platform/sdl/portal_capture.h"

#include <gio/gio.h>
#include <png.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

#include "stage/picture/picture.h"

namespace stage {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The command that stores GNOME's answer for programs outside a sandbox, as its dialog would.
constexpr const char* kGrantHint =
    "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
    "/org/freedesktop/impl/portal/PermissionStore --method "
    "org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "
    "\"['yes']\"";

// These deleters let unique_ptr release GLib objects on each early return; unique_ptr skips the
// deleter for null, so an empty ErrorPtr costs nothing.
struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
struct ObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};

// The portal's answer to one request, filled by its Response signal.
struct Answer {
  bool received = false;
  // The starting value is one the branches below would treat as a refusal, but it is read only
  // after received is true.
  guint32 response = 2;
  std::string uri;
};

// Runs on the private context during Iterate. Parameters of any other shape are ignored, so the
// wait goes on until the timer. The "@" format hands over a reference to the results dictionary,
// released by owned; the "&s" uri points into it and is copied into answer.uri before that
// release.
void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto& answer = *static_cast<Answer*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
  const VariantPtr owned(results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri)) answer.uri = uri;
  answer.received = true;
}

// Sets the flag that Iterate watches and removes itself, so it fires at most once.
gboolean OnTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// The object path the portal gives a request made with `token` by the connection `unique`
// (":1.42" becomes "1_42").
std::string RequestPath(const std::string& unique, const std::string& token) {
  // Only a colon in first place is dropped: rfind finds the last colon, and that lies at 0 only
  // when the sole colon leads.
  std::string sender = unique.substr(unique.rfind(':') == 0 ? 1 : 0);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Turns the D-Bus error name of a failed call into a sentence for the user. An error with no
// remote name gives an empty name and falls to the generic sentence. A copy is worked on because
// the caller's error is const and stripping the remote prefix rewrites the message in place.
std::string CallProblem(const GError& error) {
  ErrorPtr copy(g_error_copy(&error));
  gchar* remote = g_dbus_error_get_remote_error(copy.get());
  const std::string name = remote != nullptr ? remote : "";
  g_free(remote);
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return "no desktop portal runs on the session bus";
  }
  if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownObject") {
    return "the desktop portal offers no Screenshot interface";
  }
  g_dbus_error_strip_remote_error(copy.get());
  return std::string("the screenshot portal failed (") + copy->message + ")";
}

// Runs `context` until `done` holds.
template <typename Done>
void Iterate(GMainContext* context, Done done) {
  while (!done()) g_main_context_iteration(context, TRUE);
}

}  // namespace

bool ReadPng(const std::string& path, DesktopPicture& picture, std::string& why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    why = std::string("its file is not a PNG picture (") + image.message + ")";
    return false;
  }
  // The product is taken in 64 bits so that a large width times height cannot wrap before the
  // comparison; the check comes before any pixel memory is taken.
  if (image.width == 0 || image.height == 0 ||
      std::uint64_t(image.width) * image.height > std::uint64_t(kMaxPicturePixels)) {
    png_image_free(&image);
    why = "its picture has no usable size";
    return false;
  }
  // Either way the words come out as 0xAARRGGBB.
  image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  DesktopPicture read;
  read.width = static_cast<std::int32_t>(image.width);
  read.height = static_cast<std::int32_t>(image.height);
  read.pixels.resize(std::size_t(image.width) * image.height);
  // The row stride is width * 4 bytes, one 32-bit word per pixel, so rows land back to back in the
  // vector.
  if (png_image_finish_read(&image, nullptr, read.pixels.data(),
                            static_cast<png_int_32>(image.width * 4), nullptr) == 0) {
    why = std::string("its PNG file is damaged (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  // Clearing the top byte leaves 0x00RRGGBB: 0xFF336699 becomes 0x00336699.
  for (std::uint32_t& p : read.pixels) p &= 0xFFFFFF;
  picture = std::move(read);
  return true;
}

PortalOutcome PortalScreenshot(std::chrono::milliseconds answer_wait) {
  PortalOutcome outcome;
  // A connection of its own, closed again at the end: GLib's shared one would end the process
  // if the bus went away later in the show.
  GError* raw_error = nullptr;
  // Both steps share raw_error, and the second runs only when the first gave an address, so at
  // most one error is ever set.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  GDBusConnection* bus = nullptr;
  if (address != nullptr) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    g_free(address);
  }
  const ErrorPtr bus_error(raw_error);
  if (bus == nullptr) {
    outcome.why = std::string("no session D-Bus to reach the screenshot portal (") +
                  (bus_error ? bus_error->message : "unknown reason") + ")";
    return outcome;
  }
  const std::unique_ptr<GDBusConnection, ObjectDeleter> owned_bus(bus);

  // The answer comes as a signal on the request's own object; it is subscribed to before the
  // call, so that a quick portal's answer cannot come first.
  GMainContext* context = g_main_context_new();
  // As the thread default, the private context receives the subscriptions' callbacks, and the
  // thread's own default context is left untouched.
  g_main_context_push_thread_default(context);
  // The process id in the token gives two copies of the program running at once different request
  // paths.
  const std::string token = "birthday_show_" + std::to_string(getpid());
  std::string request = RequestPath(g_dbus_connection_get_unique_name(bus), token);
  Answer answer;
  auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request",
                                              "Response", path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, OnResponse,
                                              &answer, nullptr);
  };
  guint subscription = subscribe(request);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  // One bound serves both the call and the wait for the Response signal below, so the whole can
  // take up to twice answer_wait: 30000 ms gives a 30 s call timeout and then up to 30 s more.
  const int call_wait = static_cast<int>(answer_wait.count());
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      call_wait, nullptr, &raw_error));
  const ErrorPtr call_error(raw_error);
  // A failed call ends here; the subscription made before it is still released below.
  if (reply == nullptr) {
    outcome.why = CallProblem(*call_error);
  } else {
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (handle != request) {
      // Portals older than the handle token name the request themselves.
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      // handle points into reply, so it is copied into request before reply goes away.
      request = handle;
      subscription = subscribe(request);
    }
    bool timed_out = false;
    // Attached to the private context, the timer can fire only inside Iterate's loop.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(answer_wait.count()));
    g_source_set_callback(timeout, OnTimeout, &timed_out, nullptr);
    g_source_attach(timeout, context);
    Iterate(context, [&] { return answer.received || timed_out; });
    // The timer is destroyed at once, so it can never write to timed_out once that local is gone.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!answer.received) {
      // Withdraw the request, so that a dialog still up goes away.
      g_dbus_connection_call(bus, kPortalName, request.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
      // The Close call above does not wait for a reply; flushing makes sure its message has left
      // before the connection is closed below.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      outcome.why = "the screenshot portal gave no answer within " +
                    std::to_string(answer_wait.count() / 1000) +
                    " s (a permission dialog that nobody answered?)";
    } else if (answer.response == 1) {
      // Response code 1 is taken as cancelled; every other non-zero code is taken as a refusal.
      outcome.why = "the screenshot was cancelled";
    } else if (answer.response != 0) {
      outcome.why = std::string("the screenshot permission was refused (to grant it: ") +
                    kGrantHint + ")";
    } else {
      gchar* host = nullptr;
      // A URI that is not a file: URI gives null here, which the no-local-file branch below
      // reports with the URI quoted.
      gchar* file = g_filename_from_uri(answer.uri.c_str(), &host, nullptr);
      // A file on another host (file://name/path) is none of this machine's to read or delete.
      const bool elsewhere = host != nullptr && std::string_view(host) != "localhost";
      g_free(host);
      if (elsewhere) {
        g_free(file);
        file = nullptr;
      }
      if (file == nullptr) {
        outcome.why = "the screenshot portal answered with no local file (\"" + answer.uri + "\")";
      } else {
        const std::string path = file;
        g_free(file);
        std::string why;
        // outcome.picture is filled only when ReadPng succeeds; otherwise why carries ReadPng's
        // reason.
        outcome.ok = ReadPng(path, outcome.picture, why);
        if (!outcome.ok) outcome.why = "the screenshot portal's answer is unusable: " + why;
        // The portal leaves its file to the caller; this program keeps no files.
        unlink(path.c_str());
      }
    }
  }
  // Unsubscribing before the close keeps any late Response from reaching answer, a local of this
  // function.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  // Popping puts back whichever context was the thread's default before, so the caller's main loop
  // is unaffected.
  g_main_context_pop_thread_default(context);
  // What the context still holds (the unsubscription's notice) goes with it.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  return outcome;
}

}  // namespace stage
