-- Helpers the hooks share.
function log(text)
  lua_log_info(product.name .. ": " .. text)
end
