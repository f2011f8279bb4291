-- zep.registry: registry keys and values in a chosen view. The installer is
-- a 32-bit program: without a view, Windows gives it the 32-bit one
-- (HKLM\Software lands in WOW6432Node). A 64-bit product's keys belong in the
-- 64-bit view. Views: nil (the process's own), "32" or "64".
--
--   zep.registry.read(root, key, name, view)            -> value, kind | nil
--   zep.registry.write(root, key, name, kind, value, view) -> true | false
--   zep.registry.delete_value(root, key, name, view)    -> true (also when missing)
--   zep.registry.delete_key(root, key, view)            -> true (with its subkeys)
--   zep.registry.exists(root, key, view)                -> true | false
--   zep.registry.subkeys(root, key, view)               -> { names }
-- Kinds: "REG_SZ", "REG_EXPAND_SZ" (text, stored as given: references stay
-- unexpanded), "REG_DWORD" (integer), "REG_QWORD" (integer), "REG_MULTI_SZ"
-- (a table of texts). Roots: "HKEY_LOCAL_MACHINE" (or "HKLM"),
-- "HKEY_CURRENT_USER" ("HKCU"), "HKEY_CLASSES_ROOT" ("HKCR"), "HKEY_USERS".
return function(zep, base)
  local need, wide = base.need, base.wide
  local R = {}
  zep.registry = R

  local ROOTS = {
    HKEY_CLASSES_ROOT = 0x80000000, HKCR = 0x80000000,
    HKEY_CURRENT_USER = 0x80000001, HKCU = 0x80000001,
    HKEY_LOCAL_MACHINE = 0x80000002, HKLM = 0x80000002,
    HKEY_USERS = 0x80000003, HKU = 0x80000003,
  }
  local VIEWS = {["32"] = 0x0200, ["64"] = 0x0100}
  local KINDS = {REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4, REG_MULTI_SZ = 7, REG_QWORD = 11}
  local KIND_NAMES = {}
  for name, number in pairs(KINDS) do KIND_NAMES[number] = name end
  local KEY_READ, KEY_WRITE, DELETE = 0x20019, 0x20006, 0x10000
  local FILE_NOT_FOUND = 2

  local function advapi()
    return base.apis("advapi32.dll", {
      RegOpenKeyExW = "int", RegCreateKeyExW = "int", RegCloseKey = "int", RegQueryValueExW = "int",
      RegSetValueExW = "int", RegDeleteValueW = "int", RegDeleteKeyExW = "int", RegDeleteTreeW = "int",
      RegEnumKeyExW = "int",
    })
  end

  local function root_of(root)
    local r = ROOTS[need(root, "string", "the registry root")]
    if not r then error("zep: unknown registry root " .. root, 3) end
    return r
  end

  local function view_flag(view)
    if view == nil then return 0 end
    local flag = VIEWS[tostring(view)]
    if not flag then error("zep: the registry view must be nil, \"32\" or \"64\", not " .. tostring(view), 3) end
    return flag
  end

  local function label(root, key, view) return root .. "\\" .. key .. (view and (" (" .. view .. "-bit view)") or "") end

  -- The key opened (or made), the handle and a closer; nil and the code.
  local function open(a, root, key, access, view, create)
    local out = RawBuffer.new_raw_buffer(4)
    local status
    if create then
      status = a.RegCreateKeyExW(root_of(root), wide(key), 0, nil, 0, access | view_flag(view), nil, out, nil)
    else
      status = a.RegOpenKeyExW(root_of(root), wide(key), 0, access | view_flag(view), out)
    end
    if status ~= 0 then return nil, status end
    return out:OffsetGetAsUInt32(0)
  end

  local function units_at(buffer, offset, limit)
    local n = 0
    while offset + 2 * n + 1 < limit and buffer:OffsetGetAsUInt16(offset + 2 * n) ~= 0 do n = n + 1 end
    return n
  end

  local function decode(kind, buffer, size)
    if kind == 1 or kind == 2 then return buffer:OffsetGetAsWString(0) end
    if kind == 4 then return size >= 4 and buffer:OffsetGetAsUInt32(0) or 0 end
    if kind == 11 then
      return size >= 8 and (buffer:OffsetGetAsUInt32(0) | (buffer:OffsetGetAsUInt32(4) << 32)) or 0
    end
    if kind == 7 then
      local list, offset = {}, 0
      while offset + 1 < size do
        local n = units_at(buffer, offset, size)
        if n == 0 then break end
        list[#list + 1] = buffer:OffsetGetAsWString(offset)
        offset = offset + 2 * (n + 1)
      end
      return list
    end
    local bytes = {}
    for i = 0, size - 1 do bytes[#bytes + 1] = string.format("%02x", buffer:OffsetGetAsUInt8(i)) end
    return table.concat(bytes)  -- REG_BINARY and the rest: hexadecimal text
  end

  function R.read(root, key, name, view)
    local a = advapi()
    if not a then return nil end
    local handle = open(a, root, key, KEY_READ, view, false)
    if not handle then return nil end
    local kind_buffer, size_buffer = RawBuffer.new_raw_buffer(4), RawBuffer.new_raw_buffer(4)
    local value, kind
    for _ = 1, 3 do  -- the value may grow between the two calls
      local status = a.RegQueryValueExW(handle, wide(name or ""), nil, kind_buffer, nil, size_buffer)
      if status ~= 0 then break end
      local size = size_buffer:OffsetGetAsUInt32(0)
      local buffer = RawBuffer.new_raw_buffer(size + 4)
      size_buffer:OffsetSetAsUInt32(0, size + 2)
      status = a.RegQueryValueExW(handle, wide(name or ""), nil, kind_buffer, buffer, size_buffer)
      if status == 0 then
        kind = kind_buffer:OffsetGetAsUInt32(0)
        value = decode(kind, buffer, size_buffer:OffsetGetAsUInt32(0))
        break
      end
      if status ~= 234 then break end  -- ERROR_MORE_DATA: try again
    end
    a.RegCloseKey(handle)
    if value == nil then return nil end
    return value, KIND_NAMES[kind] or kind
  end

  local function encode(kind, value)
    if kind == "REG_SZ" or kind == "REG_EXPAND_SZ" then
      local w = wide(need(value, "string", "the value"))
      return w, (#w + 1) * 2
    end
    if kind == "REG_DWORD" then
      local b = RawBuffer.new_raw_buffer(4)
      b:OffsetSetAsUInt32(0, math.tointeger(need(value, "number", "the value")) or 0)
      return b, 4
    end
    if kind == "REG_QWORD" then
      local v = math.tointeger(need(value, "number", "the value")) or 0
      local b = RawBuffer.new_raw_buffer(8)
      b:OffsetSetAsUInt32(0, v & 0xFFFFFFFF)
      b:OffsetSetAsUInt32(4, (v >> 32) & 0xFFFFFFFF)
      return b, 8
    end
    if kind == "REG_MULTI_SZ" then
      need(value, "table", "the value")
      local parts, total = {}, 2
      for i, text in ipairs(value) do
        parts[i] = wide(need(text, "string", "each text"))
        total = total + (#parts[i] + 1) * 2
      end
      local b = RawBuffer.new_raw_buffer(total + 2)
      local offset = 0
      for _, w in ipairs(parts) do
        b:OffsetSetAsWString(offset, w)
        offset = offset + (#w + 1) * 2
      end
      return b, math.max(total, 4)
    end
    error("zep: unknown registry value kind " .. tostring(kind), 3)
  end

  function R.write(root, key, name, kind, value, view)
    local a = advapi()
    if not a then return false end
    local data, size = encode(kind, value)
    local handle, status = open(a, root, key, KEY_WRITE, view, true)
    if not handle then
      base.fail("cannot create " .. label(root, key, view) .. " (error " .. tostring(status) .. ")")
      return false
    end
    status = a.RegSetValueExW(handle, wide(name or ""), 0, KINDS[kind], data, size)
    a.RegCloseKey(handle)
    if status ~= 0 then
      base.fail("cannot write " .. (name or "(default)") .. " of " .. label(root, key, view) .. " (error " .. status .. ")")
      return false
    end
    return true
  end

  function R.delete_value(root, key, name, view)
    local a = advapi()
    if not a then return false end
    local handle, status = open(a, root, key, KEY_WRITE, view, false)
    if not handle then return status == FILE_NOT_FOUND end
    status = a.RegDeleteValueW(handle, wide(name or ""))
    a.RegCloseKey(handle)
    if status ~= 0 and status ~= FILE_NOT_FOUND then
      base.fail("cannot delete " .. (name or "(default)") .. " of " .. label(root, key, view) .. " (error " .. status .. ")")
      return false
    end
    return true
  end

  function R.exists(root, key, view)
    local a = advapi()
    if not a then return false end
    local handle = open(a, root, key, KEY_READ, view, false)
    if not handle then return false end
    a.RegCloseKey(handle)
    return true
  end

  -- Deletes the key with its values and subkeys (a missing key is fine).
  function R.delete_key(root, key, view)
    need(key, "string", "the key")
    if key:match("^[\\%s]*$") then error("zep: refusing to delete a whole registry root", 2) end
    local a = advapi()
    if not a then return false end
    local handle, status = open(a, root, key, KEY_READ | KEY_WRITE | DELETE, view, false)
    if not handle then
      if status == FILE_NOT_FOUND then return true end
      base.fail("cannot open " .. label(root, key, view) .. " to delete it (error " .. tostring(status) .. ")")
      return false
    end
    status = a.RegDeleteTreeW(handle, nil)
    a.RegCloseKey(handle)
    if status == 0 then status = a.RegDeleteKeyExW(root_of(root), wide(key), view_flag(view), 0) end
    if status ~= 0 and status ~= FILE_NOT_FOUND then
      base.fail("cannot delete " .. label(root, key, view) .. " (error " .. status .. ")")
      return false
    end
    return true
  end

  function R.subkeys(root, key, view)
    local a = advapi()
    local names = {}
    if not a then return names end
    local handle = open(a, root, key, KEY_READ, view, false)
    if not handle then return names end
    local buffer, size = wide_string.new_string(512), RawBuffer.new_raw_buffer(4)
    for i = 0, 100000 do
      size:OffsetSetAsUInt32(0, 512)
      if a.RegEnumKeyExW(handle, i, buffer, size, nil, nil, nil, nil) ~= 0 then break end
      names[#names + 1] = tostring(buffer)
    end
    a.RegCloseKey(handle)
    return names
  end

  -- The view a product's own keys go to: "64" for "architecture": "x64".
  function zep.product_view()
    local product = rawget(_G, "global_product") or {}
    return product.architecture == "x64" and "64" or nil
  end
end
