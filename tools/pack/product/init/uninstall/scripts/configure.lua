-- The uninstaller's settings. It goes on from a copy of itself in a new
-- private folder (a program cannot remove its own file): the program that was
-- started ends in the next line; the copy returns from it. /S (the entry's
-- QuietUninstallString) was read before this script: no window.
local zep = require("zep")
uninstall_run = zep.relocate_uninstaller()

global_install_guid = "@GUID@"
global_install_path = uninstall_run.folder
global_install_basepath = uninstall_run.folder:match("[^\\]+$") or ""
global_main_app_name = ""
