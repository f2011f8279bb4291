-- The installation hooks, called by the installer in this order.
local zep = require("zep")
local product = global_product

-- Before the window: an earlier copy of the product is looked for. Its folder
-- is the one the window shows (and a silent run uses); an older setup than
-- the copy refuses to run (exit code 1638).
function install_init()
  local plan = zep.begin_install()
  demo_report("install_init: " .. product.name .. " " .. product.version .. " (" .. plan.action .. ")"
              .. (global_silent_install and " (silent)" or ""))
end

-- The window's thread: the folder the user chose arrives here. Programs
-- that run from it are closed first (the window asks; "No" cancels).
function before_install()
  global_install_path = native_ui_install_path
  demo_report("before_install: installing into " .. global_install_path)
  zep.close_running_programs(global_install_path)
end

-- The worker thread: the real work. A step that fails ends it (exit code
-- 1603, the window's failure page) and nothing is registered after it.
function install_application()
  local folder = global_install_path
  demo_report("folder created: " .. tostring(lua_create_directory(folder)))
  local unpacked = zep.install_payload(folder)
  demo_report("payload unpacked: " .. tostring(unpacked))
  if not unpacked then return end
  local exe = zep.join(folder, global_main_app_name)
  if demo_options.desktop_shortcut then
    zep.product_desktop_shortcut(exe, product.name, {description = "Start " .. product.name})
    demo_report("desktop shortcut created")
  end
  if demo_options.startmenu_shortcut then
    zep.product_startmenu_shortcut(exe, product.name, product.name, {description = "Start " .. product.name})
    demo_report("start-menu shortcut created")
  end
  -- .zepdemo files open in the program, which starts by name from Run, and
  -- its folder is on PATH: the machine's (the user's for a per-user copy).
  -- The record keeps each of them; the uninstaller takes them back.
  zep.register_file_type{extension = ".zepdemo", prog_id = product.id .. ".Document", name = product.name .. " document",
                         program = exe}
  zep.register_app_path(exe)
  demo_report("on PATH: " .. tostring(zep.add_to_path(folder)))
  -- The uninstaller, the Apps & Features entry, what an earlier version had
  -- and this one has not, and the record of this copy, last.
  demo_report("registered: " .. tostring(zep.complete_install{folder = folder, icon = exe}))
  if not global_silent_install and not global_silent_progress then
    lua_sleep(3000) -- a real product copies more than two text files
  end
end

function before_complete()
  demo_report("before_complete: " .. zep.join(global_install_path, global_main_app_name) .. " exists: "
              .. tostring(lua_path_exist(zep.join(global_install_path, global_main_app_name))))
end

-- After the run button and once more when the window has closed.
function after_complete()
  demo_report("after_complete" .. (zep.failed() and (": failed, " .. zep.failed()) or ""))
end

-- The check boxes of the window: name and new state.
function handle_ui_checkbox(kind, name, checked)
  if demo_options[name] ~= nil then
    demo_options[name] = checked
    demo_report("option " .. name .. " = " .. tostring(checked))
  end
end
