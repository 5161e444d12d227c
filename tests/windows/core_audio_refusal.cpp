/*
 * Redirects one import of a loaded DLL by rewriting its slot in the import address table. The
 * constructor finds the slot, saves the function in it and stores refuseEnumerator there, which
 * fails requests for the device enumerator, counts them and forwards the rest to the saved
 * function; the destructor puts that function back. The saved function and the count are shared by
 * the process, so the objects must not overlap in time.
 */
#include "core_audio_refusal.h"

// Defines the enumerator's class identifier here, for the comparison below.
#include <initguid.h>

#include <mmdeviceapi.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstring>

namespace quarn::test {

namespace {

using CreateInstance = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

// Keeps its value after the destructor, so a call already inside refuseEnumerator can still be
// forwarded.
CreateInstance g_original = nullptr;
// Not reset between objects, so a test that needs its own count takes a difference.
std::atomic<int> g_refusals{0};

// Called through the import slot, so its signature and calling convention must match
// CoCreateInstance exactly.
HRESULT WINAPI refuseEnumerator(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                LPVOID* object) {
    if (IsEqualCLSID(clsid, CLSID_MMDeviceEnumerator)) {
        ++g_refusals;
        // COM callers expect a null object from a failed creation.
        if (object != nullptr) {
            *object = nullptr;
        }
        return REGDB_E_CLASSNOTREG;
    }
    return g_original(clsid, outer, context, iid, object);
}

// The import address table slot through which module calls function of dll; null if none.
void** importSlot(HMODULE module, const char* dll, const char* function) {
    // A module's handle is the address of its mapped image, and the offsets in its headers count
    // from there.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
            continue;
        }
        // Two parallel arrays: the loader overwrites the second with addresses, so names are
        // looked up in the first and the slot at the same index is returned.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

void store(void** slot, void* value) {
    DWORD old = 0;
    // The import table is commonly read-only once loaded, and a plain write would fault.
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

}  // namespace

CoreAudioRefusal::CoreAudioRefusal() {
    HMODULE quarn = GetModuleHandleA("quarn.dll");
    if (quarn == nullptr) {
        return;
    }
    m_slot = importSlot(quarn, "ole32.dll", "CoCreateInstance");
    if (m_slot != nullptr) {
        // Saved before the slot changes, because a call on another thread may arrive as soon as it
        // does.
        g_original = reinterpret_cast<CreateInstance>(*m_slot);
        store(m_slot, reinterpret_cast<void*>(&refuseEnumerator));
    }
}

CoreAudioRefusal::~CoreAudioRefusal() {
    // The slot lies in quarn.dll's image, so the DLL must still be loaded here.
    if (m_slot != nullptr) {
        store(m_slot, reinterpret_cast<void*>(g_original));
    }
}

int CoreAudioRefusal::refusals() {
    return g_refusals.load();
}

}  // namespace quarn::test
