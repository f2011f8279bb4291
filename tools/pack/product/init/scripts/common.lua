-- Helpers the hooks share.
function log(text)
  lua_log_info(global_product.name .. ": " .. text)
end
