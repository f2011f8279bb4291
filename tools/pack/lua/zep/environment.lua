-- zep.environment: folders on PATH and environment variables, for all users
-- (HKLM ...\Session Manager\Environment) or for the user (HKCU\Environment),
-- each change recorded so that the uninstaller takes back exactly it. PATH
-- keeps its kind (REG_EXPAND_SZ: references such as %SystemRoot% stay
-- references) and every other entry byte for byte. Running programs
-- (Explorer) are told with a WM_SETTINGCHANGE "Environment" broadcast that
-- a hung window cannot hold up.
return function(zep, base)
  local need, info, fail, wide = base.need, base.info, base.fail, base.wide
  local MACHINE_KEY = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
  local USER_KEY = "Environment"
  local HWND_BROADCAST, WM_SETTINGCHANGE, SMTO_ABORTIFHUNG = 0xFFFF, 0x001A, 0x0002
  local BROADCAST_TIMEOUT_MS = 2000
  local MAX_VARIABLE = 32767  -- characters of an environment variable

  -- Root, key and scope name of the environment options.per_user chooses
  -- (default: the product's scope).
  local function place(options)
    local per_user = options and options.per_user
    if per_user == nil then per_user = zep.per_user_product() end
    if per_user then return "HKEY_CURRENT_USER", USER_KEY, "user" end
    return "HKEY_LOCAL_MACHINE", MACHINE_KEY, "machine"
  end

  -- Tells the running programs that the environment changed. True when the
  -- broadcast went out (windows that did not answer in time are passed over).
  ---@return boolean
  function zep.broadcast_environment()
    local send = base.api("user32.dll", "SendMessageTimeoutW", "int")
    if not send then return false end
    local result = RawBuffer.new_raw_buffer(4)
    local ok = send(HWND_BROADCAST, WM_SETTINGCHANGE, 0, wide("Environment"), SMTO_ABORTIFHUNG,
                    BROADCAST_TIMEOUT_MS, result)
    if ok == 0 then
      info("the environment change was not announced to every window (some did not answer in time)")
      return false
    end
    return true
  end

  -- The entries of a PATH value with where each lies: {text, first, last}.
  local function entries(value)
    local list, at = {}, 1
    while at <= #value + 1 do
      local stop = value:find(";", at, true) or (#value + 1)
      list[#list + 1] = {text = value:sub(at, stop - 1), first = at, last = stop - 1}
      at = stop + 1
    end
    return list
  end

  -- An entry as it compares: no blanks around it, no quotes, no trailing
  -- backslash, lower case.
  local function entry_key(text)
    local t = text:gsub("^%s+", ""):gsub("%s+$", ""):gsub('^"(.*)"$', "%1")
    if #t > 3 then t = t:gsub("\\+$", "") end
    return t:lower()
  end

  local function plain_entry(folder)
    local entry = need(folder, "string", "the folder"):gsub("/", "\\")
    if #entry > 3 then entry = entry:gsub("\\+$", "") end
    if entry == "" or entry:find(";", 1, true) then
      error("zep: a PATH entry must be a folder without ';', not '" .. folder .. "'", 3)
    end
    return entry
  end

  -- Whether PATH holds `entry` (as written, or as its references expand).
  local function holds(value, entry)
    local wanted = entry_key(entry)
    for _, e in ipairs(entries(value)) do
      if e.text ~= "" and (entry_key(e.text) == wanted or entry_key(lua_get_environment(e.text) or e.text) == wanted) then
        return true
      end
    end
    return false
  end

  local function read_path(root, key)
    local value, kind = zep.registry.read(root, key, "Path")
    if value == nil then return "", "REG_EXPAND_SZ", false end
    if type(value) ~= "string" then return nil, kind, true end  -- not text: not this library's to change
    return value, (kind == "REG_SZ" and "REG_SZ" or "REG_EXPAND_SZ"), true
  end

  -- Adds `folder` to PATH, at its end (options.first: at its start), for all
  -- users or for the user (options.per_user, default: the product's scope).
  -- A folder PATH already holds (compared without regard to case and a
  -- trailing backslash) is not added again; the uninstaller then leaves it,
  -- unless the earlier version of this product added it. True when PATH holds it.
  ---@param folder string
  ---@param options? zep.EnvironmentOptions
  ---@return boolean
  function zep.add_to_path(folder, options)
    options = options or {}
    local entry = plain_entry(folder)
    local root, key, scope = place(options)
    local change = {kind = "path_entry", root = root, key = key, scope = scope, entry = entry}
    local value, kind, present = read_path(root, key)
    if value == nil then
      fail("the " .. scope .. " PATH is a " .. tostring(kind) .. " value, not text; " .. entry .. " is not added")
      return false
    end
    if holds(value, entry) then
      local earlier = base.earlier_change(change)
      if earlier then
        zep.record_change(earlier)
        info(entry .. " is on the " .. scope .. " PATH already (added by the earlier version)")
      else
        info(entry .. " is on the " .. scope .. " PATH already; it was there before and stays after an uninstall")
      end
      return true
    end
    local inserted, new
    if options.first then
      inserted = value == "" and entry or entry .. ";"
      new = inserted .. value
    else
      inserted = (value == "" or value:sub(-1) == ";") and entry or ";" .. entry
      new = value .. inserted
    end
    if (utf8.len(new) or #new) > MAX_VARIABLE then
      fail("not adding " .. entry .. " to the " .. scope .. " PATH: it would be longer than Windows takes ("
           .. MAX_VARIABLE .. " characters)")
      return false
    end
    if not zep.registry.write(root, key, "Path", kind, new) then
      fail("cannot add " .. entry .. " to the " .. scope .. " PATH")
      return false
    end
    change.inserted, change.first, change.created = inserted, options.first == true or nil, not present or nil
    zep.record_change(change)
    info(entry .. " added to the " .. scope .. " PATH")
    zep.broadcast_environment()
    return true
  end

  -- Removes the entry `folder` from PATH: the first (options.first) or last
  -- entry that is exactly that text, with one separator; every other byte
  -- stays. options.per_user as for zep.add_to_path. True when PATH no longer
  -- holds the entry as written (also when it never did).
  ---@param folder string
  ---@param options? zep.EnvironmentOptions
  ---@return boolean
  function zep.remove_from_path(folder, options)
    options = options or {}
    local entry = plain_entry(folder)
    local root, key, scope = place(options)
    local value, kind, present = read_path(root, key)
    if not present or value == nil then return true end
    local found
    for _, e in ipairs(entries(value)) do
      if e.text == entry then
        found = e
        if options.first then break end
      end
    end
    if not found then return true end
    local before, after = value:sub(1, found.first - 1), value:sub(found.last + 1)
    local inserted = options.inserted or ""
    if inserted:sub(1, 1) == ";" and before:sub(-1) == ";" then
      before = before:sub(1, -2)
    elseif inserted:sub(-1) == ";" and after:sub(1, 1) == ";" then
      after = after:sub(2)
    elseif after:sub(1, 1) == ";" and (before == "" or before:sub(-1) == ";") then
      after = after:sub(2)
    elseif after == "" and before:sub(-1) == ";" and inserted == "" then
      before = before:sub(1, -2)
    end
    if before .. after == "" and options.created then
      if not zep.registry.delete_value(root, key, "Path") then return false end
    elseif not zep.registry.write(root, key, "Path", kind, before .. after) then
      fail("cannot remove " .. entry .. " from the " .. scope .. " PATH")
      return false
    end
    info(entry .. " removed from the " .. scope .. " PATH")
    zep.broadcast_environment()
    return true
  end

  -- Sets the environment variable `name` to `value`, for all users or for
  -- the user (options.per_user), as REG_EXPAND_SZ when the value holds a
  -- %reference% and REG_SZ otherwise (options.kind chooses). Recorded: the
  -- uninstaller gives the variable back the value it had before, or removes
  -- it, unless someone changed it since. True when written.
  ---@param name string
  ---@param value string
  ---@param options? zep.EnvironmentOptions
  ---@return boolean
  function zep.set_environment(name, value, options)
    need(name, "string", "the variable's name")
    need(value, "string", "the value")
    options = options or {}
    if name == "" or name:find("[=\0]") then error("zep: not a variable name: '" .. name .. "'", 2) end
    local root, key, scope = place(options)
    local kind = options.kind or (value:find("%%[^%%]+%%") and "REG_EXPAND_SZ" or "REG_SZ")
    local change = {kind = "environment", root = root, key = key, scope = scope, name = name, value = value,
                    value_kind = kind}
    local earlier = base.earlier_change(change)
    if earlier then
      change.previous, change.previous_kind = earlier.previous, earlier.previous_kind
    else
      local old, old_kind = zep.registry.read(root, key, name)
      if type(old) == "string" then change.previous, change.previous_kind = old, old_kind end
    end
    if not zep.registry.write(root, key, name, kind, value) then
      fail("cannot set the " .. scope .. " variable " .. name)
      return false
    end
    zep.record_change(change)
    info("the " .. scope .. " variable " .. name .. " set to " .. value)
    zep.broadcast_environment()
    return true
  end

  -- Removes the environment variable `name` now (not recorded). True when it is gone.
  ---@param name string
  ---@param options? zep.EnvironmentOptions
  ---@return boolean
  function zep.remove_environment(name, options)
    need(name, "string", "the variable's name")
    local root, key, scope = place(options or {})
    if zep.registry.read(root, key, name) == nil then return true end
    if not zep.registry.delete_value(root, key, name) then return false end
    info("the " .. scope .. " variable " .. name .. " removed")
    zep.broadcast_environment()
    return true
  end

  zep.change_key.path_entry = function(c) return (c.scope or "") .. "|" .. entry_key(c.entry or "") end
  zep.undo.path_entry = function(c)
    local value = read_path(c.root, c.key) or ""
    local present = false
    for _, e in ipairs(entries(value)) do
      if e.text == c.entry then present = true end
    end
    if not present then
      info("the " .. c.scope .. " PATH no longer holds " .. c.entry .. " as it was added (edited or removed since); "
           .. "PATH stays as it is")
      return true
    end
    return zep.remove_from_path(c.entry, {per_user = c.scope == "user", first = c.first, inserted = c.inserted,
                                          created = c.created})
  end

  zep.change_key.environment = function(c) return (c.scope or "") .. "|" .. (c.name or ""):lower() end
  zep.undo.environment = function(c)
    local now = zep.registry.read(c.root, c.key, c.name)
    if now ~= c.value then
      info("the " .. c.scope .. " variable " .. c.name .. " was changed since it was set; it stays")
      return true
    end
    local ok
    if c.previous ~= nil then
      ok = zep.registry.write(c.root, c.key, c.name, c.previous_kind == "REG_EXPAND_SZ" and "REG_EXPAND_SZ" or "REG_SZ",
                              c.previous)
      if ok then info("the " .. c.scope .. " variable " .. c.name .. " has its earlier value again") end
    else
      ok = zep.registry.delete_value(c.root, c.key, c.name)
      if ok then info("the " .. c.scope .. " variable " .. c.name .. " removed") end
    end
    zep.broadcast_environment()
    return ok
  end
end
