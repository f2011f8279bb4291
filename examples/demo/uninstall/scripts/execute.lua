-- The uninstaller's hooks: the same order as the installer's.
local zep = require("zep")
local product = global_product

function install_init()
  demo_report("removing " .. product.name .. " from " .. uninstall_run.folder
              .. (global_silent_install and " (silent)" or ""))
end

-- The user pressed Uninstall (or the run is silent). Programs that run from
-- the install folder are closed: silently at once, after asking in the
-- window ("No" keeps everything as it is).
function before_install()
  zep.close_running_programs(uninstall_run.folder, {
    caption = "Uninstall " .. product.name,
    text = product.name .. " must close these programs before it is removed:",
  })
end

-- The worker thread: exactly what the installed copy's record names, nothing
-- the user made.
function install_application()
  local folder = uninstall_run.folder
  -- The program notes its starts beside itself: the product's own file.
  local notes = zep.join(folder, "launched.txt")
  if zep.is_file(notes) then lua_delete_file(notes) end
  local removed, stayed = zep.uninstall(uninstall_run, {program = demo_program, startmenu_folder = product.name})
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
