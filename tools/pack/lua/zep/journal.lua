-- zep.journal: an installation that fails, is cancelled or is killed leaves
-- the machine as it was. From zep.begin_install on, every change the library
-- makes is written to a journal before it is made: folders and files the
-- payload creates, files it replaces (the old one moves aside into the
-- journal's folder, a rename on the same volume), registry values and keys
-- (with the old value and kind), the uninstaller and the record, what the
-- update removes of the earlier version, the changes of the record
-- (shortcuts, ...). The journal lives in a private folder with a name nobody
-- can guess beside the install folder; a small file under %ProgramData%\zep
-- (per-user products: %LOCALAPPDATA%\zep) named by the product id says where.
--
--   commit    before_complete has returned and the run did not fail: the
--             backups and the journal are deleted.
--   rollback  the run failed (zep.fail, a failed payload), the user
--             cancelled, or a script raised an error: every step is undone,
--             newest first, and the log lists what was restored and what
--             could not be.
--   recover   the next run of the product's installer (zep.begin_install) or
--             uninstaller (zep.uninstall) finds a journal a killed run left
--             and rolls it back first.
--
-- Changes a script makes with the installer's functions directly (lua_reg_add,
-- lua_copy_file, ...) are not journaled.
return function(zep, base)
  local info, fail, wide = base.info, base.fail, base.wide
  local J = {}
  zep.journal = J

  local state = {armed = false, rolling = false, folder = nil, handle = nil, payloads = 0, opened_for = nil}

  local function k32()
    return base.apis("kernel32.dll", {
      CreateFileW = "uint", WriteFile = "bool", CloseHandle = "bool", MoveFileExW = "bool", DeleteFileW = "bool",
      SetFileAttributesW = "bool", GetFileAttributesW = "uint", CreateDirectoryW = "bool", RemoveDirectoryW = "bool",
    })
  end

  local function exists(path) return base.attributes(path) ~= nil end
  local function is_folder(path)
    local a = base.attributes(path)
    return a ~= nil and a & base.ATTRIBUTE_DIRECTORY ~= 0
  end

  local function parent_of(path)
    local p = path:gsub("[\\/]+$", "")
    local at = p:match("^.*()[\\/]")
    if not at then return nil end
    local up = p:sub(1, at - 1)
    if up:match("^%a:$") then up = up .. "\\" end
    if up == "" or up == p then return nil end
    return up
  end

  -- A file removed whatever its attributes (read-only too).
  local function delete_file(k, path)
    if k.DeleteFileW(wide(path)) then return true end
    k.SetFileAttributesW(wide(path), 0x80)  -- FILE_ATTRIBUTE_NORMAL
    return k.DeleteFileW(wide(path)) == true
  end

  -- One line per entry: the entry as Lua data with %, CR and LF escaped.
  local function encode(entry)
    return (base.serialize(entry):gsub("[%%\r\n]", function(c) return string.format("%%%02X", c:byte()) end))
  end
  local function decode(line)
    local text = line:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end)
    return base.deserialize(text, "journal")
  end

  -- Where the next run of this product's installer or uninstaller looks.
  local function pointer_path()
    local product = rawget(_G, "global_product") or {}
    if type(product.id) ~= "string" then return nil end
    local root = product.elevation == "user" and "%LOCALAPPDATA%" or "%ProgramData%"
    local expanded = lua_get_environment(root)
    if not expanded or expanded == "" or expanded == root then return nil end
    return zep.join(zep.join(expanded, "zep"), product.id .. ".journal")
  end

  function J.active() return state.armed and not state.rolling end
  function J.folder() return state.folder end

  -- Opens the journal beside `folder` (the install folder, or the one the
  -- scripts chose) when it is not open yet. True when it is open.
  function J.open(folder)
    if state.folder then return true end
    if not J.active() then return false end
    folder = folder or rawget(_G, "global_install_path")
    if type(folder) ~= "string" or folder == "" then folder = rawget(_G, "native_ui_install_path") end
    local near = type(folder) == "string" and folder ~= "" and parent_of(folder) or nil
    while near and not is_folder(near) do near = parent_of(near) end
    local k = k32()
    if not k then return false end
    local made, why = base.new_private_folder(near)
    if not made and near then
      info("no journal beside " .. folder .. " (" .. tostring(why) .. "); it goes to the temporary folder")
      made, why = base.new_private_folder()
    end
    if not made then
      fail("no journal of the installation (" .. tostring(why) .. "): a failure cannot be rolled back")
      state.armed = false
      return false
    end
    local handle = k.CreateFileW(wide(zep.join(made, "journal.txt")), 0x4, 0x1, nil, 4, 0x80, nil)  -- append, open always
    if handle == base.INVALID_HANDLE then
      fail("cannot write the journal in " .. made .. ": a failure cannot be rolled back")
      base.remove_empty_folder(made)
      state.armed = false
      return false
    end
    state.folder, state.handle = made, handle
    local pointer = pointer_path()
    if pointer then
      local dir = parent_of(pointer)
      k.CreateDirectoryW(wide(dir), nil)
      local ok, bad = base.write_file(pointer, made .. "\n")
      if not ok then fail("the journal's place is not noted (" .. tostring(bad) .. "): a killed run is not recovered") end
    end
    info("journal of the installation: " .. made)
    return true
  end

  -- Appends one entry (before the change it names is made). False when the
  -- journal is off or cannot be written.
  function J.note(entry)
    if not J.active() or not J.open() then return false end
    local k = k32()
    local line = encode(entry) .. "\n"
    local done = RawBuffer.new_raw_buffer(4)
    if k.WriteFile(state.handle, line, #line, done, nil) and done:OffsetGetAsUInt32(0) == #line then return true end
    fail("cannot write to the journal in " .. state.folder)
    return false
  end

  -- A file the library is about to replace or delete moves into the
  -- journal's folder first. True when it is set aside (or did not exist).
  local backups = 0
  function J.set_aside(path)
    if not exists(path) then return J.note({op = "file", path = path}) or not J.active() end
    if not J.open() then return false end
    local k = k32()
    local backup
    repeat
      backups = backups + 1
      backup = zep.join(state.folder, "lib.b" .. backups)
    until not exists(backup)
    if not J.note({op = "file", path = path, backup = backup}) then return false end
    if k.MoveFileExW(wide(path), wide(backup), 0) then return true end
    fail("cannot set " .. path .. " aside in the journal")
    return false
  end

  -- The registry: the library's writes and deletes go through zep.registry.
  local R = zep.registry
  local raw = {write = R.write, delete_value = R.delete_value, delete_key = R.delete_key}
  local ROOTS = {HKEY_CLASSES_ROOT = 0x80000000, HKCR = 0x80000000, HKEY_CURRENT_USER = 0x80000001,
                 HKCU = 0x80000001, HKEY_LOCAL_MACHINE = 0x80000002, HKLM = 0x80000002, HKEY_USERS = 0x80000003,
                 HKU = 0x80000003}
  local VIEWS = {["32"] = 0x0200, ["64"] = 0x0100}
  local KINDS = {REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4, REG_MULTI_SZ = 7, REG_QWORD = 11}

  -- Calls with a root and view the registry module takes (the others raise
  -- their error there, at the caller's line).
  local function journaled(root, view)
    return J.active() and ROOTS[root] ~= nil and (view == nil or VIEWS[tostring(view)] ~= nil)
  end

  local function advapi()
    return base.apis("advapi32.dll", {RegOpenKeyExW = "int", RegCreateKeyExW = "int", RegCloseKey = "int",
                                      RegEnumValueW = "int", RegSetValueExW = "int"})
  end

  -- The values and subkeys below a key, to put it back after a delete.
  local function snapshot(root, key, view, depth)
    local a = advapi()
    local tree = {values = {}, subkeys = {}}
    if not a or depth > 32 then return tree end
    local out = RawBuffer.new_raw_buffer(4)
    if a.RegOpenKeyExW(ROOTS[root], wide(key), 0, 0x20019 | (VIEWS[tostring(view)] or 0), out) ~= 0 then return tree end
    local handle = out:OffsetGetAsUInt32(0)
    local name, size = wide_string.new_string(16384), RawBuffer.new_raw_buffer(4)
    for i = 0, 100000 do
      size:OffsetSetAsUInt32(0, 16384)
      if a.RegEnumValueW(handle, i, name, size, nil, nil, nil, nil) ~= 0 then break end
      local n = tostring(name)
      local value, kind = R.read(root, key, n, view)
      if value ~= nil then tree.values[#tree.values + 1] = {name = n, kind = kind, value = value} end
    end
    a.RegCloseKey(handle)
    for _, sub in ipairs(R.subkeys(root, key, view)) do
      tree.subkeys[#tree.subkeys + 1] = {name = sub, tree = snapshot(root, key .. "\\" .. sub, view, depth + 1)}
    end
    return tree
  end

  -- A value of any kind back as it was (REG_BINARY and unnamed kinds from
  -- their hexadecimal text).
  local function put_value(root, key, name, kind, value, view)
    if kind == "REG_BINARY" or type(kind) == "number" then
      local a = advapi()
      local bytes = type(value) == "string" and base.hex_decode(value)
      if not a or not bytes then return false end
      local out = RawBuffer.new_raw_buffer(4)
      if a.RegCreateKeyExW(ROOTS[root], wide(key), 0, nil, 0, 0x20006 | (VIEWS[tostring(view)] or 0), nil, out, nil) ~= 0 then
        return false
      end
      local handle = out:OffsetGetAsUInt32(0)
      local data = RawBuffer.new_raw_buffer(#bytes + 1)
      for i = 1, #bytes do data:OffsetSetAsUInt8(i - 1, bytes:byte(i)) end
      local status = a.RegSetValueExW(handle, wide(name or ""), 0, KINDS[kind] or kind, data, #bytes)
      a.RegCloseKey(handle)
      return status == 0
    end
    return raw.write(root, key, name, kind, value, view)
  end

  local function put_tree(root, key, view, tree)
    local ok = R.exists(root, key, view) or raw.write(root, key, "zep-journal", "REG_SZ", "", view)
                                            and raw.delete_value(root, key, "zep-journal", view)
    for _, v in ipairs(tree.values or {}) do ok = put_value(root, key, v.name, v.kind, v.value, view) and ok end
    for _, s in ipairs(tree.subkeys or {}) do ok = put_tree(root, key .. "\\" .. s.name, view, s.tree) and ok end
    return ok
  end

  -- The first key of `key`'s path that does not exist, or nil.
  local function first_missing(root, key, view)
    if R.exists(root, key, view) then return nil end
    local at = 0
    while true do
      local sep = key:find("\\", at + 1, true)
      local prefix = sep and key:sub(1, sep - 1) or key
      if not R.exists(root, prefix, view) then return prefix end
      if not sep then return key end
      at = sep
    end
  end

  -- Keys this run made: what is written below them goes with them.
  local made = {}
  local function under_made(root, key, view)
    local k = (ROOTS[root] .. "|" .. tostring(view) .. "|" .. key):lower()
    for prefix in pairs(made) do
      if k == prefix or k:sub(1, #prefix + 1) == prefix .. "\\" then return true end
    end
    return false
  end

  function R.write(root, key, name, kind, value, view)
    if journaled(root, view) and type(key) == "string" and not under_made(root, key, view) then
      local missing = first_missing(root, key, view)
      if missing then
        if J.note({op = "key_created", root = root, key = missing, view = view}) then
          made[(ROOTS[root] .. "|" .. tostring(view) .. "|" .. missing):lower()] = true
        end
      else
        local old, old_kind = R.read(root, key, name, view)
        J.note({op = "value", root = root, key = key, name = name, view = view, old = old, old_kind = old_kind})
      end
    end
    return raw.write(root, key, name, kind, value, view)
  end

  function R.delete_value(root, key, name, view)
    if journaled(root, view) and type(key) == "string" then
      local old, old_kind = R.read(root, key, name, view)
      if old ~= nil then
        J.note({op = "value", root = root, key = key, name = name, view = view, old = old, old_kind = old_kind})
      end
    end
    return raw.delete_value(root, key, name, view)
  end

  function R.delete_key(root, key, view)
    if journaled(root, view) and type(key) == "string" and R.exists(root, key, view) then
      J.note({op = "key_deleted", root = root, key = key, view = view, tree = snapshot(root, key, view, 0)})
    end
    return raw.delete_key(root, key, view)
  end

  -- The payload: the writer journals its own steps into a file of the
  -- journal's folder; folders above the install folder made for it are noted here.
  local install_payload = zep.install_payload
  function zep.install_payload(folder)
    if not (J.active() and type(folder) == "string" and J.open(folder)) then return install_payload(folder) end
    local missing, at = {}, folder
    while at and not exists(at) do
      table.insert(missing, 1, at)
      at = parent_of(at)
    end
    for _, m in ipairs(missing) do J.note({op = "folder_created", path = m}) end
    state.payloads = state.payloads + 1
    local log = zep.join(state.folder, "payload-" .. state.payloads .. ".txt")
    J.note({op = "payload", log = log})
    global_payload_journal = log
    local ok = install_payload(folder)
    global_payload_journal = nil
    return ok
  end

  local function set_aside_first(name)
    local original = zep[name]
    zep[name] = function(path, ...)
      if J.active() and type(path) == "string" then J.set_aside(path) end
      return original(path, ...)
    end
  end
  set_aside_first("write_uninstaller")

  -- A file the library copies into the system folder over an older one.
  local install_system_file = zep.install_system_file
  if install_system_file then
    function zep.install_system_file(source, name)
      if J.active() and type(source) == "string" and type(name) == "string" and not name:find("%.%.") then
        local target = zep.join((zep.system_folder()), name)
        if exists(target) then J.set_aside(target) end
      end
      return install_system_file(source, name)
    end
  end

  local write_record = zep.write_record
  function zep.write_record(folder, record)
    if J.active() and type(folder) == "string" then J.set_aside(zep.record_path(folder)) end
    return write_record(folder, record)
  end

  -- What an update removes of the earlier version is set aside, not deleted.
  local remove_obsolete = zep.remove_obsolete
  function zep.remove_obsolete(...)
    if not (J.active() and J.open()) then return remove_obsolete(...) end
    local delete, remove_folder = lua_delete_file, base.remove_empty_folder
    lua_delete_file = function(path)
      if not exists(path) then return delete(path) end
      return J.set_aside(path)
    end
    base.remove_empty_folder = function(path)
      if is_folder(path) then J.note({op = "folder_removed", path = path}) end
      return remove_folder(path)
    end
    local a, b = remove_obsolete(...)
    lua_delete_file, base.remove_empty_folder = delete, remove_folder
    return a, b
  end

  -- The record's changes this run makes and the earlier copy did not have
  -- (shortcuts, ...) are undone as the uninstaller would undo them.
  local record_change = zep.record_change
  function zep.record_change(change)
    if not (J.active() and type(change) == "table" and type(change.kind) == "string") then
      return record_change(change)
    end
    local result = record_change(change)
    do
      local function key_of(c)
        local make = zep.change_key[c.kind]
        return c.kind .. ":" .. (make and make(c) or base.serialize(c))
      end
      local previous = zep.install_plan().previous
      local had = false
      for _, c in ipairs(previous and previous.record and previous.record.changes or {}) do
        if type(c) == "table" and type(c.kind) == "string" and key_of(c) == key_of(change) then had = true end
      end
      if not had then J.note({op = "change", change = change}) end
    end
    return result
  end

  -- Undoing, newest first.
  local report
  local function restored(text) report.restored = report.restored + 1; info("rollback: " .. text) end
  local function removed() report.removed = report.removed + 1 end
  local function failed(text) report.failed[#report.failed + 1] = text; fail("rollback: " .. text) end

  local asides = 0
  local function undo_file(k, path, backup)
    if backup then
      if not exists(backup) then return end
      if report.keep and zep.same_path(report.keep, path) then
        info("rollback: " .. path .. " is running; it stays as it is")
        return
      end
      if exists(path) and not is_folder(path) and not delete_file(k, path) then
        -- In use: a running program can still be renamed; it goes at the next start.
        asides = asides + 1
        local aside = zep.join(zep.folder_of(backup), "in-use." .. asides)
        if k.MoveFileExW(wide(path), wide(aside), 0) then lua_delete_file_after_reboot(aside) end
      end
      if k.MoveFileExW(wide(backup), wide(path), 0x1) then
        restored("restored " .. path)
      else
        failed("could not restore " .. path .. " (its old content is " .. backup .. ")")
      end
    elseif exists(path) and not is_folder(path) then
      if delete_file(k, path) then removed() else failed("could not remove the new file " .. path) end
    end
  end

  local function undo_folder(k, path)
    if not is_folder(path) then return end
    if k.RemoveDirectoryW(wide(path)) then removed() else
      failed("could not remove the new folder " .. path .. " (it is not empty)")
    end
  end

  local function undo_payload(k, log)
    local text = base.read_file(log) or ""
    local lines = {}
    for line in text:gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
    local there = {}  -- X: what an F or D line named was there before
    for i = #lines, 1, -1 do
      local kind, first, second = lines[i]:match("^(%u)\t([^\t]+)\t?([^\t]*)$")
      if kind == "X" then there[first] = true
      elseif kind == "R" and second ~= "" then undo_file(k, first, second)
      elseif kind == "F" and not there[first] then undo_file(k, first, nil)
      elseif kind == "D" and not there[first] then undo_folder(k, first)
      end
      if kind == "F" or kind == "D" then there[first] = nil end
    end
  end

  local function undo(k, e)
    if e.op == "payload" then undo_payload(k, e.log)
    elseif e.op == "file" then undo_file(k, e.path, e.backup)
    elseif e.op == "folder_created" then undo_folder(k, e.path)
    elseif e.op == "folder_removed" then
      if not is_folder(e.path) and not k.CreateDirectoryW(wide(e.path), nil) then failed("could not make " .. e.path .. " again") end
    elseif e.op == "moved" then
      if exists(e.to) then
        if k.MoveFileExW(wide(e.to), wide(e.from), 0x1) then restored("moved " .. e.to .. " back to " .. e.from)
        else failed("could not move " .. e.to .. " back to " .. e.from) end
      end
    elseif e.op == "value" then
      local where = e.root .. "\\" .. e.key .. "\\" .. tostring(e.name or "(default)")
      local ok
      if e.old == nil then ok = raw.delete_value(e.root, e.key, e.name, e.view)
      else ok = put_value(e.root, e.key, e.name, e.old_kind, e.old, e.view) end
      if ok then restored("registry value " .. where .. (e.old == nil and " removed" or " restored"))
      else failed("could not restore the registry value " .. where) end
    elseif e.op == "key_created" then
      if raw.delete_key(e.root, e.key, e.view) then removed() else failed("could not remove the registry key " .. e.root .. "\\" .. e.key) end
    elseif e.op == "key_deleted" then
      if put_tree(e.root, e.key, e.view, e.tree or {}) then restored("registry key " .. e.root .. "\\" .. e.key .. " restored")
      else failed("could not restore the registry key " .. e.root .. "\\" .. e.key) end
    elseif e.op == "change" and type(e.change) == "table" then
      if zep.undo_change(e.change, {folder = rawget(_G, "global_install_path")}) then removed()
      else failed("could not undo a change of kind " .. tostring(e.change.kind)) end
    end
  end

  local function close_handle()
    if state.handle then
      k32().CloseHandle(state.handle)
      state.handle = nil
    end
  end

  -- The names of the files (and, with folders, of the folders) in a folder.
  local function files_in(folder, folders)
    local f = base.apis("kernel32.dll", {FindFirstFileW = "uint", FindNextFileW = "bool", FindClose = "bool"})
    local names = {}
    if not f then return names end
    local data = RawBuffer.new_raw_buffer(600)  -- WIN32_FIND_DATAW
    local handle = f.FindFirstFileW(wide(zep.join(folder, "*")), data)
    if handle == base.INVALID_HANDLE then return names end
    repeat
      local name = data:OffsetGetAsWString(44)
      if name ~= "." and name ~= ".." and (data:OffsetGetAsUInt32(0) & base.ATTRIBUTE_DIRECTORY ~= 0) == (folders == true) then
        names[#names + 1] = name
      end
    until not f.FindNextFileW(handle, data)
    f.FindClose(handle)
    return names
  end

  -- Backups the payload writer had to keep beside their files (the journal
  -- was on another volume).
  local function backups_outside(folder)
    local out = {}
    for _, name in ipairs(files_in(folder)) do
      if name:match("^payload%-%d+%.txt$") then
        for target, backup in (base.read_file(zep.join(folder, name)) or ""):gmatch("R\t([^\t\n]+)\t([^\t\n]+)\n") do
          if not zep.inside(folder, backup) and backup:sub(1, #target) == target then out[#out + 1] = backup end
        end
      end
    end
    return out
  end

  -- Deletes the journal's folder (the backups in it too) and its pointer.
  local function discard(folder, keep_if_failed)
    local k = k32()
    local left = false
    if keep_if_failed then
      left = true
    else
      for _, backup in ipairs(backups_outside(folder)) do
        if exists(backup) and not delete_file(k, backup) and not lua_delete_file_after_reboot(backup) then left = true end
      end
      local function empty(dir)
        for _, sub in ipairs(files_in(dir, true)) do
          local full = zep.join(dir, sub)
          empty(full)
          if not k.RemoveDirectoryW(wide(full)) and not lua_delete_file_after_reboot(full) then left = true end
        end
        for _, name in ipairs(files_in(dir)) do
          local full = zep.join(dir, name)
          if not delete_file(k, full) and not lua_delete_file_after_reboot(full) then left = true end
        end
      end
      empty(folder)
      if not k.RemoveDirectoryW(wide(folder)) then
        if not lua_delete_file_after_reboot(folder) then left = true end
      end
    end
    local pointer = pointer_path()
    if pointer and exists(pointer) then delete_file(k, pointer) end
    return not left
  end

  -- Undoes everything the journal in `folder` names, newest first. True
  -- when everything was restored.
  local function roll_back(folder, why, keep)
    state.rolling = true
    close_handle()
    local k = k32()
    report = {restored = 0, removed = 0, failed = {}, keep = keep}
    info("rollback (" .. why .. "): undoing what the installation changed, from the journal " .. folder)
    local text = base.read_file(zep.join(folder, "journal.txt")) or ""
    local entries = {}
    for line in text:gmatch("([^\n]*)\n") do
      local e = decode(line)
      if e then entries[#entries + 1] = e end
    end
    for i = #entries, 1, -1 do
      local ok, err = pcall(undo, k, entries[i])
      if not ok then failed("an entry could not be undone: " .. tostring(err)) end
    end
    local clean = #report.failed == 0
    if clean then
      info(string.format("rollback done: %d item(s) restored, %d new item(s) removed; nothing of this run is left",
                         report.restored, report.removed))
    else
      fail(string.format("rollback done in part: %d item(s) restored, %d new item(s) removed, %d could not be "
                         .. "restored (listed above); the journal stays in %s", report.restored, report.removed,
                         #report.failed, folder))
    end
    discard(folder, not clean)
    state.folder, state.armed, state.rolling = nil, false, false
    return clean
  end

  -- Rolls back this run's journal (nothing when none is open). True when
  -- everything was restored.
  function J.rollback(why)
    if not state.folder then
      state.armed = false
      return true
    end
    return roll_back(state.folder, why or "the installation failed")
  end

  -- The run succeeded: the backups and the journal go.
  function J.commit()
    state.armed = false
    if not state.folder then return true end
    close_handle()
    local folder = state.folder
    state.folder = nil
    if discard(folder, false) then
      info("journal committed: the backups in " .. folder .. " are deleted")
      return true
    end
    fail("journal committed; some backups in " .. folder .. " stay until the next start")
    return false
  end

  -- A journal a killed run left (this product's): rolled back now.
  -- `running`: a file of the copy that runs now (the uninstaller) and stays.
  function J.recover(running)
    local pointer = pointer_path()
    if not pointer or not exists(pointer) then return false end
    local folder = (base.read_file(pointer) or ""):match("^([^\r\n]+)")
    if not folder or not is_folder(folder) or not exists(zep.join(folder, "journal.txt")) then
      delete_file(k32(), pointer)
      return false
    end
    info("an earlier run of " .. tostring((rawget(_G, "global_product") or {}).id) .. " did not finish: its journal "
         .. folder .. " is rolled back first")
    local armed = state.armed
    roll_back(folder, "an earlier run did not finish", running)
    state.armed = armed
    return true
  end

  -- From zep.begin_install on, the library's changes are journaled.
  function J.begin()
    J.recover()
    state.armed = true
  end

  -- Called by setup once before_complete has returned or the hooks stopped.
  function zep_finish_install()
    if zep.failed() then
      local code = zep.failed()
      J.rollback(code == zep.EXIT.CANCELLED and "the installation was cancelled" or "the installation failed")
    else
      J.commit()
    end
  end

  -- Called by setup before a script error ends the run.
  function zep_rollback_on_error()
    if not state.folder then return nil end
    local clean = J.rollback("a script error")
    return clean and "The installation was rolled back: nothing was changed."
                 or "The installation was rolled back in part: see the log."
  end
end
