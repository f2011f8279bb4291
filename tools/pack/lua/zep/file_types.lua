-- zep.file_types: file types (a ProgID and the extensions that point at
-- it), URL protocols and App Paths, for all users (HKLM\Software\Classes,
-- in the product's registry view) or for the user (HKCU\Software\Classes),
-- each recorded so that the uninstaller takes back exactly what the product
-- made: an extension that pointed at another program's ProgID before points
-- at it again, and a file type another program has taken over since stays
-- as it is. The shell is told after each change (SHChangeNotify).
return function(zep, base)
  local need, info, fail = base.need, base.info, base.fail
  local CLASSES = "Software\\Classes\\"
  local APP_PATHS = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
  local SHCNE_ASSOCCHANGED, SHCNF_IDLIST = 0x08000000, 0x0000
  local R = function() return zep.registry end

  local function root_of(options)
    local per_user = options.per_user
    if per_user == nil then per_user = zep.per_user_product() end
    return per_user and "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", per_user and "user" or "machine"
  end

  local function plain_name(text, what)
    need(text, "string", what)
    if text == "" or text:find("[\\/%c]") then error("zep: " .. what .. " must be a plain key name, not '" .. text .. "'", 3) end
    return text
  end

  -- Tells the shell that file associations changed.
  function zep.notify_associations()
    local notify = base.api("shell32.dll", "SHChangeNotify", "int")
    if notify then notify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nil, nil) end
  end

  -- The number of subkeys and values of a key, or nil when it is missing.
  local function key_counts(root, key, view)
    local a = base.apis("advapi32.dll", {RegOpenKeyExW = "int", RegQueryInfoKeyW = "int", RegCloseKey = "int"})
    if not a then return nil end
    local roots = {HKEY_CURRENT_USER = 0x80000001, HKEY_LOCAL_MACHINE = 0x80000002}
    local out = RawBuffer.new_raw_buffer(4)
    if a.RegOpenKeyExW(roots[root], base.wide(key), 0, 0x20019 | (view == "64" and 0x100 or view == "32" and 0x200 or 0), out) ~= 0 then
      return nil
    end
    local handle = out:OffsetGetAsUInt32(0)
    local subkeys, values = RawBuffer.new_raw_buffer(4), RawBuffer.new_raw_buffer(4)
    local status = a.RegQueryInfoKeyW(handle, nil, nil, nil, subkeys, nil, nil, values, nil, nil, nil, nil)
    a.RegCloseKey(handle)
    if status ~= 0 then return nil end
    return subkeys:OffsetGetAsUInt32(0), values:OffsetGetAsUInt32(0)
  end

  local function delete_if_empty(root, key, view)
    local subkeys, values = key_counts(root, key, view)
    if subkeys == 0 and values == 0 then R().delete_key(root, key, view) end
  end

  local function open_command(target)
    if target.command then return need(target.command, "string", "the command") end
    return '"' .. need(target.program, "string", "the program") .. '" "%1"'
  end

  -- Writes a class key (a ProgID or a URL protocol): its name, icon and open command.
  local function write_class(root, key, view, name, icon, command)
    local ok = R().write(root, key, nil, "REG_SZ", name, view)
    if icon then ok = R().write(root, key .. "\\DefaultIcon", nil, "REG_SZ", icon, view) and ok end
    return R().write(root, key .. "\\shell\\open\\command", nil, "REG_SZ", command, view) and ok
  end

  local function command_of(root, key, view)
    return (R().read(root, key .. "\\shell\\open\\command", nil, view))
  end

  -- Registers a file type. `file_type`:
  --   extension  ".zepdoc" (required); also extensions = {".a", ".b"}
  --   prog_id    the ProgID ("Acme.Document", required)
  --   name       the friendly type name Explorer shows (required)
  --   program    the program that opens it; the open command is
  --              "program" "%1" unless `command` gives one
  --   command    the whole open command
  --   icon       DefaultIcon (default: the program's first icon, "program,0")
  --   per_user   true: HKCU\Software\Classes (default: the product's scope)
  -- An extension that pointed at another ProgID keeps it in OpenWithProgids
  -- and points at it again after the uninstall. True when everything was written.
  ---@param file_type zep.FileType
  ---@return boolean
  function zep.register_file_type(file_type)
    need(file_type, "table", "the file type")
    local prog_id = plain_name(file_type.prog_id, "the ProgID")
    need(file_type.name, "string", "the type's name")
    local extensions = file_type.extensions or {file_type.extension}
    need(extensions[1], "string", "the extension")
    for _, ext in ipairs(extensions) do
      if not ext:match("^%.[^%.\\/%s]+$") then error("zep: an extension is '.' and a name, not '" .. ext .. "'", 2) end
    end
    local command = open_command(file_type)
    local icon = file_type.icon or (file_type.program and file_type.program .. ",0")
    local root, scope = root_of(file_type)
    local view = zep.product_view()
    local key = CLASSES .. prog_id
    local ok = write_class(root, key, view, file_type.name, icon, command)
    zep.record_change({kind = "prog_id", root = root, key = key, view = view, command = command})
    for _, ext in ipairs(extensions) do
      local ext_key = CLASSES .. ext
      local change = {kind = "extension", root = root, key = ext_key, view = view, prog_id = prog_id}
      local earlier = base.earlier_change(change)
      if earlier then
        change.previous, change.listed = earlier.previous, earlier.listed
      else
        local previous = R().read(root, ext_key, nil, view)
        if type(previous) == "string" and previous ~= "" and previous ~= prog_id then
          change.previous = previous
          change.listed = R().read(root, ext_key .. "\\OpenWithProgids", previous, view) ~= nil or nil
        end
      end
      if change.previous and not change.listed then
        ok = R().write(root, ext_key .. "\\OpenWithProgids", change.previous, "REG_SZ", "", view) and ok
      end
      ok = R().write(root, ext_key .. "\\OpenWithProgids", prog_id, "REG_SZ", "", view) and ok
      ok = R().write(root, ext_key, nil, "REG_SZ", prog_id, view) and ok
      zep.record_change(change)
      info("file type " .. ext .. " -> " .. prog_id .. " (" .. scope .. ")"
           .. (change.previous and ("; it was " .. change.previous .. "'s") or ""))
    end
    zep.notify_associations()
    if not ok then fail("the file type " .. prog_id .. " was written in part") end
    return ok
  end

  -- Registers a URL protocol ("acme:" links). `protocol`: scheme ("acme",
  -- required), name (default "URL:" .. scheme), program or command (as for
  -- zep.register_file_type: the link is "%1"), icon, per_user. A protocol
  -- another program had registered gets its name, icon and command back at
  -- the uninstall. True when written.
  ---@param protocol zep.UrlProtocol
  ---@return boolean
  function zep.register_url_protocol(protocol)
    need(protocol, "table", "the protocol")
    local scheme = plain_name(protocol.scheme, "the scheme")
    if not scheme:match("^%a[%w+.-]*$") then error("zep: not a URL scheme: '" .. scheme .. "'", 2) end
    local command = open_command(protocol)
    local icon = protocol.icon or (protocol.program and protocol.program .. ",0")
    local root, scope = root_of(protocol)
    local view = zep.product_view()
    local key = CLASSES .. scheme
    local change = {kind = "url_protocol", root = root, key = key, view = view, command = command}
    local earlier = base.earlier_change(change)
    if earlier then
      change.previous = earlier.previous
    else
      local old = command_of(root, key, view)
      if old and old ~= command then
        change.previous = {name = R().read(root, key, nil, view), command = old,
                           icon = R().read(root, key .. "\\DefaultIcon", nil, view)}
      end
    end
    local ok = write_class(root, key, view, protocol.name or ("URL:" .. scheme), icon, command)
    ok = R().write(root, key, "URL Protocol", "REG_SZ", "", view) and ok
    zep.record_change(change)
    info("URL protocol " .. scheme .. ": -> " .. command .. " (" .. scope .. ")")
    zep.notify_associations()
    return ok
  end

  -- Makes `program` startable by its file name from Run and the shell
  -- (App Paths). options: name (default the program's file name), path
  -- (the "Path" value, default the program's folder), per_user. True when written.
  ---@param program string
  ---@param options? zep.AppPathOptions
  ---@return boolean
  function zep.register_app_path(program, options)
    need(program, "string", "the program")
    options = options or {}
    local name = plain_name(options.name or program:match("[^\\/]+$") or "", "the App Paths name")
    local root, scope = root_of(options)
    local view = zep.product_view()
    local key = APP_PATHS .. name
    local ok = R().write(root, key, nil, "REG_SZ", program, view)
    ok = R().write(root, key, "Path", "REG_SZ", options.path or zep.folder_of(program), view) and ok
    zep.record_change({kind = "app_path", root = root, key = key, view = view, program = program})
    info("App Paths " .. name .. " -> " .. program .. " (" .. scope .. (view and (", " .. view .. "-bit view") or "") .. ")")
    return ok
  end

  local function label(c) return c.root .. "\\" .. c.key end

  zep.change_key.prog_id = function(c) return (c.root or "") .. "\\" .. (c.key or ""):lower() .. "|" .. tostring(c.view) end
  zep.undo.prog_id = function(c)
    local now = command_of(c.root, c.key, c.view)
    if now == nil and not R().exists(c.root, c.key, c.view) then return true end
    if now ~= c.command then
      info("the file type " .. label(c) .. " opens with " .. tostring(now) .. " now, another program's; it stays")
      return true
    end
    local ok = R().delete_key(c.root, c.key, c.view)
    if ok then info("file type " .. label(c) .. " removed") end
    zep.notify_associations()
    return ok
  end

  zep.change_key.extension = function(c)
    return (c.root or "") .. "\\" .. (c.key or ""):lower() .. "|" .. tostring(c.view) .. "|" .. (c.prog_id or ""):lower()
  end
  zep.undo.extension = function(c)
    local now = R().read(c.root, c.key, nil, c.view)
    local open_with = c.key .. "\\OpenWithProgids"
    local ok = true
    R().delete_value(c.root, open_with, c.prog_id, c.view)
    if now ~= c.prog_id then
      info("the extension " .. label(c) .. " points at " .. tostring(now) .. " now, not at " .. c.prog_id .. "; it stays")
    elseif c.previous and R().exists("HKEY_CLASSES_ROOT", c.previous, c.view) then
      ok = R().write(c.root, c.key, nil, "REG_SZ", c.previous, c.view)
      info("the extension " .. label(c) .. " points at " .. c.previous .. " again")
      if not c.listed then R().delete_value(c.root, open_with, c.previous, c.view) end
    else
      ok = R().delete_value(c.root, c.key, nil, c.view)
      info("the extension " .. label(c) .. " no longer points at " .. c.prog_id)
    end
    delete_if_empty(c.root, open_with, c.view)
    delete_if_empty(c.root, c.key, c.view)  -- an extension key that holds nothing means nothing
    zep.notify_associations()
    return ok
  end

  zep.change_key.url_protocol = zep.change_key.prog_id
  zep.undo.url_protocol = function(c)
    local now = command_of(c.root, c.key, c.view)
    if now == nil and not R().exists(c.root, c.key, c.view) then return true end
    if now ~= c.command then
      info("the URL protocol " .. label(c) .. " opens with " .. tostring(now) .. " now, another program's; it stays")
      return true
    end
    local ok = R().delete_key(c.root, c.key, c.view)
    local p = c.previous
    if ok and type(p) == "table" and p.command then
      ok = write_class(c.root, c.key, c.view, p.name or "", p.icon, p.command)
      ok = R().write(c.root, c.key, "URL Protocol", "REG_SZ", "", c.view) and ok
      info("the URL protocol " .. label(c) .. " opens with " .. p.command .. " again")
    elseif ok then
      info("URL protocol " .. label(c) .. " removed")
    end
    zep.notify_associations()
    return ok
  end

  zep.change_key.app_path = zep.change_key.prog_id
  zep.undo.app_path = function(c)
    local now = R().read(c.root, c.key, nil, c.view)
    if now == nil then return true end
    if not zep.same_path(now, c.program) then
      info("App Paths " .. label(c) .. " names " .. now .. " now, another copy's; it stays")
      return true
    end
    local ok = R().delete_key(c.root, c.key, c.view)
    if ok then info("App Paths " .. label(c) .. " removed") end
    return ok
  end
end
