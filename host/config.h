// Settings compiled into the executable: identity, the one window, the page's
// content-security policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::config {

inline constexpr std::string_view kProductName = "Quorvel";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kBundleIdentifier = "app.quorvel.desktop";

// The page is served on this scheme; its origin owns local storage, so the
// name never changes.
inline constexpr std::string_view kAppScheme = "quorvel-app";
inline constexpr std::string_view kAppOrigin = "quorvel-app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Quorvel";
inline constexpr std::string_view kWindowContent = "index.html";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 500;

// Environment variable that allows WebDriver automation when set to "1".
inline constexpr std::string_view kWebDriverEnv = "QUORVEL_WEBDRIVER";

// The policy sent with every HTML page; `script_hashes` are added to script-src,
// and `extra_connect`, when not empty, to connect-src. The one-argument form
// adds the test stand-in for the AI services when there is one.
std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view extra_connect);
std::string content_security_policy(const std::vector<std::string>& script_hashes);

}  // namespace quorvel::config
