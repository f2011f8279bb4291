-- The installation hooks, called by the installer in this order.
local zep = require("zep")

function install_init()
  demo_report("install_init: " .. demo_product_name .. " " .. demo_version
              .. (global_silent_install and " (silent)" or ""))
end

-- The window's thread: the folder the user chose arrives here.
function before_install()
  global_install_path = native_ui_install_path
  demo_report("before_install: installing into " .. global_install_path)
end

-- The worker thread: the real work.
function install_application()
  local folder = global_install_path
  demo_report("folder created: " .. tostring(lua_create_directory(folder)))
  demo_report("payload unpacked: " .. tostring(lua_uncompress("", folder)))
  local exe = demo_join(folder, global_main_app_name)
  -- The uninstaller, and the entry that lets Apps & Features run it.
  local uninstaller = demo_join(folder, "uninstall.exe")
  demo_report("uninstaller written: " .. tostring(zep.write_uninstaller(uninstaller)))
  demo_report("uninstall entry: " .. tostring(zep.write_uninstall_entry{
    id = demo_entry_id, name = demo_product_name, version = demo_version, publisher = demo_publisher,
    folder = folder, icon = exe, uninstaller = uninstaller,
  }))
  if demo_options.desktop_shortcut then
    lua_create_desktop_shortcut(exe, "", "", demo_product_name, "Start " .. demo_product_name)
    demo_report("desktop shortcut created")
  end
  if demo_options.startmenu_shortcut then
    lua_create_startmenu_shortcut(exe, "", "", demo_product_name, "Start " .. demo_product_name, demo_product_name, false)
    demo_report("start-menu shortcut created")
  end
  if not global_silent_install then
    lua_sleep(3000) -- a real product copies more than two text files
  end
end

function before_complete()
  demo_report("before_complete: " .. demo_join(global_install_path, global_main_app_name) .. " exists: "
              .. tostring(lua_path_exist(demo_join(global_install_path, global_main_app_name))))
end

-- After the run button and once more when the window has closed.
function after_complete()
  demo_report("after_complete")
end

-- The check boxes of the window: name and new state.
function handle_ui_checkbox(kind, name, checked)
  if demo_options[name] ~= nil then
    demo_options[name] = checked
    demo_report("option " .. name .. " = " .. tostring(checked))
  end
end
