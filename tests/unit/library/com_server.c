/* A stand-in COM server for the lua_regsvr32 tests: registering writes the
 * marker key HKCU\Software\ZepLibraryTest\ComServer, unregistering removes it.
 * With the environment variable ZEP_COM_SERVER_FAIL set, registering fails
 * with E_FAIL; unregistering without a marker reports S_FALSE. */
#include <windows.h>

#define EXPORT __attribute__((dllexport))

static const wchar_t marker[] = L"Software\\ZepLibraryTest\\ComServer";

EXPORT HRESULT __stdcall DllRegisterServer(void) {
    HKEY key;
    DWORD one = 1;
    if (GetEnvironmentVariableW(L"ZEP_COM_SERVER_FAIL", NULL, 0) > 0) return E_FAIL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, marker, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    RegSetValueExW(key, L"registered", 0, REG_DWORD, (const BYTE*)&one, sizeof one);
    RegCloseKey(key);
    return S_OK;
}

EXPORT HRESULT __stdcall DllUnregisterServer(void) {
    LONG status = RegDeleteKeyW(HKEY_CURRENT_USER, marker);
    if (status == ERROR_FILE_NOT_FOUND) return S_FALSE;
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}
