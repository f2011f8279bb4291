-- The uninstaller's hooks: the same order as the installer's.
local zep = require("zep")

function install_init()
  log("removing from " .. uninstall_run.folder)
end

-- Main thread: the user pressed Uninstall (or the silent run starts).
-- Programs that run from the install folder are closed: at once when silent,
-- after asking in the window ("No" keeps everything, exit code 1602).
function before_install()
  zep.close_running_programs(uninstall_run.folder, {caption = "Uninstall " .. global_product.name})
end

-- Exactly what the installed copy's record names; files the user added or
-- changed stay, with their folders.
function install_application()
  zep.uninstall(uninstall_run)
end

function before_complete()
  log("done")
end

-- Last: the copy removes itself.
function after_complete()
  zep.finish_uninstall(uninstall_run)
end
