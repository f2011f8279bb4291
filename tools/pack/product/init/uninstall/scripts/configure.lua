-- The uninstaller's settings. It goes on from a copy of itself in a new
-- private folder (a program cannot remove its own file): the program that was
-- started ends in the next line; the copy returns from it.
local zep = require("zep")
uninstall_run = zep.relocate_uninstaller()

global_install_guid = "@GUID@"
-- uninstall.exe /S (the entry's QuietUninstallString) removes without a window.
global_silent_install = zep.has_switch("/S")
global_install_path = uninstall_run.folder
global_install_basepath = uninstall_run.folder:match("[^\\]+$") or ""
global_main_app_name = ""

product = { name = "@NAME@", entry_id = "@ID@", program = "" }  -- program: e.g. "app.exe"
