-- zep.record: what an installed copy holds, kept in its folder beside the
-- uninstaller (install.record): the product's id, version and scope, every
-- file it installed (path, size, CRC-32), every folder, and every other
-- change the library made for it (the entry, shortcuts, ...). The
-- uninstaller removes what the record names, an update removes what the new
-- version no longer has, and neither touches a file whose size or CRC
-- differs from the record: the user changed it.
--
-- A change is a table with a `kind` and what undoing it needs; modules add
-- their kinds to zep.undo (kind -> function(change, context) -> true when
-- undone) and zep.change_key (kind -> function(change) -> a text that is the
-- same for the same change in two versions).
return function(zep, base)
  local need, info, fail = base.need, base.info, base.fail
  zep.RECORD_NAME = "install.record"
  zep.undo = zep.undo or {}
  zep.change_key = zep.change_key or {}

  -- The payload manifest zep-pack wrote (an empty one when there is none).
  function zep.manifest()
    local m = rawget(_G, "global_payload_manifest")
    if type(m) ~= "table" then return {bytes = 0, files = {}, folders = {}} end
    return m
  end

  function zep.record_path(folder) return zep.join(folder, zep.RECORD_NAME) end

  -- The record of the copy in `folder`, or nil and why.
  function zep.read_record(folder)
    local path = zep.record_path(need(folder, "string", "the folder"))
    local text, why = base.read_file(path)
    if not text then return nil, why end
    local record, bad = base.deserialize(text, zep.RECORD_NAME)
    if not record then return nil, "unreadable (" .. tostring(bad) .. ")" end
    if record.format ~= 1 or type(record.files) ~= "table" or type(record.folders) ~= "table" then
      return nil, "not a record this library reads"
    end
    record.changes = type(record.changes) == "table" and record.changes or {}
    return record
  end

  local current
  -- The record this run builds: the product, the payload's files and
  -- folders, and the changes made so far.
  function zep.current_record()
    if not current then
      local product = rawget(_G, "global_product") or {}
      local m = zep.manifest()
      local files = {}
      for _, f in ipairs(m.files or {}) do files[#files + 1] = {path = f.path, size = f.size, crc = f.crc} end
      local folders = {}
      for _, d in ipairs(m.folders or {}) do folders[#folders + 1] = d end
      current = {
        format = 1, id = product.id, name = product.name, version = product.version,
        scope = product.elevation == "user" and "user" or "machine", architecture = product.architecture or "x86",
        files = files, folders = folders, changes = {},
      }
    end
    return current
  end

  local function key_of(change)
    local make = zep.change_key[change.kind]
    if make then return change.kind .. ":" .. make(change) end
    return change.kind .. ":" .. base.serialize(change)
  end

  -- The change of the earlier copy's record (an update's) with the same key
  -- as `change`, if any: what a module carries over from the version before.
  function base.earlier_change(change)
    local plan = zep.install_plan and zep.install_plan() or {}
    local record = plan.previous and plan.previous.record
    local make = zep.change_key[change.kind]
    if not record or not make then return nil end
    local key = make(change)
    for _, c in ipairs(record.changes or {}) do
      if type(c) == "table" and c.kind == change.kind and make(c) == key then return c end
    end
    return nil
  end

  -- Adds a change to this run's record (the same change twice counts once).
  function zep.record_change(change)
    need(change, "table", "the change")
    need(change.kind, "string", "change.kind")
    local record = zep.current_record()
    local key = key_of(change)
    for i, c in ipairs(record.changes) do
      if key_of(c) == key then
        record.changes[i] = change
        return change
      end
    end
    record.changes[#record.changes + 1] = change
    return change
  end

  -- Writes the record into `folder` (last, when everything it names is there).
  function zep.write_record(folder, record)
    record = record or zep.current_record()
    record.folder = folder
    local ok, why = base.write_file(zep.record_path(folder), base.serialize(record) .. "\n")
    if ok then
      info("record written: " .. zep.record_path(folder) .. " (" .. #record.files .. " files, "
           .. #record.changes .. " other changes)")
      return true
    end
    fail("cannot write the record: " .. tostring(why))
    return false
  end

  -- Whether the file at `path` is still the one installed (same size, and
  -- same CRC when the record has one).
  function zep.file_unchanged(path, file)
    local a, size = base.attributes_and_size(path)
    if a == nil or a & base.ATTRIBUTE_DIRECTORY ~= 0 then return false end
    if file.size and size ~= file.size then return false end
    if file.crc then
      local crc = base.file_crc(path)
      if crc ~= file.crc then return false end
    end
    return true
  end

  local function depth(path)
    local _, n = path:gsub("\\", "")
    return n
  end

  -- Removes `files` and then `folders` (relative to `folder`), as far as
  -- they are still what was installed; returns the count removed and what stayed.
  local function remove_listed(folder, files, folders)
    local unsafe = {}
    for _, d in ipairs(folders) do
      local a = base.attributes(zep.join(folder, d))
      if a ~= nil and (a & base.ATTRIBUTE_DIRECTORY == 0 or a & base.ATTRIBUTE_REPARSE_POINT ~= 0) then unsafe[d:lower()] = true end
    end
    local function under_unsafe(relative)
      local at = 1
      while true do
        local sep = relative:find("\\", at, true)
        if not sep then return false end
        if unsafe[relative:sub(1, sep - 1):lower()] then return true end
        at = sep + 1
      end
    end
    local removed, kept = 0, {}
    for _, f in ipairs(files) do
      local path = zep.join(folder, f.path)
      local a = base.attributes(path)
      if a == nil then
        -- already gone
      elseif under_unsafe(f.path) or not zep.file_unchanged(path, f) then
        kept[#kept + 1] = path
        info("not removing " .. path .. ": it is no longer the installed file")
      elseif lua_delete_file(path) then
        removed = removed + 1
      else
        kept[#kept + 1] = path
        fail("cannot remove " .. path)
      end
    end
    local sorted = {}
    for _, d in ipairs(folders) do sorted[#sorted + 1] = d end
    table.sort(sorted, function(a, b) return depth(a) > depth(b) or (depth(a) == depth(b) and a > b) end)
    for _, d in ipairs(sorted) do
      local path = zep.join(folder, d)
      if base.attributes(path) ~= nil and not base.remove_empty_folder(path) then kept[#kept + 1] = path end
    end
    return removed, kept
  end

  -- Removes exactly what was installed below `folder`: the files of the
  -- record (options.record, else the one in the folder, else the payload
  -- manifest: options.manifest or this build's) that are unchanged, then
  -- the folders that are empty now, deepest first, then `folder` itself when
  -- it is empty and options.keep_folder is not set. A file the user added
  -- stays, and so do the folders that hold one; so does an installed file
  -- the user changed. Nothing is removed through a folder that is now a link
  -- or a file. Returns the number of files removed and a list of what stayed.
  function zep.remove_payload(folder, options)
    need(folder, "string", "the install folder")
    options = options or {}
    local list = options.record or (not options.manifest and zep.read_record(folder)) or options.manifest or zep.manifest()
    local removed, kept = remove_listed(folder, list.files or {}, list.folders or {})
    if not options.keep_folder and base.attributes(folder) ~= nil and not base.remove_empty_folder(folder) then
      kept[#kept + 1] = folder
    end
    info(string.format("payload removed from %s: %d file(s); %d item(s) stay", folder, removed, #kept))
    return removed, kept
  end

  -- After an update: removes what the old record had and this version does
  -- not (files the user left unchanged, then folders that became empty), and
  -- undoes the old changes this run did not make again.
  function zep.remove_obsolete(folder, old, new)
    new = new or zep.current_record()
    local have, have_folders = {}, {}
    for _, f in ipairs(new.files) do have[f.path:lower()] = true end
    for _, d in ipairs(new.folders) do have_folders[d:lower()] = true end
    local files, folders = {}, {}
    for _, f in ipairs(old.files or {}) do
      if not have[f.path:lower()] then files[#files + 1] = f end
    end
    for _, d in ipairs(old.folders or {}) do
      if not have_folders[d:lower()] then folders[#folders + 1] = d end
    end
    local removed, kept = remove_listed(folder, files, folders)
    local made = {}
    for _, c in ipairs(new.changes) do made[key_of(c)] = true end
    local undone = 0
    for i = #(old.changes or {}), 1, -1 do
      local c = old.changes[i]
      if type(c) == "table" and type(c.kind) == "string" and not made[key_of(c)] then
        if zep.undo_change(c, {folder = folder}) then undone = undone + 1 end
      end
    end
    info(string.format("what the earlier version had and this one has not: %d file(s) removed, %d item(s) stay, "
                       .. "%d change(s) undone", removed, #kept, undone))
    return removed, kept
  end

  -- Undoes one recorded change. True when it is undone (or nothing was left
  -- to undo).
  function zep.undo_change(change, context)
    local undo = zep.undo[change.kind]
    if not undo then
      fail("no way to undo a change of kind " .. tostring(change.kind) .. "; it stays")
      return false
    end
    local ok, result = pcall(undo, change, context or {})
    if not ok then
      fail("undoing a change of kind " .. change.kind .. " failed: " .. tostring(result))
      return false
    end
    return result ~= false
  end

  -- Undoes every change of `record`, newest first (the uninstaller).
  function zep.undo_changes(record, context)
    local ok = true
    for i = #(record.changes or {}), 1, -1 do
      local c = record.changes[i]
      if type(c) == "table" and type(c.kind) == "string" then ok = zep.undo_change(c, context) and ok end
    end
    return ok
  end

  zep.change_key.entry = function(c) return (c.root or "") .. "\\" .. (c.key or "") .. "|" .. tostring(c.view) end
  zep.undo.entry = function(c, context)
    local id = c.key and c.key:match("[^\\]+$")
    if not id then return true end
    return zep.remove_uninstall_entry(id, c.root == "HKEY_CURRENT_USER", c.folder or context.folder, c.view)
  end
  zep.change_key.uninstaller = function(c) return (c.path or ""):lower() end
  zep.undo.uninstaller = function() return true end  -- the uninstaller removes itself
end
