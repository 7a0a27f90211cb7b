// The resource library: its texts are in the library itself.

#include <windows.h>

extern "C" BOOL WINAPI RUDOVA_GetResourceHandleW(void*, void*, void*, HMODULE* module) {
    *module = GetModuleHandleW(L"rudova.dll");
    return *module != nullptr;
}
