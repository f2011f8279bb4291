---@meta
-- The script API of setup.exe, for a Lua language server (LuaLS / EmmyLua
-- annotations). Put this file in the workspace library of the editor (for
-- example "Lua.workspace.library": ["docs/zep-api.lua"]) to complete and check
-- a product's scripts. It declares what the running installer provides; it is
-- never run. docs/reference.md describes every entry in full.
--
-- Rules that hold throughout:
--  * Text arguments take a string or a number (its text); all text is UTF-8.
--  * Integer arguments take an integral number or a string that reads as one;
--    anything else is 0; only the low 32 bits count (-1 is 0xFFFFFFFF).
--  * Boolean arguments: nil, false and a missing argument are false,
--    everything else (0 and "" included) is true.
--  * "Expanded" arguments have their %NAME% environment references replaced.
--  * A failure inside the installer is logged (critical) and the function
--    returns its failure result; library functions raise no Lua error for it.
--  * An uncaught script error shows the traceback and ends setup.exe (exit 1).

------------------------------------------------------------------------------
-- Types
------------------------------------------------------------------------------

---A root key name, compared exactly (case-sensitive).
---@alias RegistryRoot
---| "HKEY_CLASSES_ROOT"
---| "HKEY_CURRENT_USER"
---| "HKEY_LOCAL_MACHINE"
---| "HKEY_USERS"
---| "HKEY_CURRENT_CONFIG"

---The kinds of value `lua_reg_add` stores.
---@alias RegistryKind
---| "REG_SZ"     # data: text, expanded
---| "REG_DWORD"  # data: integer, low 32 bits
---| "REG_BINARY" # data: hexadecimal text, two digits a byte

---The ordered Windows version code of `lua_get_windows_version`.
---@alias WindowsVersionCode
---| 0  # older than XP
---| 1  # XP
---| 2  # Server 2003, XP x64
---| 3  # Vista
---| 4  # 7
---| 5  # 8
---| 6  # 8.1
---| 7  # 10, builds before 10586
---| 8  # 10, builds 10586 to 14392
---| 9  # 10, builds 14393 to 15062
---| 10 # 10 from build 15063 (Windows 11 included)
---| 11 # any later major version

---How a bound DLL function's 32-bit result is converted (compared exactly).
---@alias DllResultType
---| "int"  # signed integer
---| "uint" # unsigned integer
---| "bool" # true when not 0
---| "astr" # zero-terminated 8-bit text at the address, copied (nil for 0)
---| "wstr" # zero-terminated UTF-16 text at the address, as UTF-8 (nil for 0)
---| "ptr"  # the address as a light userdata

---A function bound by `DllInterface:Get`. Each argument becomes one 32-bit
---word: nil 0, boolean 1/0, number its integer value (a fraction passes 0),
---string the address of its bytes (read-only), light userdata its pointer,
---full userdata (ascii_string, wide_string, RawBuffer) the address of its
---block; a table, function or thread raises "unknow argument type". At most
---64 arguments. Returns the converted result (nil without a known result
---type) and the thread's last-error code read right after the call.
---@alias DllFunction fun(...: any): any, integer

---A fixed-size, zero-terminated block of 8-bit characters (bytes copied
---unchanged). `#value` is the length before the first zero byte;
---`value[i]` reads the byte at position i (from 0) as a one-character string
---("" for a zero byte, nil outside the block; a non-integer key reads
---position 0); `value[i] = text` replaces one byte inside the content;
---`tostring(value)` gives the content; `a .. b` makes a new ascii_string;
---`a == b` is true when a BEGINS WITH the content of b. The values have no
---methods. Passed to a DLL function, the value is the address of its bytes.
---@class ascii_string: userdata
---@operator len: integer
---@operator concat(string|number|ascii_string|nil): ascii_string
---@field [integer] string

---A fixed-size, zero-terminated block of UTF-16 units (text converted from and
---to UTF-8 at the edges). `#value` counts UTF-16 units; `value[i]` reads byte
---i of the content's UTF-8 form (nil past it); `value[i] = text` replaces
---UTF-16 unit i inside the content; `tostring(value)` gives UTF-8;
---`a .. b` makes a new wide_string; `a == b` is true when a BEGINS WITH the
---content of b. The values have no methods.
---@class wide_string: userdata
---@operator len: integer
---@operator concat(string|number|wide_string|nil): wide_string
---@field [integer] string

---A zero-filled block of bytes with field accessors. Offsets count bytes from
---0, values are little-endian at any alignment. Each accessor takes exactly its
---arguments (they are found from the end of the argument list). An access that
---does not fit inside the block raises a script error. The accessors also
---work on an ascii_string, a wide_string or a light userdata pointer when
---called as plain functions: `local get = buffer.OffsetGetAsUInt32; get(ptr, 0)`.
---@class RawBuffer: userdata
local RawBufferValue = {}

---A loaded DLL. Never unloaded by the garbage collector.
---@class DllInterface: userdata
local DllInterfaceValue = {}

------------------------------------------------------------------------------
-- Hooks: define these in the product's scripts; the installer calls them.
------------------------------------------------------------------------------

---Hook. Main thread, after the scripts, the single-instance guard and the skin,
---before the mode is chosen: set `global_silent_install` here if needed.
function install_init() end

---Hook. Main thread (the window's thread when the user presses the install
---button; first in the silent mode). `native_ui_install_path` holds the folder
---of this run: copy it into `global_install_path` to honour it. In the window
---the free-space check follows.
function before_install() end

---Hook. The work (unpacking, registry, shortcuts). Worker thread in the
---window, main thread in the silent mode.
function install_application() end

---Hook. After `install_application`, on the same thread.
function before_complete() end

---Hook. Main thread. Window: when the run button is pressed (before the main
---program starts) and again after the window has closed, whatever page it
---closed on. Silent mode: at the end (and from the completion window's run
---button when that window is shown).
function after_complete() end

---Hook. Main thread: a check box of the skin changed. Changes made while the
---script state is busy are delivered later, in order.
---@param event "selectchanged"
---@param name string the check box control's name in the skin
---@param checked boolean its new state
function handle_ui_checkbox(event, name, checked) end

------------------------------------------------------------------------------
-- Globals the installer reads or writes
------------------------------------------------------------------------------

---One file the payload installs: its path relative to the destination
---folder (backslashes) and its size in bytes.
---@class zep.ManifestFile
---@field path string
---@field size integer
---@field crc? integer CRC-32 of the content

---What the payload installs, written by the packer (the prelude runs before
---the product's scripts). Folders include every folder above a file.
---@class zep.Manifest
---@field bytes integer the files' sizes added up
---@field files zep.ManifestFile[]
---@field folders string[]

---@type zep.Manifest
global_payload_manifest = { bytes = 0, files = {}, folders = {} }

---The product's identity from product.json, written by the packer into the
---prelude (members product.json does not give are absent).
---@class zep.Product
---@field id string the Apps & Features key name and the upgrade identity
---@field name string
---@field publisher string
---@field version string dotted numbers
---@field elevation? "admin"|"user"
---@field architecture? "x86"|"x64"
---@field switches? "standard"
---@field language? string
---@field allow_downgrade? boolean

---@type zep.Product
global_product = {}

-- The script library (require("zep")) is read from its source; these are
-- the tables its system-integration calls take (docs/reference.md, "System
-- integration").

---Where a PATH entry or a variable goes (zep.add_to_path, zep.remove_from_path,
---zep.set_environment, zep.remove_environment).
---@class zep.EnvironmentOptions
---@field per_user? boolean HKCU\Environment (default: the product's scope)
---@field first? boolean at the start of PATH, not its end
---@field kind? "REG_SZ"|"REG_EXPAND_SZ" a variable's kind (default: by its %references%)

---A file type (zep.register_file_type).
---@class zep.FileType
---@field extension? string ".acme"
---@field extensions? string[] several extensions for one ProgID
---@field prog_id string "Acme.Document"
---@field name string the friendly type name
---@field program? string opens it: the command is "program" "%1"
---@field command? string the whole open command
---@field icon? string DefaultIcon (default "program,0")
---@field per_user? boolean HKCU\Software\Classes (default: the product's scope)

---A URL protocol (zep.register_url_protocol).
---@class zep.UrlProtocol
---@field scheme string "acme" for acme: links
---@field name? string default "URL:" .. scheme
---@field program? string opens the link: "program" "%1"
---@field command? string the whole open command
---@field icon? string
---@field per_user? boolean

---App Paths of a program (zep.register_app_path).
---@class zep.AppPathOptions
---@field name? string the name it starts by (default: its file name)
---@field path? string the Path value (default: its folder)
---@field per_user? boolean

---A link's fields (zep.user_desktop_shortcut, zep.user_startmenu_shortcut,
---zep.product_desktop_shortcut, zep.product_startmenu_shortcut).
---@class zep.LinkOptions
---@field arguments? string
---@field description? string
---@field app_id? string

---The code setup.exe ends with (0 done, 1602 cancelled, 1603 failed, 1618
---another installer runs, 1638 a newer version is installed, 3010 restart
---needed); set it with `zep.fail` and `zep.need_restart`.
---@type integer
global_exit_code = 0

---Why the installation failed: the window's failure page shows it.
---@type string
global_failure_text = ""

---Nobody watches (the standard switches /S, /SILENT, /SUPPRESSMSGBOXES):
---no box is shown; each is logged and answered with its default button.
---@type boolean
global_unattended = false

---/SILENT: the window opens on its progress page, asks nothing, closes itself.
---@type boolean
global_silent_progress = false

---/NORESTART was given: never restart (3010 reports a needed restart).
---@type boolean
global_no_restart = false

---The install folder is the installed copy's and cannot be changed in the window.
---@type boolean
global_install_path_fixed = false

---Files in use are left to be replaced at the next start of Windows instead
---of failing `lua_uncompress` (`zep.install_payload` sets it while it runs).
---@type boolean
global_replace_in_use_at_restart = false

---Name of the single-instance guard; read once after the scripts have run.
---Empty or absent: a built-in name.
---@type string
global_install_guid = ""

---Read after `install_init`: only the value true installs without the window.
---@type boolean
global_silent_install = false

---The product's folder name, appended to the 32-bit program-files folder to
---form the default install folder (separators around it are ignored).
---@type string
global_install_basepath = ""

---The install folder the scripts want; never written by the installer.
---Silent: used as written, empty selects the default. Window: expanded and
---shown in the folder box. Also read by the free-space check and by the run
---button (the folder of `global_main_app_name`).
---@type string
global_install_path = ""

---Written by the installer before `before_install`: this run's install folder.
---@type string
native_ui_install_path = ""

---Bytes the installation needs (window only; checked after `before_install`).
---Absent or not a number: -1, no check. A fraction is rounded up.
---@type integer|string
global_install_space = -1

---Silent mode: show the window on its completion page after `before_complete`.
---@type boolean
global_show_completewindow = false

---The main program, relative to `global_install_path`; started by the run button.
---@type string
global_main_app_name = ""

---The main program's one argument.
---@type string
global_start_parameter = ""

---Opened by the licence link; empty opens the link's own target.
---@type string
global_licence_url = ""

---Forces the window's language when product.json gives none ("fr", "pt-BR");
---after the scripts have run it holds the language chosen ("en" without string files).
---@type string
global_language = ""

---Written with `global_language`: true for a right-to-left language.
---@type boolean
global_language_rtl = false

---Written with `global_language`: the chosen language's strings by name
---(English where it lacks one; {product} replaced), e.g. `global_strings.uninstall_confirm`.
---@type table<string, string>
global_strings = {}

---true: the progress bar shows what lua_uncompress and lua_set_progress report.
---@type boolean
global_real_progress = false

---Not empty: the window installs nothing and saves each page as a PNG there.
---@type string
global_preview_folder = ""

------------------------------------------------------------------------------
-- Basic functions
------------------------------------------------------------------------------

---Writes a record at information priority. No result.
---@param message string|number
function lua_log(message) end

---Writes a record at information priority; returns its last argument
---(nothing when the message is not text).
---@param message string|number
---@param ... any
---@return any
function lua_log_info(message, ...) end

---Writes a record at error priority; returns its last argument (nothing when
---the message is not text).
---@param message string|number
---@param ... any
---@return any
function lua_log_error(message, ...) end

---Shows a message box without owner and returns the button pressed (1 OK,
---2 Cancel, 6 Yes, 7 No, ...), 0 on failure. With no argument or four and
---more: an empty box with an OK button.
---@param text? string|number
---@param caption? string|number
---@param style? integer Windows message-box flags, default 0 (OK)
---@return integer button
function lua_messagebox(text, caption, style) end

---Waits, then returns its last argument. -1 waits forever.
---@param milliseconds integer
---@param ... any
---@return any
function lua_sleep(milliseconds, ...) end

---The command line split into words; index 1 is the program as started.
---Nothing on failure.
---@return string[]?
function lua_get_commandline_param() end

---The text (the LAST argument) with %NAME% references expanded. When that
---argument is not text it is returned unchanged.
---@param text string
---@return string
function lua_get_environment(text) end

------------------------------------------------------------------------------
-- Registry (32-bit view; subkeys and names are not expanded)
------------------------------------------------------------------------------

---Reads a value: string (REG_SZ, REG_EXPAND_SZ as stored), integer (REG_DWORD,
---signed), nil (other kinds); nothing when it cannot be read. A missing
---subkey is created, empty, by the query.
---@param root RegistryRoot
---@param subkey string
---@param name string "" is the default value
---@return string|integer|nil
function lua_registry_query(root, subkey, name) end

---Stores a value, creating the key. Unless overwrite is true an existing value
---is kept (true). An unknown kind stores nothing and returns true.
---@param root RegistryRoot
---@param subkey string
---@param name string
---@param kind RegistryKind
---@param data string|integer REG_SZ text (expanded), REG_DWORD integer, REG_BINARY hexadecimal text
---@param overwrite? boolean
---@return boolean
function lua_reg_add(root, subkey, name, kind, data, overwrite) end

---Creates a key with its parents; true when it exists afterwards.
---@param root RegistryRoot
---@param subkey? string
---@return boolean
function lua_reg_create(root, subkey) end

---With exactly two arguments deletes the key with all its subkeys; with three
---deletes the value `name` (which must then be text). True also when nothing
---was there. An empty subkey is refused (false).
---@param root RegistryRoot
---@param subkey string
---@param name? string
---@return boolean
function lua_reg_delete(root, subkey, name) end

---Calls DllRegisterServer (register true) or DllUnregisterServer of a 32-bit
---DLL in the installer's process.
---@param path string expanded
---@param register? boolean
---@return boolean
function lua_regsvr32(path, register) end

------------------------------------------------------------------------------
-- Files and folders
------------------------------------------------------------------------------

---Creates a folder with its parents; true when it exists afterwards.
---@param path string expanded
---@return boolean
function lua_create_directory(path) end

---Copies a file or a folder tree (into an existing folder, or a destination
---ending with a separator, under the source's name). Refuses a copy onto
---itself or of a folder into itself.
---@param source string expanded
---@param destination string expanded
---@return boolean
function lua_copy_file(source, destination) end

---DESTINATION FIRST: copies as lua_copy_file(source, destination), then
---removes the source. Refuses a move onto itself.
---@param destination string expanded
---@param source string expanded
---@return boolean
function lua_move_file(destination, source) end

---DESTINATION FIRST: renames source to destination, replacing it; one volume.
---@param destination string expanded
---@param source string expanded
---@return boolean
function lua_replace_file(destination, source) end

---Deletes a file or a folder tree (links are not followed). True, or nothing
---when it fails (a missing path included).
---@param path string expanded
---@return true?
function lua_delete_file(path) end

---Whether something exists at the path (the LAST argument; not expanded).
---@param path string
---@return boolean
function lua_path_exist(path) end

---A name in the folder under which nothing exists yet; creates nothing.
---@param directory string expanded; "" for the system's temporary folder
---@param unused? any
---@return string?
function lua_create_temporary_file(directory, unused) end

---A name in the folder (the system's temporary folder without one) under
---which nothing exists yet; creates nothing.
---@param directory? string not expanded
---@return string?
function lua_create_temporary_path(directory) end

---Asks Windows to delete the path at the next system start. A text that names
---a set environment variable ("TEMP") stands for its value. Paths of 260
---bytes or more are refused.
---@param path string
---@return boolean
function lua_delete_file_after_reboot(path) end

---The full path of the running setup.exe ("" on failure).
---@return string
function lua_get_current_module_filename() end

---The 32-bit program-files folder ("" on failure).
---@return string
function lua_get_program_files() end

------------------------------------------------------------------------------
-- Processes and windows
-- Argument text is split at every comma; each trimmed piece is one argument.
------------------------------------------------------------------------------

---Starts a program; with wait, waits until it has ended. False when nothing
---exists at the path ("Startunpin" and "Taskbarunpin" return true) or it
---cannot be started.
---@param path string expanded
---@param arguments? string comma-separated
---@param wait? boolean
---@return boolean
function lua_exec(path, arguments, wait) end

---Starts a program (the path as written, else expanded); with wait, waits
---until it has ended.
---@param path string
---@param arguments? string comma-separated
---@param wait? boolean
---@return boolean
function lua_create_process(path, arguments, wait) end

---Terminates a process by identifier, or every process of an executable name
---except setup.exe itself. Always returns false.
---@param target integer|string
---@return false
function lua_kill_process(target) end

---COUNTS the processes of an executable name (ignoring case); -1 for none.
---@param name string
---@return integer
function lua_get_process_pid_by_filename(name) end

---The executable file name of a running process; nothing when there is none.
---@param pid integer
---@return string?
function lua_get_exe_file_by_pid(pid) end

---A top-level window by class and exact title (without a title: an empty
---title), as a light userdata handle; nil when none matches.
---@param class string
---@param title? string
---@return lightuserdata?
function lua_find_window(class, title) end

---Posts a message (default: system command, close) to the window named by
---class and title (true at once when none matches), then, when `process` is
---given, makes sure that process ends: an identifier, or an executable name
---that must own the window found. Waits up to about 4 seconds.
---@param class? string
---@param title? string
---@param message? integer default 0x0112
---@param wparam? integer default 0xF060
---@param lparam? integer default 0
---@param process? integer|string
---@return boolean
function lua_close_window(class, title, message, wparam, lparam, process) end

------------------------------------------------------------------------------
-- Services
------------------------------------------------------------------------------

---Starts (true when running) or stops (true when stopped or the stop was
---requested) a Windows service.
---@param name string the service name
---@param action "start"|"stop"
---@return boolean
function lua_service_control(name, action) end

------------------------------------------------------------------------------
-- Shortcuts (fields are text, optional, not expanded; a target is required
-- in effect; give a name, or the link file is named ".lnk")
------------------------------------------------------------------------------

---One shortcut in several places: places is the sum of 1 (all-users desktop,
---the default), 2 (user's quick launch) and 4 (all-users start menu, in
---folder, pinned with pin before Windows 10). True when every link was written.
---@param places? integer
---@param target? string
---@param arguments? string
---@param app_id? string
---@param name? string
---@param description? string
---@param folder? string
---@param pin? boolean
---@return boolean
function lua_create_shortcut(places, target, arguments, app_id, name, description, folder, pin) end

---A link on the all-users desktop.
---@param target? string
---@param arguments? string
---@param app_id? string
---@param name? string
---@param description? string
---@return boolean
function lua_create_desktop_shortcut(target, arguments, app_id, name, description) end

---A link in the current user's quick-launch folder.
---@param target? string
---@param arguments? string
---@param app_id? string
---@param name? string
---@param description? string
---@return boolean
function lua_create_quick_launch_shortcut(target, arguments, app_id, name, description) end

---A link in the all-users start menu: in the Programs folder, or in `folder`
---below it (a plain relative name); pinned to the taskbar with pin (before
---Windows 10 only).
---@param target? string
---@param arguments? string
---@param app_id? string
---@param name? string
---@param description? string
---@param folder? string
---@param pin? boolean
---@return boolean
function lua_create_startmenu_shortcut(target, arguments, app_id, name, description, folder, pin) end

---Removes the links to target from the all-users desktop, the user's quick
---launch, the all-users start menu (and deletes `folder` below it, with
---everything in it) and unpins them from the taskbar. True unless something
---that matched could not be removed.
---@param target? string
---@param folder? string
---@return boolean
function lua_remove_desktop_shortcut(target, folder) end

---A per-user application user model ID for the base (at most 64 bytes).
---@param base string
---@return string?
function lua_create_appid(base) end

------------------------------------------------------------------------------
-- System
------------------------------------------------------------------------------

---The running Windows as an ordered code (0 on failure).
---@return WindowsVersionCode
function lua_get_windows_version() end

---Whether setup.exe (32-bit) runs on 64-bit Windows.
---@return boolean
function lua_is_wow_64() end

---Whether the privilege can be enabled. The name is the NEXT-TO-LAST argument
---(at least two arguments); the privilege is enabled only during the call.
---@param name string such as "SeShutdownPrivilege"
---@param any any
---@return boolean
function lua_enable_privilege(name, any) end

------------------------------------------------------------------------------
-- Payload and resources
------------------------------------------------------------------------------

---Unpacks a 7z archive into the destination (created when missing): the file
---`source` when from_file is the boolean true, else the installer's payload
---(source ignored). Fewer than two or more than five arguments: does nothing,
---true. Failures are logged and give false.
---@param source string expanded; used only with from_file
---@param destination string expanded
---@param from_file? boolean
---@param unused1? any
---@param unused2? any
---@return boolean
function lua_uncompress(source, destination, from_file, unused1, unused2) end

---The installation stands at `percent` (0..100); shown with `global_real_progress`.
---The bar never goes back and shows 100 only once the hooks are done.
---@param percent number
---@return boolean
function lua_set_progress(percent) end

---The next lua_uncompress moves the progress from `from` to `to` as it writes
---the payload's bytes (default 0 to 100).
---@param from number
---@param to number
---@return boolean
function lua_set_progress_range(from, to) end

---Writes the numbered resource (its first 5120 bytes unscrambled) to a file,
---replacing it only when complete; missing folders are created.
---@param id integer 0 to 65535
---@param type string resource type name ("UNINST", or "#10")
---@param path string expanded
---@return boolean
function lua_get_resource(id, type, path) end

------------------------------------------------------------------------------
-- Value types: library tables
------------------------------------------------------------------------------

---@class ascii_string_library
ascii_string = {}

---A new zero-filled block of `size` bytes with `init` copied to its start;
---at least one byte longer than `init`. nil when no init is given and size
---is 0 or less.
---@param size integer
---@param init? string|number|ascii_string
---@return ascii_string?
function ascii_string.new_string(size, init) end

---@class wide_string_library
wide_string = {}

---A new zero-filled block of `size` UTF-16 units with `init` (UTF-8, converted)
---copied to its start; at least one unit longer than `init`. nil when no init
---is given and size is 0 or less.
---@param size integer
---@param init? string|number|wide_string
---@return wide_string?
function wide_string.new_string(size, init) end

---@class RawBuffer_library
RawBuffer = {}

---A new zero-filled buffer of `size` bytes (low 32 bits); nil for 0.
---@param size integer
---@return RawBuffer?
function RawBuffer.new_raw_buffer(size) end

---@class DllInterface_library
DllInterface = {}

---Loads a 32-bit DLL (the name is the LAST argument, expanded). nil and an
---error code on failure (87 bad argument, 126 not found, ...).
---@param name string
---@return DllInterface|nil dll
---@return integer? error
function DllInterface.Load(name) end

---Loads DLLs on demand: `get_extension_lib["user32.dll"]` is a DllInterface
---(kept under the name for later lookups) or nil when it cannot be loaded.
---@type table<string, DllInterface|nil>
get_extension_lib = {}

------------------------------------------------------------------------------
-- RawBuffer accessors
------------------------------------------------------------------------------

---1 byte, signed.
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsInt8(offset) end

---Stores the low 8 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsInt8(offset, value) end

---1 byte, unsigned.
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsUInt8(offset) end

---Stores the low 8 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsUInt8(offset, value) end

---2 bytes, signed.
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsInt16(offset) end

---Stores the low 16 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsInt16(offset, value) end

---2 bytes, unsigned.
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsUInt16(offset) end

---Stores the low 16 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsUInt16(offset, value) end

---4 bytes, signed.
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsInt32(offset) end

---Stores the low 32 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsInt32(offset, value) end

---4 bytes, unsigned (also reads a stored pointer as a number).
---@param offset integer
---@return integer
function RawBufferValue:OffsetGetAsUInt32(offset) end

---Stores the low 32 bits.
---@param offset integer
---@param value integer
function RawBufferValue:OffsetSetAsUInt32(offset, value) end

---4 bytes; true when not 0.
---@param offset integer
---@return boolean
function RawBufferValue:OffsetGetAsBoolean(offset) end

---Stores 1 when value is true in Lua's sense (0 included), else 0 (4 bytes).
---@param offset integer
---@param value any
function RawBufferValue:OffsetSetAsBoolean(offset, value) end

---The ADDRESS of the byte at offset (nothing is read).
---@param offset integer
---@return lightuserdata
function RawBufferValue:OffsetGetAsPointer(offset) end

---Stores the address of a userdata value (a full userdata's block, a light
---userdata's pointer); anything else stores 0.
---@param offset integer
---@param value userdata|lightuserdata
function RawBufferValue:OffsetSetAsPointer(offset, value) end

---The bytes from offset up to the first zero byte (or the block's end).
---@param offset integer
---@return string
function RawBufferValue:OffsetGetAsAString(offset) end

---The UTF-16 units from offset up to the first zero unit, as UTF-8.
---@param offset integer
---@return string
function RawBufferValue:OffsetGetAsWString(offset) end

---Copies the WHOLE block of a full userdata (such as an ascii_string) to
---offset; a Lua string copies nothing.
---@param offset integer
---@param value ascii_string|wide_string|RawBuffer
function RawBufferValue:OffsetSetAsAString(offset, value) end

---The same operation as OffsetSetAsAString: copies the whole block of a full
---userdata (such as a wide_string) to offset.
---@param offset integer
---@param value ascii_string|wide_string|RawBuffer
function RawBufferValue:OffsetSetAsWString(offset, value) end

------------------------------------------------------------------------------
-- DllInterface methods
------------------------------------------------------------------------------

---Releases this value's hold on the DLL (once per value). Functions bound
---from it must not be called once the DLL has left the process.
---@return nil
function DllInterfaceValue:UnLoad() end

---Binds an export by name. Returns the function and 0, or nil and an error
---("module is nil" for a value of another type, 6 after UnLoad, 87 without a
---name, 127 for a missing export). Standard-call and C functions both work;
---the clean-up flag is accepted and not needed.
---@param name string
---@param result_type? DllResultType
---@param cleanup? any
---@return DllFunction|nil fn
---@return integer|string error
function DllInterfaceValue:Get(name, result_type, cleanup) end
