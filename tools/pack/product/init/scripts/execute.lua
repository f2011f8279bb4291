-- The installation hooks. The installer calls them in this order; a hook that
-- is not defined is skipped.
local zep = require("zep")

-- Main thread, before the window (or the silent installation) starts. An
-- earlier copy of the product is looked for: its folder is used (the window
-- shows it), and a setup older than the copy refuses to run (exit code 1638).
function install_init()
  local plan = zep.begin_install()
  log("setup starts: " .. plan.action .. (global_silent_install and " (silent)" or ""))
end

-- Main thread: the user pressed Install (or the silent run starts). The
-- folder chosen is in native_ui_install_path. Programs that run from it are
-- closed (the window asks first; "No" cancels with exit code 1602).
function before_install()
  global_install_path = native_ui_install_path
  zep.close_running_programs(global_install_path)
end

-- The window's worker thread (the main thread when silent): the work. A step
-- that fails is recorded (exit code 1603, the window's failure page) and
-- nothing is registered after it.
function install_application()
  local folder = global_install_path
  lua_create_directory(folder)
  if not zep.install_payload(folder) then return end
  if global_main_app_name ~= "" and options.desktop_shortcut then
    zep.desktop_shortcut(zep.join(folder, global_main_app_name), global_product.name,
                         {description = "Start " .. global_product.name})
  end
  -- The uninstaller, the Apps & Features entry, what an earlier version had
  -- and this one has not, and the record of this copy, last.
  zep.complete_install{folder = folder}
end

-- The same thread as install_application, after it (not after a failure).
function before_complete()
  log("installed into " .. global_install_path)
end

-- Main thread: the completion page's run button, and once more at the end.
function after_complete()
end

-- Main thread: a check box of the skin changed (kind is "selectchanged").
function handle_ui_checkbox(kind, name, checked)
  if name == "desktop_shortcut" then options.desktop_shortcut = checked end
end
