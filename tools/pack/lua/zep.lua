-- zep: the chores every product's scripts repeat, written once on top of the
-- installer's functions. The stub carries this library (resource
-- SCRIPTLIB/ZEP, built from this folder), so every installer and uninstaller
-- has it; a product opts in with
--
--   local zep = require("zep")
--
-- The prelude zep-pack writes defines, before the product's scripts run:
--   global_product           the identity from product.json: {id, name,
--                            publisher, version, elevation, architecture, ...}
--   global_payload_manifest  what the payload installs:
--     { bytes = N, files = { {path = "bin\\app.exe", size = N, crc = N}, ... },
--       folders = { "bin", ... } }
--
-- The library is one table made of modules, one per chore (zep/*.lua):
--   paths         joining and comparing paths
--   outcome       exit codes, failures, questions in unattended runs
--   command_line  the words and the standard switches
--   registry      keys and values in a chosen registry view
--   entry         the Apps & Features entry
--   record        what an installed copy holds, and undoing it
--   processes     the programs that run from a folder, closing them
--   shortcuts     links the record knows
--   system        64-bit products, the product's scope, the system folder
--   environment   PATH and environment variables
--   file_types    file types, URL protocols, App Paths
--   user_shortcuts links on the user's own desktop and start menu
--   upgrade       finding the earlier copy, versions, the install's steps
--   uninstall     the uninstaller's chores
--   journal       rolling back an installation that fails, is cancelled or killed
--
-- Every function logs what it does (lua_log_info) and what fails
-- (lua_log_error) and answers with a result; none raises an error for a
-- failure of the system, only for a call that breaks its own rules (a
-- missing argument).
local zep = {}
local base = require("zep.base")

for _, name in ipairs({"paths", "outcome", "command_line", "registry", "record", "entry", "processes",
                       "shortcuts", "upgrade", "uninstall", "prerequisites",
                       "system", "environment", "file_types", "user_shortcuts", "journal"}) do
  require("zep." .. name)(zep, base)
end

return zep
