/*
 * Writes a proxy option list to the desktop. GSettings is always tried, and on KDE kioslaverc is
 * also rewritten through a temporary file and a rename. SetPerConnectionOptions joins both
 * results. Refresh flushes pending GSettings writes, and SettingsChanged asks KIO over the session
 * bus to read its configuration again. The environment is fixed once, at construction.
 */
#include "gui/DesktopProxyOptions.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/DesktopProxySettings.h"

namespace pelorin {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

// The schema is looked up through the default source and its parents before g_settings_new runs,
// because g_settings_new aborts the process on a missing schema; here a desktop without it just
// gets false.
bool SchemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kProxySchema, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

}  // namespace

TDesktopProxyOptions::TEnvironment TDesktopProxyOptions::FromProcessEnvironment() {
  TEnvironment environment;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // KDE is detected only when the variable is set; IsKdeDesktop judges its value.
  environment.Kde = desktop != nullptr && IsKdeDesktop(desktop);
  // g_get_user_config_dir resolves XDG_CONFIG_HOME, falling back to ~/.config.
  environment.KioslavercPath = std::string(g_get_user_config_dir()) + "/kioslaverc";
  return environment;
}

TDesktopProxyOptions::TDesktopProxyOptions(TEnvironment environment)
    : environment_(std::move(environment)) {}

bool TDesktopProxyOptions::SetPerConnectionOptions(const TInternetPerConnOptionList& options) {
  bool written = WriteGSettings(options);
  // The kioslaverc write comes before "&& written", so it runs even after a GSettings failure; the
  // result is true only when every attempted write succeeded.
  if (environment_.Kde) written = WriteKioslaverc(options) && written;
  return written;
}

bool TDesktopProxyOptions::WriteGSettings(const TInternetPerConnOptionList& options) {
  if (!SchemaInstalled()) return false;
  const TDesktopProxy proxy = DesktopProxyFromOptions(options);
  SettingsPtr settings(g_settings_new(kProxySchema));
  SettingsPtr http(g_settings_get_child(settings.get(), "http"));
  SettingsPtr https(g_settings_get_child(settings.get(), "https"));

  // g_settings_set_strv needs a null-terminated array; the pointers point into proxy.IgnoreHosts,
  // which lives until the function returns. An empty host list becomes an array holding only the
  // terminator.
  std::vector<const char*> ignore;
  for (const auto& host : proxy.IgnoreHosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);

  // Turning on: the address first, then the mode, so that a reader reacting to the mode
  // change already finds the address. Turning off: the mode first.
  bool ok = true;
  auto writeMode = [&] {
    // Each call comes before "&& ok", so every write is still attempted after an earlier one
    // failed.
    ok = g_settings_set_string(settings.get(), "mode", proxy.Manual ? "manual" : "none") && ok;
  };
  if (!proxy.Manual) writeMode();
  ok = g_settings_set_strv(settings.get(), "ignore-hosts", ignore.data()) && ok;
  // The http and https children get the same host and port.
  for (GSettings* scheme : {http.get(), https.get()}) {
    ok = g_settings_set_string(scheme, "host", proxy.Host.c_str()) && ok;
    ok = g_settings_set_int(scheme, "port", proxy.Port) && ok;
  }
  if (proxy.Manual) writeMode();
  return ok;
}

bool TDesktopProxyOptions::WriteKioslaverc(const TInternetPerConnOptionList& options) {
  const std::string& path = environment_.KioslavercPath;
  std::string existing;
  {
    // A missing or unreadable file leaves the stream empty, so UpdateKioslaverc receives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    existing = text.str();
  }
  const std::string updated = UpdateKioslaverc(existing, DesktopProxyFromOptions(options));
  // Written beside and renamed over, so a reader never sees half a file.
  g_autofree gchar* folder = g_path_get_dirname(path.c_str());
  // Creates the config folder with owner-only permissions if absent; the result is not checked, so
  // a failure surfaces when the temporary file cannot be written.
  g_mkdir_with_parents(folder, 0700);
  const std::string temporary = path + ".pelorin-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << updated;
    // On a failed write the function returns false and the original file is left untouched.
    if (!out.flush()) return false;
  }
  // On POSIX, rename replaces an existing file in one step.
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// g_settings_sync blocks until pending GSettings writes are written out.
void TDesktopProxyOptions::Refresh() { g_settings_sync(); }

void TDesktopProxyOptions::SettingsChanged() {
  if (!environment_.Kde) return;
  // Without a session bus the signal is skipped silently; the returned reference is dropped below.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // A broadcast (no destination) carrying one empty string; the flush runs before the unref so the
  // message leaves the process.
  g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace pelorin
