-- zep.entry: the Apps & Features entry (…\CurrentVersion\Uninstall\<id>).
-- Per-user products keep it under HKEY_CURRENT_USER, the others under
-- HKEY_LOCAL_MACHINE in the product's registry view (the 32-bit one unless
-- product.json says "architecture": "x64").
return function(zep, base)
  local need, info, fail = base.need, base.info, base.fail
  local UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

  local function check_id(id)
    need(id, "string", "the entry's id")
    if id == "" or id:find("[\\/]") then error("zep: the entry's id must be a plain key name, not '" .. id .. "'", 3) end
    return id
  end

  -- Root and key of the entry.
  function zep.uninstall_key(id, per_user)
    check_id(id)
    return per_user and "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", UNINSTALL_KEY .. id
  end

  -- Writes the Apps & Features entry. `entry`:
  --   id          key name under ...\Uninstall (default: global_product.id)
  --   name        DisplayName (default: global_product.name)
  --   folder      InstallLocation (required)
  --   uninstaller path of the uninstaller (required); UninstallString is it
  --               quoted, QuietUninstallString the same with /S
  --   version     DisplayVersion (default: global_product.version)
  --   publisher   Publisher (default: global_product.publisher)
  --   icon        DisplayIcon (default: the uninstaller)
  --   size        bytes installed (default: the payload's and the
  --               uninstaller's; zep.complete_install adds the record's)
  --   per_user    true: HKEY_CURRENT_USER (a product installed without elevation)
  --   view        registry view (default: the product's, zep.product_view())
  -- For all users the uninstaller and the icon must lie in the install folder:
  -- an entry that every user's Apps & Features runs with elevation names
  -- nothing outside it. True when every value was written. The entry goes
  -- into the installed copy's record.
  function zep.write_uninstall_entry(entry)
    need(entry, "table", "the entry")
    local product = rawget(_G, "global_product") or {}
    local id = entry.id or product.id
    local name = entry.name or product.name
    need(id, "string", "entry.id")
    need(name, "string", "entry.name")
    need(entry.folder, "string", "entry.folder")
    need(entry.uninstaller, "string", "entry.uninstaller")
    local icon = entry.icon or entry.uninstaller
    local root, key = zep.uninstall_key(id, entry.per_user)
    local view = entry.view
    if view == nil and not entry.per_user then view = zep.product_view() end
    if not entry.per_user then
      for _, path in ipairs({entry.uninstaller, (icon:gsub(",%s*%-?%d+$", ""))}) do
        if not zep.inside(entry.folder, path) then
          fail("not writing the uninstall entry " .. key .. ": " .. path .. " is outside the install folder " .. entry.folder)
          return false
        end
      end
    end
    local size = entry.size
    if size == nil then
      size = zep.manifest().bytes or 0
      local _, uninstaller_size = base.attributes_and_size(entry.uninstaller)
      size = size + (uninstaller_size or 0)
    end
    local kib = math.tointeger((size + 1023) // 1024) or 0
    local quoted = '"' .. entry.uninstaller .. '"'
    local values = {
      {"DisplayName", "REG_SZ", name},
      {"DisplayVersion", "REG_SZ", entry.version or product.version},
      {"Publisher", "REG_SZ", entry.publisher or product.publisher},
      {"DisplayIcon", "REG_SZ", icon},
      {"InstallLocation", "REG_SZ", entry.folder},
      {"UninstallString", "REG_SZ", quoted},
      {"QuietUninstallString", "REG_SZ", quoted .. " /S"},
      {"EstimatedSize", "REG_DWORD", kib},
      {"NoModify", "REG_DWORD", 1},
      {"NoRepair", "REG_DWORD", 1},
    }
    local ok = true
    for _, v in ipairs(values) do
      -- Texts are stored expanded, as lua_reg_add stores them.
      local data = v[2] == "REG_SZ" and v[3] ~= nil and (lua_get_environment(v[3]) or v[3]) or v[3]
      if data ~= nil and not zep.registry.write(root, key, v[1], v[2], data, view) then ok = false end
    end
    zep.record_change({kind = "entry", root = root, key = key, view = view, folder = entry.folder})
    info("uninstall entry " .. root .. "\\" .. key .. (view and (" (" .. view .. "-bit view)") or "")
         .. (ok and " written" or " written in part"))
    return ok
  end

  -- The entry's values (nil when there is none): name, version, publisher,
  -- folder, uninstaller (UninstallString), and where it is: root, key, view.
  function zep.read_uninstall_entry(id, per_user, view)
    local root, key = zep.uninstall_key(id, per_user)
    if not zep.registry.exists(root, key, view) then return nil end
    local function value(name) return (zep.registry.read(root, key, name, view)) end
    return {
      id = id, root = root, key = key, view = view, per_user = per_user == true,
      name = value("DisplayName"), version = value("DisplayVersion"), publisher = value("Publisher"),
      folder = value("InstallLocation"), uninstaller = value("UninstallString"),
    }
  end

  -- Removes the Apps & Features entry (a missing one is fine). With `folder`,
  -- only the entry of the copy in that folder: an entry whose InstallLocation
  -- names another folder belongs to another copy and stays. `view`: as for
  -- write_uninstall_entry. True when it is gone (or was another copy's).
  function zep.remove_uninstall_entry(id, per_user, folder, view)
    local root, key = zep.uninstall_key(id, per_user)
    if view == nil and not per_user then view = zep.product_view() end
    if folder then
      local location = zep.registry.read(root, key, "InstallLocation", view)
      if location == nil and not zep.registry.exists(root, key, view) then return true end
      if location ~= nil and not zep.same_path(location, folder) then
        info("the uninstall entry " .. root .. "\\" .. key .. " belongs to the copy in " .. location .. "; it stays")
        return true
      end
    end
    if zep.registry.delete_key(root, key, view) then
      info("uninstall entry " .. root .. "\\" .. key .. " removed")
      return true
    end
    fail("cannot remove the uninstall entry " .. root .. "\\" .. key)
    return false
  end

  -- Sets the entry's DisplayVersion and EstimatedSize (after an update).
  function zep.update_uninstall_entry(location, version, size)
    if version then zep.registry.write(location.root, location.key, "DisplayVersion", "REG_SZ", version, location.view) end
    if size then
      zep.registry.write(location.root, location.key, "EstimatedSize", "REG_DWORD",
                         math.tointeger((size + 1023) // 1024) or 0, location.view)
    end
  end
end
