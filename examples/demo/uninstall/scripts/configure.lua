-- The uninstaller's settings. It goes on from a copy of itself in a new
-- private folder, so that it can remove its own file from the install folder:
-- the program that was started ends in the next line, and the copy returns
-- from it knowing where the product is. /S (the entry's
-- QuietUninstallString) was read before this script: no window.
local zep = require("zep")
uninstall_run = zep.relocate_uninstaller()

-- The installer's guard: an installer and an uninstaller of the product never run together.
global_install_guid = global_product.id .. "{6C1B2F0E-3D4A-4E55-9B7A-1F2E3D4C5B6A}"
global_install_path = uninstall_run.folder
global_install_basepath = uninstall_run.folder:match("[^\\]+$") or ""
global_main_app_name = ""

demo_program = "zep-demo.exe"
