-- Helpers shared by the hooks.
function demo_report(line)
  lua_log_info("demo: " .. line)
  demo_steps[#demo_steps + 1] = line
  local f = io.open("demo-result.txt", "w")
  if f then
    f:write(table.concat(demo_steps, "\n"), "\n")
    f:close()
  end
end
