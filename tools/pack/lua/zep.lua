-- zep: the chores every product's scripts repeat, written once on top of the
-- installer's functions. zep-pack builds this file into every installer and
-- uninstaller it makes; a product opts in with
--
--   local zep = require("zep")
--
-- What the payload installs comes from global_payload_manifest, which
-- zep-pack writes from the payload itself:
--   { bytes = N, files = { {path = "bin\\app.exe", size = N}, ... }, folders = { "bin", ... } }
--
-- Every function logs what it does (lua_log_info) and what fails
-- (lua_log_error) and answers with a result; none raises an error for a
-- failure of the system, only for a call that breaks its own rules (a
-- missing argument).
local zep = {}

-- The uninstaller zep-pack embeds in the installer: lua_get_resource(1, "UNINSTALLER", path).
zep.UNINSTALLER_ID = 1
zep.UNINSTALLER_TYPE = "UNINSTALLER"

local UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
local COPY_SWITCH = "--zep-uninstall-copy"
local INVALID_ATTRIBUTES = 0xFFFFFFFF
local ATTRIBUTE_DIRECTORY = 0x10
local ATTRIBUTE_REPARSE_POINT = 0x400

local function info(text) lua_log_info("zep: " .. text) end
local function fail(text) lua_log_error("zep: " .. text) end

local function need(value, kind, what)
  if type(value) ~= kind then error("zep: " .. what .. " must be a " .. kind .. ", got " .. type(value), 3) end
  return value
end

-- A kernel32 (or other system DLL) function, bound once. The installer loads
-- DLLs from the system folder only.
local bound = {}
local function api(dll, name, result)
  local key = dll .. "!" .. name
  if bound[key] == nil then
    local lib = get_extension_lib[dll]
    local f = lib and lib:Get(name, result)
    bound[key] = f or false
  end
  return bound[key] or nil
end

local function wide(text) return wide_string.new_string(0, text) end

-- folder .. "\\" .. relative, with one separator.
function zep.join(folder, relative)
  need(folder, "string", "the folder")
  need(relative, "string", "the relative path")
  if folder == "" then return relative end
  local last = folder:sub(-1)
  if last == "\\" or last == "/" then return folder .. relative end
  return folder .. "\\" .. relative
end

-- The folder part of a path ("C:\\a\\b.exe" -> "C:\\a").
function zep.folder_of(path)
  return (need(path, "string", "the path"):match("^(.*)[\\/][^\\/]*$")) or ""
end

-- File attributes, or nil when the path does not exist.
local function attributes(path)
  local get = api("kernel32.dll", "GetFileAttributesW", "uint")
  if not get then return nil end
  local value = get(wide(path))
  if value == INVALID_ATTRIBUTES then return nil end
  return value
end

-- Attributes and size of a path, or nil when it does not exist.
local function attributes_and_size(path)
  local get = api("kernel32.dll", "GetFileAttributesExW", "bool")
  if not get then return nil end
  local data = RawBuffer.new_raw_buffer(36)  -- WIN32_FILE_ATTRIBUTE_DATA
  if not get(wide(path), 0, data) then return nil end
  return data:OffsetGetAsUInt32(0), data:OffsetGetAsUInt32(28) * 4294967296 + data:OffsetGetAsUInt32(32)
end

function zep.is_file(path)
  local a = attributes(path)
  return a ~= nil and a & ATTRIBUTE_DIRECTORY == 0
end

function zep.is_folder(path)
  local a = attributes(path)
  return a ~= nil and a & ATTRIBUTE_DIRECTORY ~= 0
end

-- Removes a folder only when it is empty (a link to a folder: the link).
local function remove_empty_folder(path)
  local remove = api("kernel32.dll", "RemoveDirectoryW", "bool")
  return remove ~= nil and remove(wide(path)) == true
end

-- The words of the command line after the program's own path. In the copy an
-- uninstaller runs as (zep.relocate_uninstaller), the words the user gave the
-- uninstaller.
local function hex_decode(text)
  if text:find("[^0-9a-f]") or #text % 2 ~= 0 then return nil end
  return (text:gsub("..", function(h) return string.char(tonumber(h, 16)) end))
end

local function hex_encode(text)
  return (text:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function raw_args()
  local words = lua_get_commandline_param() or {}
  local args = {}
  for i = 2, #words do args[#args + 1] = words[i] end
  return args
end

-- The copy's own arguments: COPY_SWITCH, the first process's id, the
-- original path and the user's words, each hex-encoded (the launch function
-- splits its argument text at commas).
local function copy_arguments()
  local args = raw_args()
  if args[1] ~= COPY_SWITCH then return nil end
  local pid = tonumber(args[2] or "")
  local original = hex_decode(args[3] or "")
  if not pid or not original or original == "" then return nil end
  local given = {}
  for i = 4, #args do
    local word = hex_decode(args[i])
    if word == nil then return nil end
    given[#given + 1] = word
  end
  return {pid = math.tointeger(pid), original = original, args = given}
end

function zep.args()
  local copy = copy_arguments()
  if copy then return copy.args end
  return raw_args()
end

-- Whether the command line holds the switch (compared without regard to case),
-- "/S" for a silent run by convention.
function zep.has_switch(switch)
  need(switch, "string", "the switch")
  for _, word in ipairs(zep.args()) do
    if word:lower() == switch:lower() then return true end
  end
  return false
end

-- The payload manifest zep-pack wrote (an empty one when there is none).
function zep.manifest()
  local m = rawget(_G, "global_payload_manifest")
  if type(m) ~= "table" then return {bytes = 0, files = {}, folders = {}} end
  return m
end

---------------------------------------------------------------------------
-- Installing

-- Writes the uninstaller zep-pack embedded (from the product's uninstall/
-- folder) to `path`. True when written.
function zep.write_uninstaller(path)
  need(path, "string", "the uninstaller's path")
  -- zep-pack carries the uninstaller compressed: a 7z archive of the one file
  -- uninstall.exe. The archive is written beside the target, unpacked into a
  -- new folder there and the file renamed onto the target (the same volume),
  -- so the target appears only when it is complete; both go afterwards.
  local folder = path:match("^(.*)[\\/][^\\/]*$")
  if folder == nil then folder = "." elseif folder == "" or folder:match(":$") then folder = folder .. "\\" end
  local archive = lua_create_temporary_file(folder)
  local written = archive ~= nil and lua_get_resource(zep.UNINSTALLER_ID, zep.UNINSTALLER_TYPE, archive)
  local work = written and lua_create_temporary_file(folder) or nil
  if work ~= nil then
    written = lua_uncompress(archive, work, true) and lua_replace_file(path, work .. "\\uninstall.exe")
  end
  if archive ~= nil and lua_path_exist(archive) then lua_delete_file(archive) end
  if work ~= nil and lua_path_exist(work) then lua_delete_file(work) end
  if written then
    info("uninstaller written to " .. path)
    return true
  end
  fail("cannot write the uninstaller to " .. path .. " (was the product packed with an uninstall/ folder?)")
  return false
end

-- Where the Apps & Features entry lives: per-user under HKEY_CURRENT_USER,
-- for all users under HKEY_LOCAL_MACHINE (its 32-bit view: the installer is a
-- 32-bit program).
function zep.uninstall_key(id, per_user)
  need(id, "string", "the entry's id")
  if id == "" or id:find("[\\/]") then error("zep: the entry's id must be a plain key name, not '" .. id .. "'", 2) end
  return per_user and "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", UNINSTALL_KEY .. id
end

local function inside(folder, path)
  local f = folder:lower():gsub("[\\/]+$", "") .. "\\"
  local p = path:lower():gsub("/", "\\")
  return p:sub(1, #f) == f and not p:find("\\%.%.?\\") and not p:find("\\%.%.?$")
end

-- Writes the Apps & Features entry. `entry`:
--   id          key name under ...\Uninstall (required)
--   name        DisplayName (required)
--   folder      InstallLocation (required)
--   uninstaller path of the uninstaller (required); UninstallString is it
--               quoted, QuietUninstallString the same with /S
--   version     DisplayVersion          publisher  Publisher
--   icon        DisplayIcon (default: the uninstaller)
--   size        bytes installed (default: the payload manifest's)
--   per_user    true: HKEY_CURRENT_USER (a product installed without elevation)
-- For all users the uninstaller and the icon must lie in the install folder:
-- an entry that every user's Apps & Features runs with elevation names
-- nothing outside it. True when every value was written.
function zep.write_uninstall_entry(entry)
  need(entry, "table", "the entry")
  need(entry.name, "string", "entry.name")
  need(entry.folder, "string", "entry.folder")
  need(entry.uninstaller, "string", "entry.uninstaller")
  local icon = entry.icon or entry.uninstaller
  local root, key = zep.uninstall_key(need(entry.id, "string", "entry.id"), entry.per_user)
  if not entry.per_user then
    for _, path in ipairs({entry.uninstaller, (icon:gsub(",%s*%-?%d+$", ""))}) do
      if not inside(entry.folder, path) then
        fail("not writing the uninstall entry " .. key .. ": " .. path .. " is outside the install folder " .. entry.folder)
        return false
      end
    end
  end
  local size = entry.size
  if size == nil then
    size = zep.manifest().bytes or 0
  end
  local kib = math.tointeger((size + 1023) // 1024) or 0
  if not lua_reg_create(root, key) then
    fail("cannot create " .. root .. "\\" .. key)
    return false
  end
  local quoted = '"' .. entry.uninstaller .. '"'
  local values = {
    {"DisplayName", "REG_SZ", entry.name},
    {"DisplayVersion", "REG_SZ", entry.version},
    {"Publisher", "REG_SZ", entry.publisher},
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
    if v[3] ~= nil and not lua_reg_add(root, key, v[1], v[2], v[3], true) then
      fail("cannot write " .. v[1] .. " of " .. root .. "\\" .. key)
      ok = false
    end
  end
  info("uninstall entry " .. root .. "\\" .. key .. (ok and " written" or " written in part"))
  return ok
end

---------------------------------------------------------------------------
-- Uninstalling

-- Removes the Apps & Features entry (a missing one is fine). True when it is
-- gone. (It does not look first: a registry query opens a key with create
-- semantics, and would leave an empty key behind.)
function zep.remove_uninstall_entry(id, per_user)
  local root, key = zep.uninstall_key(id, per_user)
  if lua_reg_delete(root, key) then
    info("uninstall entry " .. root .. "\\" .. key .. " removed")
    return true
  end
  fail("cannot remove the uninstall entry " .. root .. "\\" .. key)
  return false
end

-- Removes the shortcuts that point at `target` in every shortcut location,
-- and the start-menu folder `startmenu_folder` (optional).
function zep.remove_shortcuts(target, startmenu_folder)
  need(target, "string", "the shortcuts' target")
  lua_remove_desktop_shortcut(target, startmenu_folder)
  info("shortcuts to " .. target .. " removed")
  return true
end

local function depth(path)
  local _, n = path:gsub("\\", "")
  return n
end

-- Removes exactly what the payload installed below `folder`: each file of the
-- manifest that still has its installed size, then each of its folders that
-- is empty now, deepest first, then `folder` itself when it is empty and
-- options.keep_folder is not set. A file the user added stays, and so do the
-- folders that hold one; so does a file of the manifest's name whose size is
-- not the installed one (the user's, or changed since). Nothing is removed
-- through a folder that is now a link or a file. Files already gone are fine.
-- Returns the number of files removed and a list of what stayed.
function zep.remove_payload(folder, options)
  need(folder, "string", "the install folder")
  options = options or {}
  local manifest = options.manifest or zep.manifest()
  local unsafe = {}
  for _, d in ipairs(manifest.folders or {}) do
    local a = attributes(zep.join(folder, d))
    if a ~= nil and (a & ATTRIBUTE_DIRECTORY == 0 or a & ATTRIBUTE_REPARSE_POINT ~= 0) then unsafe[d:lower()] = true end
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
  for _, f in ipairs(manifest.files or {}) do
    local path = zep.join(folder, f.path)
    local a, size = attributes_and_size(path)
    if a == nil then
      -- already gone
    elseif under_unsafe(f.path) or a & ATTRIBUTE_DIRECTORY ~= 0 or (f.size and size ~= f.size) then
      kept[#kept + 1] = path
      fail("not removing " .. path .. ": it is no longer the installed file")
    elseif lua_delete_file(path) then
      removed = removed + 1
    else
      kept[#kept + 1] = path
      fail("cannot remove " .. path)
    end
  end
  local folders = {}
  for _, d in ipairs(manifest.folders or {}) do folders[#folders + 1] = d end
  table.sort(folders, function(a, b) return depth(a) > depth(b) or (depth(a) == depth(b) and a > b) end)
  for _, d in ipairs(folders) do
    local path = zep.join(folder, d)
    if attributes(path) ~= nil and not remove_empty_folder(path) then kept[#kept + 1] = path end
  end
  if not options.keep_folder and attributes(folder) ~= nil and not remove_empty_folder(folder) then
    kept[#kept + 1] = folder
  end
  info(string.format("payload removed from %s: %d file(s); %d item(s) stay", folder, removed, #kept))
  return removed, kept
end

-- Whether the program (an executable name such as "app.exe") runs. When it
-- does: in a silent run it is ended; otherwise the user is asked whether the
-- uninstaller may end it (options.title: the box's caption). True when the
-- uninstall can go on, false when the user said no.
function zep.close_program(exe_name, options)
  need(exe_name, "string", "the program's name")
  options = options or {}
  if (lua_get_process_pid_by_filename(exe_name) or -1) <= 0 then return true end
  if not options.silent then
    local title = options.title or "Uninstall"
    local text = (options.text or (exe_name .. " is running. The uninstaller closes it before removing its files. Continue?"))
    -- MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND
    if lua_messagebox(text, title, 0x4 + 0x20 + 0x10000) ~= 6 then
      info("the user keeps " .. exe_name .. " running; nothing is removed")
      return false
    end
  end
  lua_kill_process(exe_name)
  for _ = 1, 50 do
    if (lua_get_process_pid_by_filename(exe_name) or -1) <= 0 then
      info(exe_name .. " ended")
      return true
    end
    lua_sleep(100)
  end
  fail(exe_name .. " is still running; its files may stay")
  return true
end

-- A new folder in the user's temporary folder, with a name nobody can guess,
-- made here (a folder that already exists is never used).
local function new_private_folder()
  local temp_path = api("kernel32.dll", "GetTempPathW", "uint")
  local create = api("kernel32.dll", "CreateDirectoryW", "bool")
  local random = api("advapi32.dll", "SystemFunction036", "uint")
  if not (temp_path and create and random) then return nil, "the system functions are missing" end
  local buffer = wide_string.new_string(1024)
  local n = temp_path(1024, buffer)
  if n == 0 or n >= 1024 then return nil, "no temporary folder" end
  local base = tostring(buffer)
  for _ = 1, 8 do
    local bytes = RawBuffer.new_raw_buffer(16)
    if random(bytes, 16) & 0xFF ~= 0 then
      local name = {}
      for i = 0, 15 do name[#name + 1] = string.format("%02x", bytes:OffsetGetAsUInt8(i)) end
      local folder = zep.join(base, "zep-" .. table.concat(name))
      if create(wide(folder), nil) then return folder end
    end
  end
  return nil, "cannot make a new folder in " .. base
end

-- Runs the uninstaller from a copy, so that the uninstaller itself can be
-- removed: the first process copies its program into a new private folder,
-- starts the copy with its own arguments and ends (exit code 0). The copy
-- waits for the first process to end and returns what it needs:
--   { original = path of the uninstaller that was started,
--     folder = the folder it lies in (the install folder),
--     copy = the copy's own path, args = the words the user gave }
-- Call it at the top of the uninstaller's configure.lua.
function zep.relocate_uninstaller()
  local self = lua_get_current_module_filename()
  local copy = copy_arguments()
  if copy then
    local open = api("kernel32.dll", "OpenProcess", "uint")
    local wait = api("kernel32.dll", "WaitForSingleObject", "uint")
    local close = api("kernel32.dll", "CloseHandle", "bool")
    local handle = open and open(0x00100000, false, copy.pid) or 0  -- SYNCHRONIZE
    if handle ~= 0 then
      if wait(handle, 60000) ~= 0 then fail("the first uninstaller process did not end in 60 s") end
      close(handle)
    end
    local cd = api("kernel32.dll", "SetCurrentDirectoryW", "bool")
    if cd then cd(wide(zep.folder_of(self))) end  -- never inside the folder being removed
    info("uninstalling from the copy " .. self .. " of " .. copy.original)
    return {original = copy.original, folder = zep.folder_of(copy.original), copy = self, args = copy.args}
  end

  local folder, why = new_private_folder()
  if not folder then
    fail("cannot copy the uninstaller (" .. tostring(why) .. "); stopping")
    os.exit(1)
  end
  local name = self:match("[^\\/]+$")
  local target = zep.join(folder, name)
  if not lua_copy_file(self, target) then
    fail("cannot copy " .. self .. " to " .. target)
    os.exit(1)
  end
  -- The logging configuration beside the uninstaller goes along.
  local config = self:gsub("%.[^.\\/]*$", "") .. ".json"
  if zep.is_file(config) then lua_copy_file(config, zep.join(folder, config:match("[^\\/]+$"))) end
  local pid = api("kernel32.dll", "GetCurrentProcessId", "uint")
  local words = {COPY_SWITCH, tostring(pid and pid() or 0), hex_encode(self)}
  for _, word in ipairs(raw_args()) do words[#words + 1] = hex_encode(word) end
  if not lua_create_process(target, table.concat(words, ","), false) then
    fail("cannot start the copy " .. target)
    lua_delete_file(folder)
    os.exit(1)
  end
  info("the uninstaller goes on in " .. target)
  os.exit(0)
end

-- Removes the uninstaller that was started (run's original), which the
-- install folder holds; the first process has ended by now.
function zep.remove_uninstaller(run)
  need(run, "table", "the relocation's result")
  for _ = 1, 20 do
    if not zep.is_file(run.original) then return true end
    if lua_delete_file(run.original) and not zep.is_file(run.original) then
      info("uninstaller " .. run.original .. " removed")
      return true
    end
    lua_sleep(250)
  end
  fail("cannot remove " .. run.original)
  return false
end

-- The copy removes itself and its private folder at the end: the program,
-- the logging configuration that came along, then the folder when nothing
-- else is in it. A running program cannot be deleted on Windows: what cannot
-- be removed now is removed at the next start (that needs administrator
-- rights; without them it stays in the temporary folder and a log line says so).
local finished = false
function zep.finish_uninstall(run)
  need(run, "table", "the relocation's result")
  if finished then return true end
  finished = true
  local folder = zep.folder_of(run.copy)
  local config = run.copy:gsub("%.[^.\\/]*$", "") .. ".json"
  if zep.is_file(config) then lua_delete_file(config) end
  local delete = api("kernel32.dll", "DeleteFileW", "bool")
  if delete then delete(wide(run.copy)) end
  if remove_empty_folder(folder) or attributes(folder) == nil then
    info("the copy " .. folder .. " removed")
    return true
  end
  local ok = true
  for _, path in ipairs({run.copy, folder}) do
    if attributes(path) ~= nil and not lua_delete_file_after_reboot(path) then ok = false end
  end
  if ok then
    info("the copy " .. folder .. " is removed at the next start")
  else
    fail("the copy " .. folder .. " stays in the temporary folder (no rights to remove it at the next start)")
  end
  return ok
end

return zep
