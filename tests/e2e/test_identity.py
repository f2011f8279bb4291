"""The product's own icon and version on setup.exe, as Windows reads them."""
import struct

# install_init reads the running setup.exe's version resource through
# version.dll, called with DllInterface, and writes what it finds.
SCRIPT = r"""
local function wide(text)
  local b = RawBuffer.new_raw_buffer(#text * 2 + 2)
  for i = 1, #text do b:OffsetSetAsUInt16((i - 1) * 2, text:byte(i)) end
  return b
end
function install_init()
  local out = assert(io.open('version.txt', 'w'))
  local kernel32 = DllInterface.Load('kernel32.dll')
  local version = DllInterface.Load('version.dll')
  local path = RawBuffer.new_raw_buffer(2 * 1024)
  kernel32:Get('GetModuleFileNameW', 'uint')(nil, path, 1024)
  local size = version:Get('GetFileVersionInfoSizeW', 'uint')(path, nil)
  local info = RawBuffer.new_raw_buffer(size)
  assert(version:Get('GetFileVersionInfoW', 'bool')(path, 0, size, info))
  local base_cell = RawBuffer.new_raw_buffer(4)
  base_cell:OffsetSetAsPointer(0, info)
  local base = base_cell:OffsetGetAsUInt32(0)
  local query = version:Get('VerQueryValueW', 'bool')
  -- The offset inside `info` of the value a sub-block names.
  local function offset_of(block)
    local p, n = RawBuffer.new_raw_buffer(4), RawBuffer.new_raw_buffer(4)
    if not query(info, wide(block), p, n) then return nil end
    return p:OffsetGetAsUInt32(0) - base
  end
  local fixed = offset_of('\\')
  local ms, ls = info:OffsetGetAsUInt32(fixed + 8), info:OffsetGetAsUInt32(fixed + 12)
  out:write('fixed=', ms >> 16, '.', ms & 0xFFFF, '.', ls >> 16, '.', ls & 0xFFFF, '\n')
  for _, key in ipairs({'ProductName', 'ProductVersion', 'FileVersion', 'CompanyName', 'LegalCopyright', 'FileDescription'}) do
    local at = offset_of('\\StringFileInfo\\040904b0\\' .. key)
    out:write(key, '=', at and info:OffsetGetAsWString(at) or '(none)', '\n')
  end
  local shell32 = DllInterface.Load('shell32.dll')
  local icons = shell32:Get('ExtractIconExW', 'uint')(path, -1, nil, nil, 0)
  out:write('icons=', icons, '\n')
  out:close()
end
global_silent_install = true
"""


def icon_file(sides):
    images = []
    for i, side in enumerate(sides):
        mask = (side + 31) // 32 * 4
        header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, side * side * 4 + mask * side, 0, 0, 0, 0)
        images.append(header + bytes((j * 7 + i) & 0xFF for j in range(side * side * 4)) + bytes(mask * side))
    out = struct.pack("<HHH", 0, 1, len(sides))
    offset = 6 + 16 * len(sides)
    for side, image in zip(sides, images):
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def test_installer_carries_the_products_icon_and_version(harness):
    p = harness.product()
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", SCRIPT).skin()
    (p.root / "product.ico").write_bytes(icon_file([16, 32]))
    (p.root / "product.json").write_text(
        '{"id": "DemoProduct", "name": "Demo Product", "version": "2.5.17", "company": "Example Software Ltd.",'
        ' "copyright": "(c) 2026 Example", "description": "Demo Product Setup"}', encoding="utf-8")
    run = harness.run(harness.pack(p))
    assert run.code == 0 and not run.boxes
    assert run.file("version.txt").splitlines() == [
        "fixed=2.5.17.0",
        "ProductName=Demo Product",
        "ProductVersion=2.5.17",
        "FileVersion=2.5.17",
        "CompanyName=Example Software Ltd.",
        "LegalCopyright=(c) 2026 Example",
        "FileDescription=Demo Product Setup",
        "icons=1",
    ]
