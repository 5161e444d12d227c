#pragma once

// The COM basics that the engines use, under their Windows names: the integer types, HRESULTs,
// GUIDs, IUnknown reference counting and the Co* calls.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn_platform/export.h"

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;         // 32 bits, as on Windows; "long" there
using REFERENCE_TIME = int64_t;  // units of 100 ns
using LPVOID = void*;
using HWND = void*;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);  // no such element
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

constexpr DWORD CLSCTX_ALL = 23;

// {3b6e90a0-58c1-4d2f-8e77-0c1d2a4b5f60}
constexpr IID IID_IUnknown = {
    0x3b6e90a0, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};

// Reference counting is real: an object is destroyed by the Release that brings its count to 0.
class QPLATFORM_API IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// CoInitialize counts per thread: S_OK for the first call on a thread, S_FALSE for each further
// one; each is balanced by a CoUninitialize. CoCreateInstance makes the device enumerator only.
extern "C" {
QPLATFORM_API HRESULT CoInitialize(LPVOID reserved);
QPLATFORM_API void CoUninitialize();
QPLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                       LPVOID* object);
QPLATFORM_API LPVOID CoTaskMemAlloc(size_t bytes);
QPLATFORM_API void CoTaskMemFree(LPVOID memory);
}
