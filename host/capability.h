// What the page may call of the shell's own facilities ("plugin:" names), for
// the window "main" and pages of the app's own scheme.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/config.h"

namespace quorvel {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginName {
  std::string facility;
  std::string command;
};

// Splits "plugin:<facility>|<command>"; nothing for any other form.
std::optional<PluginName> parse_plugin_name(std::string_view name);

// Whether the capability grants the command to the page.
bool plugin_command_granted(const PluginName& name);

// The scope of the child-process facility's `execute`: only the shipped local
// model server with the single argument "serve".
bool execute_in_scope(const nlohmann::json& args);

// Whether the app's scheme serves this address: only the host "localhost". A
// page of any other host would be another origin with storage of its own.
bool app_uri_served(std::string_view uri);

// Whether the address is the window's page: one the app's scheme serves, or
// in a development build one of the development server's (and then only
// those).
bool page_uri_ours(std::string_view uri, bool development = config::kDevelopmentBuild);

// Whether an ipc: request may reach the router: it must come from the main
// web view while that shows the window's page, and any Origin header it
// carries must be that page's origin.
bool ipc_request_allowed(bool from_main_view, std::string_view page_uri, const char* origin_header,
                         bool development = config::kDevelopmentBuild);

// The fixed refusal for a command the capability does not grant.
std::string not_allowed_text(std::string_view name);

// The answer of a granted command that this shell does not carry out.
std::string not_available_text(std::string_view name);

}  // namespace quorvel
