-- zep.base: what the library's modules share and products do not call: log
-- lines, argument checks, system functions bound once, and small file helpers
-- over kernel32 (Lua's io library takes paths in the ANSI code page, these
-- take UTF-8 like everything else).
local base = {}

function base.info(text) lua_log_info("zep: " .. text) end
function base.fail(text) lua_log_error("zep: " .. text) end

-- A call that breaks the function's own rules (a missing argument) is the
-- script's bug: it raises an error that names the caller's line.
function base.need(value, kind, what)
  if type(value) ~= kind then error("zep: " .. what .. " must be a " .. kind .. ", got " .. type(value), 3) end
  return value
end

-- A function of a system DLL, bound once. The installer loads DLLs from the
-- system folder only.
local bound = {}
function base.api(dll, name, result)
  local key = dll .. "!" .. name
  if bound[key] == nil then
    local lib = get_extension_lib[dll]
    local f = lib and lib:Get(name, result)
    bound[key] = f or false
  end
  return bound[key] or nil
end

-- Binds several functions; nil (and the first missing name) when one is missing.
function base.apis(dll, list)
  local out = {}
  for name, result in pairs(list) do
    local f = base.api(dll, name, result)
    if not f then return nil, dll .. "!" .. name end
    out[name] = f
  end
  return out
end

function base.wide(text) return wide_string.new_string(0, text) end

base.INVALID_HANDLE = 0xFFFFFFFF
base.INVALID_ATTRIBUTES = 0xFFFFFFFF
base.ATTRIBUTE_DIRECTORY = 0x10
base.ATTRIBUTE_REPARSE_POINT = 0x400

-- File attributes, or nil when the path does not exist.
function base.attributes(path)
  local get = base.api("kernel32.dll", "GetFileAttributesW", "uint")
  if not get then return nil end
  local value = get(base.wide(path))
  if value == base.INVALID_ATTRIBUTES then return nil end
  return value
end

-- Attributes and size of a path, or nil when it does not exist.
function base.attributes_and_size(path)
  local get = base.api("kernel32.dll", "GetFileAttributesExW", "bool")
  if not get then return nil end
  local data = RawBuffer.new_raw_buffer(36)  -- WIN32_FILE_ATTRIBUTE_DATA
  if not get(base.wide(path), 0, data) then return nil end
  return data:OffsetGetAsUInt32(0), data:OffsetGetAsUInt32(28) * 4294967296 + data:OffsetGetAsUInt32(32)
end

-- Removes a folder only when it is empty (a link to a folder: the link).
function base.remove_empty_folder(path)
  local remove = base.api("kernel32.dll", "RemoveDirectoryW", "bool")
  return remove ~= nil and remove(base.wide(path)) == true
end

local GENERIC_READ, GENERIC_WRITE = 0x80000000, 0x40000000
local SHARE_ALL = 0x7  -- read, write, delete
local OPEN_EXISTING, CREATE_ALWAYS = 3, 2

local function kernel32()
  return base.apis("kernel32.dll", {CreateFileW = "uint", ReadFile = "bool", WriteFile = "bool",
                                    CloseHandle = "bool", MoveFileExW = "bool", DeleteFileW = "bool",
                                    FlushFileBuffers = "bool"})
end

-- Calls `use(handle)` with the file opened for reading; nil and the error
-- code when it cannot be opened.
local function with_file(path, use)
  local k = kernel32()
  if not k then return nil, "the system functions are missing" end
  local handle, err = k.CreateFileW(base.wide(path), GENERIC_READ, SHARE_ALL, nil, OPEN_EXISTING, 0, nil)
  if handle == base.INVALID_HANDLE then return nil, "error " .. tostring(err) end
  local a, b = use(k, handle)
  k.CloseHandle(handle)
  return a, b
end

-- The whole text of a (small, text) file, or nil and why.
function base.read_file(path, limit)
  local _, size = base.attributes_and_size(path)
  if not size then return nil, "no such file" end
  limit = limit or 64 * 1024 * 1024
  if size > limit then return nil, "larger than " .. limit .. " bytes" end
  return with_file(path, function(k, handle)
    if size == 0 then return "" end
    local buffer = RawBuffer.new_raw_buffer(size + 1)
    local done = RawBuffer.new_raw_buffer(4)
    if not k.ReadFile(handle, buffer, size, done, nil) or done:OffsetGetAsUInt32(0) ~= size then
      return nil, "cannot read"
    end
    local text = buffer:OffsetGetAsAString(0)
    if #text ~= size then return nil, "not a text file" end
    return text
  end)
end

-- Writes `text` to `path` whole: into a new file beside it, then moved over
-- the old one, so a reader never sees half of it. True, or false and why.
function base.write_file(path, text)
  local k = kernel32()
  if not k then return false, "the system functions are missing" end
  local temporary = path .. ".new"
  local handle, err = k.CreateFileW(base.wide(temporary), GENERIC_WRITE, 0, nil, CREATE_ALWAYS, 0, nil)
  if handle == base.INVALID_HANDLE then return false, "cannot create " .. temporary .. " (error " .. tostring(err) .. ")" end
  local done = RawBuffer.new_raw_buffer(4)
  local ok = #text == 0 or (k.WriteFile(handle, text, #text, done, nil) and done:OffsetGetAsUInt32(0) == #text)
  ok = ok and k.FlushFileBuffers(handle)
  k.CloseHandle(handle)
  -- MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  if ok and k.MoveFileExW(base.wide(temporary), base.wide(path), 0x1 + 0x8) then return true end
  local _, move_error = k.DeleteFileW(base.wide(temporary))
  return false, "cannot write " .. path .. " (error " .. tostring(move_error) .. ")"
end

-- CRC-32 of a file's content (the one 7z archives record), or nil and why.
function base.file_crc(path)
  local crc32 = base.api("ntdll.dll", "RtlComputeCrc32", "uint")
  if not crc32 then return nil, "ntdll!RtlComputeCrc32 is missing" end
  return with_file(path, function(k, handle)
    local chunk = 1024 * 1024
    local buffer = RawBuffer.new_raw_buffer(chunk)
    local done = RawBuffer.new_raw_buffer(4)
    local crc = 0
    while true do
      if not k.ReadFile(handle, buffer, chunk, done, nil) then return nil, "cannot read" end
      local n = done:OffsetGetAsUInt32(0)
      if n == 0 then return crc end
      crc = crc32(crc, buffer, n)
    end
  end)
end

function base.hex_decode(text)
  if text:find("[^0-9a-f]") or #text % 2 ~= 0 then return nil end
  return (text:gsub("..", function(h) return string.char(tonumber(h, 16)) end))
end

function base.hex_encode(text)
  return (text:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- Random bytes as hex, from the system's generator.
function base.random_hex(bytes)
  local random = base.api("advapi32.dll", "SystemFunction036", "uint")
  if not random then return nil end
  local buffer = RawBuffer.new_raw_buffer(bytes)
  if random(buffer, bytes) & 0xFF == 0 then return nil end
  local out = {}
  for i = 0, bytes - 1 do out[#out + 1] = string.format("%02x", buffer:OffsetGetAsUInt8(i)) end
  return table.concat(out)
end

-- A new folder in `parent` (default: the user's temporary folder) with a
-- name nobody can guess, made here: a folder that already exists is never used.
function base.new_private_folder(parent)
  local create = base.api("kernel32.dll", "CreateDirectoryW", "bool")
  if not create then return nil, "the system functions are missing" end
  if not parent then
    local temp_path = base.api("kernel32.dll", "GetTempPathW", "uint")
    if not temp_path then return nil, "the system functions are missing" end
    local buffer = wide_string.new_string(1024)
    local n = temp_path(1024, buffer)
    if n == 0 or n >= 1024 then return nil, "no temporary folder" end
    parent = tostring(buffer)
  end
  for _ = 1, 8 do
    local name = base.random_hex(16)
    if name then
      local folder = (parent:sub(-1) == "\\" and parent or parent .. "\\") .. "zep-" .. name
      if create(base.wide(folder), nil) then return folder end
    end
  end
  return nil, "cannot make a new folder in " .. parent
end

-- Plain data as Lua source that loads back (records): strings, integers,
-- booleans and tables of them, keys in a fixed order.
local function serialize(value, indent, out)
  local kind = type(value)
  if kind == "string" then
    out[#out + 1] = string.format("%q", value)
  elseif kind == "number" then
    out[#out + 1] = math.type(value) == "integer" and tostring(value) or string.format("%.17g", value)
  elseif kind == "boolean" then
    out[#out + 1] = tostring(value)
  elseif kind == "table" then
    local inner = indent .. "  "
    out[#out + 1] = "{\n"
    local n = #value
    for i = 1, n do
      out[#out + 1] = inner
      serialize(value[i], inner, out)
      out[#out + 1] = ",\n"
    end
    local keys = {}
    for k in pairs(value) do
      if not (math.type(k) == "integer" and k >= 1 and k <= n) then keys[#keys + 1] = k end
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
      out[#out + 1] = inner
      if type(k) == "string" and k:match("^[%a_][%w_]*$") then
        out[#out + 1] = k
      else
        out[#out + 1] = "["
        serialize(k, inner, out)
        out[#out + 1] = "]"
      end
      out[#out + 1] = " = "
      serialize(value[k], inner, out)
      out[#out + 1] = ",\n"
    end
    out[#out + 1] = indent .. "}"
  else
    out[#out + 1] = "nil"
  end
end

function base.serialize(value)
  local out = {}
  serialize(value, "", out)
  return table.concat(out)
end

-- Reads back what serialize wrote: a chunk of text run with no access to
-- anything (an empty environment) and a bounded number of steps, so it can
-- only build its table.
function base.deserialize(text, label)
  local chunk, why = load("return " .. text, "=" .. label, "t", {})
  if not chunk then return nil, why end
  local runner = coroutine.create(chunk)
  debug.sethook(runner, function() error("too long to be a record", 0) end, "", 100000000)
  local ok, value = coroutine.resume(runner)
  if not ok then return nil, value end
  if type(value) ~= "table" then return nil, "not a table" end
  return value
end

return base
