-- The installation hooks, called by the installer in this order.
function install_init()
  demo_report("install_init: " .. demo_product_name .. " " .. demo_version)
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
  local key = demo_uninstall_key
  lua_reg_create("HKEY_CURRENT_USER", key)
  lua_reg_add("HKEY_CURRENT_USER", key, "DisplayName", "REG_SZ", demo_product_name, true)
  lua_reg_add("HKEY_CURRENT_USER", key, "DisplayVersion", "REG_SZ", demo_version, true)
  lua_reg_add("HKEY_CURRENT_USER", key, "InstallLocation", "REG_SZ", folder, true)
  lua_reg_add("HKEY_CURRENT_USER", key, "DisplayIcon", "REG_SZ", exe, true)
  lua_reg_add("HKEY_CURRENT_USER", key, "NoModify", "REG_DWORD", 1, true)
  demo_report("uninstall entry: " .. tostring(lua_registry_query("HKEY_CURRENT_USER", key, "DisplayName")))
  if demo_options.desktop_shortcut then
    lua_create_desktop_shortcut(exe, "", "", demo_product_name, "Start " .. demo_product_name)
    demo_report("desktop shortcut created")
  end
  if demo_options.startmenu_shortcut then
    lua_create_startmenu_shortcut(exe, "", "", demo_product_name, "Start " .. demo_product_name, demo_product_name, false)
    demo_report("start-menu shortcut created")
  end
  lua_sleep(3000) -- a real product copies more than two text files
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
