-- Helpers shared by the uninstaller's hooks.
function demo_report(line)
  lua_log_info("demo uninstall: " .. line)
end
