#include "platform/notify.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvex::platform {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

}  // namespace

void postNotification(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return;
  const std::string interface(name.substr(0, dot));
  const std::string member(name.substr(dot + 1));
  std::string path = "/" + interface;
  std::replace(path.begin(), path.end(), '.', '/');
  if (!g_dbus_is_interface_name(interface.c_str()) || !g_dbus_is_member_name(member.c_str()) ||
      !g_variant_is_object_path(path.c_str())) {
    return;
  }

  // A connection of our own for each post rather than the process-wide shared one: the shared
  // connection ends the whole process when the bus goes away, which a library must not impose on
  // the application that hosts it. Posts are rare, so the extra handshake costs nothing that
  // matters.
  std::unique_ptr<gchar, GFree> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return;
  std::unique_ptr<GDBusConnection, GObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!connection) return;
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  if (g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), interface.c_str(),
                                    member.c_str(), nullptr, nullptr)) {
    // Sent before we return, so that a short-lived caller that exits next still delivers it.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

}  // namespace orvex::platform
