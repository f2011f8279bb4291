-- The uninstaller's hooks: the same order as the installer's.
local zep = require("zep")

function install_init()
  log("removing from " .. uninstall_run.folder)
end

-- Main thread: the user pressed Uninstall (or the silent run starts). A
-- running program is ended: at once when silent, after asking in the window.
function before_install()
  if product.program ~= "" and not zep.close_program(product.program,
      {silent = global_silent_install, title = "Uninstall " .. product.name}) then
    zep.finish_uninstall(uninstall_run)
    os.exit(0)
  end
end

-- Exactly what the installer made; files the user added stay, with their folders.
function install_application()
  local folder = uninstall_run.folder
  if product.program ~= "" then zep.remove_shortcuts(zep.join(folder, product.program)) end
  zep.remove_uninstall_entry(product.entry_id)
  zep.remove_uninstaller(uninstall_run)
  zep.remove_payload(folder)
end

function before_complete()
  log("done")
end

-- Last: the copy removes itself.
function after_complete()
  zep.finish_uninstall(uninstall_run)
end
