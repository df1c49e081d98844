// The tray icon that keeps a classroom computer's program reachable while its window is
// hidden: created once when the web interface first turns it on, then only shown or hidden.
// Its quit item ends nothing itself: it asks the main window's web interface to finish its
// exit work, which then quits the program.
#pragma once

#include "platform/shell.h"
#include "support/result.h"

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view k_classroom_tray_id = "classroom-background";
inline constexpr char k_classroom_tray_tooltip[] = "Orvane · 教室端正在后台运行";
inline constexpr std::string_view k_tray_item_open = "open";
inline constexpr char k_tray_item_open_text[] = "打开课件库";
inline constexpr std::string_view k_tray_item_quit = "quit";
inline constexpr char k_tray_item_quit_text[] = "退出软件";
inline constexpr std::string_view k_tray_quit_event = "classroom-tray-quit";
inline constexpr char k_no_tray_icon_image[] = "未找到软件托盘图标。";

// Body of `set_classroom_tray`. Main thread.
[[nodiscard]] Result<void> build_classroom_tray(platform::Shell& shell, bool enabled);

// The tray's handlers; they report nothing, a failure inside leaves everything as it is.
void on_tray_menu_event(platform::Shell& shell, std::string_view item_id);
void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event);

} // namespace orvane::app
