-- The uninstaller's hooks: the same order as the installer's.
local zep = require("zep")

function install_init()
  demo_report("removing " .. demo_product_name .. " from " .. uninstall_run.folder
              .. (global_silent_install and " (silent)" or ""))
end

-- The user pressed Uninstall (or the run is silent). A running Zep Demo is
-- ended: silently at once, after asking in the window.
function before_install()
  local go_on = zep.close_program(demo_program, {
    silent = global_silent_install, title = "Uninstall " .. demo_product_name,
    text = demo_product_name .. " is running. Close it and remove it from this computer?",
  })
  if not go_on then
    demo_report("kept: the user let " .. demo_program .. " run")
    zep.finish_uninstall(uninstall_run)
    os.exit(0)
  end
end

-- The worker thread: exactly what the installer made, nothing the user made.
function install_application()
  local folder = uninstall_run.folder
  zep.remove_shortcuts(zep.join(folder, demo_program), demo_product_name)
  -- The program notes its starts beside itself: the product's own file.
  local notes = zep.join(folder, "launched.txt")
  if zep.is_file(notes) then lua_delete_file(notes) end
  zep.remove_uninstall_entry(demo_entry_id)
  zep.remove_uninstaller(uninstall_run)
  local removed, stayed = zep.remove_payload(folder)
  demo_report("removed " .. removed .. " file(s); " .. #stayed .. " item(s) stay")
  if not global_silent_install then
    lua_sleep(1500) -- the progress page, for a moment
  end
end

function before_complete()
  demo_report("finished")
end

-- Last (and once more when the window has closed): the copy removes itself.
function after_complete()
  zep.finish_uninstall(uninstall_run)
end
