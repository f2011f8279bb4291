-- Helpers the uninstaller's hooks share.
function log(text)
  lua_log_info(global_product.name .. " uninstall: " .. text)
end
