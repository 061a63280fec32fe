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

// A development build (cmake -DQUORVEL_DEV_SERVER=ON) loads the page from the
// page's development server (npm run dev) instead of the embedded assets; the
// bridge, the command channel and the policy then hold for that origin, and
// the app's scheme shows nothing.
#ifdef QUORVEL_DEV_SERVER
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

// The origin of the page the window shows, and the address it starts at.
constexpr std::string_view page_origin(bool development = kDevelopmentBuild) {
  return development ? kDevServerOrigin : kAppOrigin;
}
std::string start_address(bool development = kDevelopmentBuild);

// The program's name on the desktop: the window's WM_CLASS and application id,
// which the desktop entry (packaging/app.quorvel.desktop.in) names as its
// StartupWMClass so that the launcher groups the window with it.
inline constexpr std::string_view kProgramName = "quorvel";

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

// The same policy for the development server's page, which carries no hashes
// and also reaches the server's own live-reload socket. A development build
// has the web view apply it to every page, as if the server had sent it.
std::string development_content_security_policy();

}  // namespace quorvel::config
