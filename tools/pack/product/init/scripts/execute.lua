-- The installation hooks. The installer calls them in this order; a hook that
-- is not defined is skipped.
local zep = require("zep")

-- Main thread, before the window (or the silent installation) starts.
function install_init()
  log("setup starts" .. (global_silent_install and " (silent)" or ""))
end

-- Main thread: the user pressed Install (or the silent run starts). The
-- folder chosen is in native_ui_install_path.
function before_install()
  global_install_path = native_ui_install_path
end

-- The window's worker thread (the main thread when silent): the work.
function install_application()
  local folder = global_install_path
  lua_create_directory(folder)
  lua_uncompress("", folder)
  local uninstaller = zep.join(folder, "uninstall.exe")
  zep.write_uninstaller(uninstaller)
  zep.write_uninstall_entry{
    id = product.entry_id, name = product.name, version = product.version, publisher = product.publisher,
    folder = folder, uninstaller = uninstaller,
  }
  if global_main_app_name ~= "" and product.desktop_shortcut then
    lua_create_desktop_shortcut(zep.join(folder, global_main_app_name), "", "", product.name, "Start " .. product.name)
  end
end

-- The same thread as install_application, after it.
function before_complete()
  log("installed into " .. global_install_path)
end

-- Main thread: the completion page's run button, and once more at the end.
function after_complete()
end

-- Main thread: a check box of the skin changed (kind is "selectchanged").
function handle_ui_checkbox(kind, name, checked)
  if name == "desktop_shortcut" then product.desktop_shortcut = checked end
end
